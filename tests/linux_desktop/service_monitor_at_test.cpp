// MonitorAt: the monitor the desktop of the service's own environment names
// for the window in front or the pointer, asked anew at each call (sway's
// IPC, an X server's RandR), what it answers where the desktop does not
// tell, and vcpctl step taking the service's answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "process.h"
#include "service_fixture.h"
#include "start_desktop.h"
#include "sway_session.h"

namespace {

namespace emu = vcpb::emulator;
using namespace service_test;
using testing::HasSubstr;

const std::string kError = "org.vcpbridge.Displays1.Error.";

class ServiceMonitorAt : public ServiceTest {
   protected:
    void SetUp() override {
        ServiceTest::SetUp();
        bed.add_card();
    }
    // What MonitorAt answered: the path, else the error and its message.
    std::string at(const char *target) {
        Answer a = client->call(kManager, kManagerInterface, "MonitorAt", "s", target);
        if (!a) return a.error + ": " + a.message;
        const char *path = "";
        sd_bus_message_read(a.reply, "o", &path);
        return path;
    }
    emu::Run vcpctl(const std::vector<std::string> &args) {
        std::vector<std::string> argv{VCPCTL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        emu::RunOptions own_platform;
        own_platform.unset.push_back("VCPB_PLATFORM");
        return emu::run(argv, own_platform);
    }
};

// Xvfb's one output ("screen") carries what the test gives it, as a real
// driver's outputs carry their monitors' EDIDs; empty removes it.
void give_output_edid(const std::vector<uint8_t> &edid) {
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto *resources =
        xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr);
    ASSERT_NE(resources, nullptr);
    ASSERT_GE(xcb_randr_get_screen_resources_current_outputs_length(resources), 1);
    xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
    free(resources);
    auto *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 4, "EDID"), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_generic_error_t *e =
        edid.empty() ? xcb_request_check(c, xcb_randr_delete_output_property_checked(c, output, atom->atom))
                     : xcb_request_check(c, xcb_randr_change_output_property_checked(
                                                c, output, atom->atom, XCB_ATOM_INTEGER, 8, XCB_PROP_MODE_REPLACE,
                                                static_cast<uint32_t>(edid.size()), edid.data()));
    EXPECT_EQ(e, nullptr);
    free(e);
    free(atom);
    xcb_disconnect(c);
}

TEST_F(ServiceMonitorAt, WithoutADesktopItSaysSoAndTakesNoOtherWord) {
    add_monitor("DP-1", 0);
    start();
    for (const char *target : {"focused", "pointer"}) {
        SCOPED_TRACE(target);
        std::string answer = at(target);
        EXPECT_THAT(answer, testing::StartsWith(kError + "NotSupported: "));
        EXPECT_THAT(answer, HasSubstr("the desktop of the service's environment"));
        EXPECT_THAT(answer, HasSubstr("neither SWAYSOCK nor DISPLAY is set"));
    }
    for (const char *word : {"", "Focused", "all", "card0-DP-1", "focused "}) {
        SCOPED_TRACE(word);
        EXPECT_THAT(at(word), testing::StartsWith(kError + "InvalidArgument: "));
    }
}

// The monitor is found by the EDID the output carries, whatever the output
// is called, and each call asks the desktop again.
TEST_F(ServiceMonitorAt, OnX11ItIsTheMonitorWhoseEdidTheOutputCarries) {
    desktop_test::XSession x;
    START_DESKTOP(x);
    emu::Testbed::ConnectorOptions left_edid, right_edid;
    left_edid.edid = emu::make_edid("QVA", 1, 1, "LEFT");
    right_edid.edid = emu::make_edid("QVB", 2, 2, "RIGHT");
    emu::Display left = add_monitor("DP-1", 0, left_edid);
    emu::Display right = add_monitor("HDMI-A-1", 0, right_edid);
    const std::string left_path = monitor_path(left_edid.edid), right_path = monitor_path(right_edid.edid);
    give_output_edid(right_edid.edid);
    start();  // in the X session's environment

    EXPECT_EQ(at("pointer"), right_path);
    auto app = x.launch("editor");
    x.activate(app.window);
    EXPECT_EQ(at("focused"), right_path);
    give_output_edid(left_edid.edid);
    EXPECT_EQ(at("focused"), left_path);
    EXPECT_EQ(at("pointer"), left_path);
    // An output that carries no EDID is found by its name: "screen" is none.
    give_output_edid({});
    std::string none = at("pointer");
    EXPECT_THAT(none, testing::StartsWith(kError + "NoSuchMonitor: "));
    EXPECT_THAT(none, HasSubstr("output screen is none of"));

    // vcpctl step takes the service's answer: the step lands on that monitor.
    give_output_edid(right_edid.edid);
    auto r = vcpctl({"step", "+5", "-t", "pointer", "--no-osd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("card0-HDMI-A-1: brightness 55"));
    EXPECT_TRUE(client->wait_until([&] { return current(*right.monitor, 0x10) == 55; })) << served->output();
    EXPECT_EQ(current(*left.monitor, 0x10), 50);
}

// sway names its focused output (by name: it gives no EDID) and not where
// the pointer is; the service says so, and so does vcpctl step.
TEST_F(ServiceMonitorAt, OnSwayItIsTheFocusedOutputAndThePointerIsNotTold) {
    desktop_test::SwaySession sway;
    START_DESKTOP(sway);
    emu::Testbed::ConnectorOptions one, two;
    one.edid = emu::make_edid("QVA", 1, 1, "ONE");
    two.edid = emu::make_edid("QVB", 2, 2, "TWO");
    add_monitor("HEADLESS-1", 0, one);
    emu::Display second = add_monitor("HEADLESS-2", 0, two);
    ASSERT_EQ(sway.command("create_output"), 0);
    start();  // in sway's environment

    for (auto [output, edid] : {std::pair{"HEADLESS-2", two.edid}, std::pair{"HEADLESS-1", one.edid}}) {
        SCOPED_TRACE(output);
        ASSERT_EQ(sway.command(std::string("focus output ") + output), 0);
        EXPECT_EQ(at("focused"), monitor_path(edid));
    }
    std::string pointer = at("pointer");
    EXPECT_THAT(pointer, testing::StartsWith(kError + "NotSupported: "));
    EXPECT_THAT(pointer, HasSubstr("sway does not tell where the pointer is"));

    ASSERT_EQ(sway.command("focus output HEADLESS-2"), 0);
    auto focused = vcpctl({"step", "-5", "-t", "focused", "--no-osd"});
    EXPECT_EQ(focused.status, 0) << focused.err;
    EXPECT_TRUE(client->wait_until([&] { return current(*second.monitor, 0x10) == 45; })) << served->output();
    auto r = vcpctl({"step", "+5", "-t", "pointer", "--no-osd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("sway does not tell where the pointer is"));
}

}  // namespace
