// The profile table of vcpctl watch run as the service's first rule, on a
// real X desktop (Xvfb, openbox): the display mode of the application in
// front, through the service's write path, told as DisplayModeSwitched;
// a mode the monitor does not list refused and said once; and what the
// rules apply now, for GetRulesStatus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "service_fixture.h"
#include "start_desktop.h"

namespace {

namespace emu = vcpb::emulator;
using namespace service_test;
using testing::HasSubstr;
using Sets = std::vector<std::pair<uint8_t, uint16_t>>;

class ServiceRules : public ServiceTest {
   protected:
    void SetUp() override {
        ServiceTest::SetUp();
        bed.add_card();
        emu::Testbed::ConnectorOptions a;
        a.edid = emu::make_edid("QVA", 1, 1, "LEFT");
        left = add_monitor("DP-1", 0, a);
        path = monitor_path(a.edid);
        profiles = scratch.path() + "/profiles.json";
        std::ofstream(profiles) << R"({"default_mode": 1, "profiles": [{"executable": "Racer.EXE", "mode": 3},
                                       {"executable": "Odd.EXE", "mode": 7}]})";
    }
    emu::Display left;
    std::string path, profiles;
};

TEST_F(ServiceRules, TheDisplayModeFollowsTheApplicationInFront) {
    desktop_test::XSession x;
    START_DESKTOP(x);
    auto racer = x.launch("Racer.EXE");
    auto editor = x.launch("editor");
    auto odd = x.launch("Odd.EXE");
    client->listen();
    start({"--profiles", profiles});

    x.activate(racer.window);
    ASSERT_TRUE(client->wait_until([&] { return current(*left.monitor, 0xE0) == 3; })) << served->output();
    ASSERT_TRUE(client->wait_until([&] { return !client->heard_member("DisplayModeSwitched").empty(); }));
    EXPECT_EQ(client->heard_member("DisplayModeSwitched").back().text, "'" + path + "' 3 'Racer.EXE'");
    auto changed = client->heard_member("VcpChanged");
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back().text, "224 3 'rule:profiles' ''");

    x.activate(editor.window);
    ASSERT_TRUE(client->wait_until([&] { return current(*left.monitor, 0xE0) == 1; })) << served->output();
    // A mode the monitor does not list is not written, and said once.
    x.activate(odd.window);
    ASSERT_TRUE(served->wait_for_output("display mode 7 not written")) << served->output();
    // Away and back: each switch heard (as the rules' status says) before
    // the next.
    std::string json;
    auto in_front = [&](const std::string &application) {
        return client->wait_until([&] {
            Answer status = client->call(kManager, kManagerInterface, "GetRulesStatus");
            const char *text = "";
            if (status) sd_bus_message_read(status.reply, "s", &text);
            json = text;
            return json.find("\"application\":\"" + application + "\"") != std::string::npos;
        });
    };
    x.activate(editor.window);
    ASSERT_TRUE(in_front("editor")) << json;
    x.activate(odd.window);
    ASSERT_TRUE(in_front("Odd.EXE")) << json;
    EXPECT_THAT(json, HasSubstr("\"profiles\":{"));
    EXPECT_THAT(json, HasSubstr("\"application\":\"Odd.EXE\""));
    EXPECT_THAT(json, HasSubstr("for it in its capabilities string, not 7"));
    std::string out = served->output();
    EXPECT_EQ(out.find("display mode 7 not written"), out.rfind("display mode 7 not written"));
    Sets modes;
    for (auto &s : left.monitor->snapshot().set_log)
        if (s.first == 0xE0) modes.push_back(s);
    EXPECT_EQ(modes, (Sets{{0xE0, 3}, {0xE0, 1}})) << "the rule's own write each time, nothing else";

    // A rule's display mode is not the person's: it is not kept.
    EXPECT_EQ(stop(), 0);
    std::ifstream kept(state_home + "/vcpbridge/values.json");
    EXPECT_FALSE(kept.good()) << "nothing a person set, nothing kept";
}

}  // namespace

namespace {

// The rule file's rules (rules/service_rules.h) inside the service: an
// application's bundle while it is in front, through the write path, told
// as RuleApplied, never kept as the person's, and what was there before back
// when it leaves.
TEST_F(ServiceRules, TheRuleFilesApplicationRulesRunInsideIt) {
    desktop_test::XSession x;
    START_DESKTOP(x);
    auto racer = x.launch("Racer.EXE");
    auto editor = x.launch("editor");
    std::string rules = scratch.path() + "/rules.toml";
    std::ofstream(rules) << "[limits]\nsettle = \"100ms\"\n\n[[app]]\nname = \"games\"\nmatch = \"Racer.EXE\"\n"
                            "brightness = 30\n";
    client->listen();
    start({"--rules", rules});
    x.activate(editor.window);
    x.activate(racer.window);
    ASSERT_TRUE(client->wait_until([&] { return current(*left.monitor, 0x10) == 30; })) << served->output();
    ASSERT_TRUE(client->wait_until([&] { return !client->heard_member("RuleApplied").empty(); }));
    EXPECT_EQ(client->heard_member("RuleApplied").front().text, "'" + path + "' 'games' [(16 30)]");
    EXPECT_EQ(client->heard_member("VcpChanged").back().text, "16 30 'rule:games' ''");
    x.activate(editor.window);
    ASSERT_TRUE(client->wait_until([&] { return current(*left.monitor, 0x10) == 50; })) << served->output();
    Answer status = client->call(kManager, kManagerInterface, "GetRulesStatus");
    ASSERT_TRUE(status) << status.message;
    const char *json = nullptr;
    sd_bus_message_read(status.reply, "s", &json);
    EXPECT_THAT(json, HasSubstr("\"rule_file\":{"));
    EXPECT_EQ(stop(), 0);
    std::ifstream kept(state_home + "/vcpbridge/values.json");
    EXPECT_FALSE(kept.good()) << "a rule's values are not the person's";
}

}  // namespace
