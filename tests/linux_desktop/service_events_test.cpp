// What the service does when the machine changes under it: monitors
// unplugged and plugged (udev, told through the emulated machine) and the
// system waking (logind's PrepareForSleep from python3-dbusmock), with the
// signals its clients hear, and the values people set brought back to the
// monitor they were set on, only where it lost them, from a file kept as
// its limits say.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "service_fixture.h"

namespace {

namespace emu = vcpb::emulator;
using namespace service_test;
using namespace std::chrono_literals;
using testing::HasSubstr;
using Sets = std::vector<std::pair<uint8_t, uint16_t>>;

class ServiceEvents : public ServiceTest {
   protected:
    void SetUp() override {
        ServiceTest::SetUp();
        bed.add_card();
        emu::Testbed::ConnectorOptions a, b;
        a.edid = emu::make_edid("QVA", 1, 1, "LEFT");
        b.edid = emu::make_edid("QVB", 2, 2, "RIGHT");
        left = add_monitor("DP-1", 0, a);
        right = add_monitor("DP-2", 0, b);
        left_path = monitor_path(a.edid);
        right_path = monitor_path(b.edid);
    }
    // Sets a value through the service and waits for it to land.
    void set(const std::string &path, uint8_t code, uint16_t value, const char *context = "test") {
        Answer a = client->call(path, kMonitorInterface, "SetVcp", "yqsu", code, value, context, 0u);
        ASSERT_TRUE(a) << a.error << ": " << a.message;
    }
    std::string kept_file() const { return state_home + "/vcpbridge/values.json"; }
    bool heard(const std::string &member, const std::string &text) {
        return client->wait_until([&] {
            for (auto &h : client->heard_member(member))
                if (h.text == text) return true;
            return false;
        });
    }
    emu::Display left, right;
    std::string left_path, right_path;
};

TEST_F(ServiceEvents, AMonitorUnpluggedAndPluggedIsSignalledAndGetsTheValuesSetOnItBack) {
    start();
    client->listen();
    set(right_path, 0x10, 30);
    set(right_path, 0x62, 10);

    bed.unplug_removing_bus(right);
    ASSERT_TRUE(heard("MonitorRemoved", "'" + right_path + "'")) << served->output();
    ASSERT_TRUE(heard("InterfacesRemoved", "'" + right_path + "' ['org.vcpbridge.Displays1.Monitor']"));
    EXPECT_EQ(client->monitors(), std::vector<std::string>{left_path});
    // The signal may go out in the dispatch before the one that closes the
    // descriptor: it is let go soon after, never kept.
    for (auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
         bed.open_on_removed_buses() != 0 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(bed.open_on_removed_buses(), 0) << "the service let go of the bus the kernel removes";
    Answer gone = client->call(right_path, kMonitorInterface, "GetVcp", "yu", 0x10, 0u);
    EXPECT_EQ(gone.error, "org.freedesktop.DBus.Error.UnknownObject");

    // Back on another bus, in its power-on state: it keeps its object and
    // gets what was set on it, where it shows another value.
    emu::Testbed::PlugOptions options;
    options.same_bus_number = false;
    options.setup = [](emu::Monitor &m) {
        set_up_monitor(m);
        m.vcp[0x62].current = 10;  // kept its volume
    };
    auto back = bed.plug(right, options);
    ASSERT_TRUE(heard("MonitorAdded", "'" + right_path + "'"));
    ASSERT_TRUE(back.monitor->wait_for([](const emu::Stats &s) { return s.sets >= 1; }, desktop_test::kBound));
    ASSERT_TRUE(client->wait_until([&] { return client->u16_property(right_path, "Brightness") == 30; }));
    EXPECT_EQ(back.monitor->snapshot().set_log, (Sets{{0x10, 30}})) << "the volume it kept is not written again";
    EXPECT_EQ(left.monitor->snapshot().set_log, Sets{});
    EXPECT_THAT(client->monitors(), testing::ElementsAre(left_path, right_path));

    // Another monitor on that connector is another monitor: nothing of the
    // first one's reaches it.
    bed.unplug_removing_bus(back);
    ASSERT_TRUE(heard("MonitorRemoved", "'" + right_path + "'"));
    emu::Testbed::PlugOptions stranger;
    stranger.edid = emu::make_edid("QVC", 3, 3, "STRANGER");
    stranger.setup = set_up_monitor;
    auto other = bed.plug(back, stranger);
    std::string other_path = monitor_path(stranger.edid);
    ASSERT_TRUE(heard("MonitorAdded", "'" + other_path + "'"));
    ASSERT_TRUE(client->wait_until([&] {
        return client->property(other_path, kMonitorInterface, "Maximums").value_or("").find("(214 ") != std::string::npos;
    }));
    EXPECT_EQ(other.monitor->snapshot().sets, 0u);
}

class ServiceWake : public ServiceEvents {
   protected:
    void SetUp() override {
        logind = std::make_unique<desktop_test::MockLogind>();
        ServiceEvents::SetUp();  // the session bus after the mock, which points it elsewhere
    }
    void TearDown() override {
        ServiceEvents::TearDown();
        logind.reset();
    }
    std::unique_ptr<desktop_test::MockLogind> logind;
};

TEST_F(ServiceWake, AfterAWakeThePersonsValuesAreBackOnceDdcCiAnswersAndARulesAreNot) {
    start();
    client->listen();
    set(left_path, 0x10, 30);
    set(left_path, 0x12, 40, "rule:evening");  // a rule's: not the person's to keep
    set(right_path, 0x10, 60);
    struct Case {
        const char *what;
        std::chrono::milliseconds dead;
    };
    for (Case c : {Case{"answers at once", 0ms}, Case{"DDC/CI dead for 1.5 s after the wake", 1500ms}}) {
        SCOPED_TRACE(c.what);
        std::size_t left_sets = left.monitor->snapshot().set_log.size();
        std::size_t right_sets = right.monitor->snapshot().set_log.size();
        // Asleep, both lost their values; the right one kept its brightness.
        for (auto *m : {left.monitor, right.monitor})
            m->with_lock([](emu::Monitor &mm) {
                mm.vcp[0x10].current = 80;
                mm.vcp[0x12].current = 75;
            });
        right.monitor->with_lock([](emu::Monitor &mm) { mm.vcp[0x10].current = 60; });
        if (c.dead.count()) left.monitor->go_dead_for(c.dead);
        logind->prepare_for_sleep(true);
        logind->prepare_for_sleep(false);
        ASSERT_TRUE(left.monitor->wait_for(
            [&](const emu::Stats &s) { return s.set_log.size() > left_sets; }, desktop_test::kBound));
        ASSERT_TRUE(client->wait_until([&] { return current(*left.monitor, 0x10) == 30; }));
        Sets log = left.monitor->snapshot().set_log;
        Sets written(log.begin() + static_cast<long>(left_sets), log.end());
        EXPECT_EQ(written, (Sets{{0x10, 30}}));
        EXPECT_EQ(left.monitor->snapshot().sets_while_dead, 0u) << "nothing was written before DDC/CI answered";
        EXPECT_EQ(current(*left.monitor, 0x12), 75) << "a rule's value is not the person's";
        EXPECT_EQ(right.monitor->snapshot().set_log.size(), right_sets) << "a monitor that kept its value is spared";
    }

    // What was kept, in its file: the person's values alone, by EDID.
    std::ifstream file(kept_file());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_THAT(text.str(), HasSubstr("\"0x10\": 30"));
    EXPECT_THAT(text.str(), HasSubstr("\"0x10\": 60"));
    EXPECT_THAT(text.str(), testing::Not(HasSubstr("\"0x12\"")));
    struct stat st {};
    ASSERT_EQ(lstat(kept_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(ServiceEvents, AKeptValuesFileThatBreaksItsRulesIsNotUsed) {
    std::filesystem::create_directories(state_home + "/vcpbridge");
    std::string victim = scratch.path() + "/victim";
    std::string edid_hex;
    for (uint8_t b : emu::make_edid("QVA", 1, 1, "LEFT")) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        edid_hex += two;
    }
    std::string good = "{\"vcpbridge_values\": 1, \"monitors\": [{\"edid\": \"" + edid_hex + "\", \"values\": {\"0x10\": 5}}]}";
    struct Case {
        const char *what;
        std::function<void()> plant;
        const char *said;
    };
    for (Case c : std::vector<Case>{
             {"a link to another file", [&] {
                  std::ofstream(victim) << good;
                  std::filesystem::create_symlink(victim, kept_file());
              }, "values.json"},
             {"a key twice", [&] { std::ofstream(kept_file()) << "{\"vcpbridge_values\": 1, \"vcpbridge_values\": 1, \"monitors\": []}"; },
              "given twice"},
             {"a value out of range", [&] {
                  std::ofstream(kept_file()) << "{\"vcpbridge_values\": 1, \"monitors\": [{\"edid\": \"" + edid_hex +
                                                    "\", \"values\": {\"0x10\": 70000}}]}";
              }, "out of range"},
             {"open to others' writes", [&] {
                  std::ofstream(kept_file()) << good;
                  chmod(kept_file().c_str(), 0666);
              }, "others may write it"},
         }) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(kept_file());
        c.plant();
        start();
        EXPECT_THAT(served->output(), HasSubstr(c.said)) << served->output();
        // A replug would bring kept values back: none of the file's.
        bed.unplug(left);
        ASSERT_TRUE(served->wait_for_output("monitor removed: card0-DP-1"));
        emu::Testbed::PlugOptions options;
        options.setup = set_up_monitor;
        left = bed.plug(left, options);
        ASSERT_TRUE(served->wait_for_output("monitor added: card0-DP-1", served->output().find("monitor removed: card0-DP-1")));
        ASSERT_TRUE(client->wait_until([&] {
            return client->property(left_path, kMonitorInterface, "Maximums").value_or("").find("(214 ") != std::string::npos;
        }));
        EXPECT_EQ(left.monitor->snapshot().sets, 0u);
        EXPECT_EQ(stop(), 0);
        served.reset();
        std::filesystem::remove(victim);
    }
}

}  // namespace
