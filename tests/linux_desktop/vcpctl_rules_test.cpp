// vcpctl watch --rules end to end on a Linux PC: the real binary on the
// emulated machine (whose monitors count every Set VCP), an X desktop of
// the test's own for the application in front, iio-sensor-proxy as
// python3-dbusmock plays it on a private system bus, and a laptop panel's
// backlight in umockdev's sysfs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "mock_sensor_proxy.h"
#include "start_desktop.h"
#include "testbed.h"
#include "vcpctl_child.h"
#include "x_session.h"

namespace {

namespace emu = vcpb::emulator;
using desktop_test::Watch;
using testing::HasSubstr;

// Two monitors with brightness, contrast and a display mode.
class VcpctlRules : public testing::Test {
   protected:
    void SetUp() override {
        bed.add_card();
        for (const char *connector : {"DP-1", "DP-2"}) {
            emu::Testbed::ConnectorOptions options;
            options.edid = emu::make_edid("QVB", connector[3] == '1' ? 0x1001 : 0x1002, 7, std::string("EMU ") + connector);
            auto *m = bed.add_connector(0, connector, options).monitor;
            m->vcp[0x10] = {50, 100};
            m->vcp[0x12] = {50, 100};
            m->vcp[0xE0] = {1, 10};
            m->capabilities = "(prot(monitor)type(lcd)model(EMU)cmds(01 02 03)vcp(10 12 E0)mccs_ver(2.2))";
            monitors.push_back(m);
        }
        rules = scratch.path() + "/rules.toml";
    }
    void TearDown() override {
        auto v = bed.violations();
        EXPECT_TRUE(v.empty()) << v.front();
    }
    void write_rules(const std::string &text) {
        std::ofstream out(rules + ".new");
        out << text;
        out.close();
        rename((rules + ".new").c_str(), rules.c_str());
    }
    uint16_t current(int monitor, uint8_t code) {
        uint16_t value = 0;
        monitors[monitor]->with_lock([&](emu::Monitor &m) { value = m.vcp[code].current; });
        return value;
    }
    // Waits until the monitor shows the value.
    bool shows(int monitor, uint8_t code, uint16_t value) {
        auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (current(monitor, code) == value) return true;
            usleep(20000);
        }
        return false;
    }
    unsigned sets(int monitor) { return monitors[monitor]->snapshot().sets; }

    emu::Testbed bed;
    std::vector<emu::Monitor *> monitors;
    desktop_test::Scratch scratch;
    std::string rules;
};

TEST_F(VcpctlRules, LightFromTheSensorMovesTheMonitorsWithinTheBudgetAndOnlyFromTheProxy) {
    desktop_test::MockSensorProxy proxy(0);
    desktop_test::XSession x;
    START_DESKTOP(x);
    write_rules(R"(
[light]
smoothing = "0s"
dead_band = 5
writes_per_hour = 3
[[light.curve]]
points = [[0, 10], [1000, 90]]
)");
    Watch watch({"watch", "--rules", rules});
    ASSERT_TRUE(watch.wait_for_output("Ctrl+C ends\n")) << watch.output();
    // The level when it starts: dark.
    ASSERT_TRUE(shows(0, 0x10, 10)) << watch.output();
    ASSERT_TRUE(shows(1, 0x10, 10)) << watch.output();
    struct Step {
        double lux;
        uint16_t brightness;  // what the monitors show after it
    };
    // Within the dead band nothing moves; the budget of 3 an hour holds the
    // fourth change back.
    const std::vector<Step> trace = {{500, 50}, {530, 50}, {1000, 90}, {0, 90}};
    for (auto &step : trace) {
        SCOPED_TRACE(step.lux);
        proxy.set_level(step.lux);
        usleep(400000);  // the engine works on readings at most every 250 ms
        EXPECT_TRUE(shows(0, 0x10, step.brightness)) << watch.output();
        EXPECT_TRUE(shows(1, 0x10, step.brightness));
    }
    // Another client's signal in the proxy's form moves nothing.
    proxy.look_alike(1000);
    usleep(400000);
    EXPECT_EQ(current(0, 0x10), 90);
    // A unit the curves are not in: ignored, and said.
    proxy.set_unit("vendor");
    proxy.set_level(20);
    ASSERT_TRUE(watch.wait_for_output("reads in 'vendor'")) << watch.output();
    EXPECT_EQ(watch.stop(SIGINT), 0) << watch.output();
    // Three light writes per monitor: the start's own level and two of the
    // trace; nothing else was written.
    for (int m : {0, 1}) {
        auto log = monitors[m]->snapshot().set_log;
        EXPECT_EQ(log.size(), 3u) << watch.output();
        for (auto &[code, value] : log) EXPECT_EQ(code, 0x10);
    }
}

TEST_F(VcpctlRules, ASensorProxyThatStartsLaterIsClaimedWhenItComes) {
    desktop_test::PrivateBus system("system");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().c_str(), 1);
    desktop_test::XSession x;
    START_DESKTOP(x);
    write_rules("[light]\nsmoothing = \"0s\"\n[[light.curve]]\npoints = [[0, 10], [1000, 90]]\n");
    Watch watch({"watch", "--rules", rules});
    ASSERT_TRUE(watch.wait_for_output("Ctrl+C ends\n")) << watch.output();
    ASSERT_TRUE(watch.wait_for_output("claimed when it starts")) << watch.output();
    EXPECT_EQ(sets(0), 0u);
    {
        desktop_test::MockSensorProxy proxy(1000, true, system.address());
        ASSERT_TRUE(shows(0, 0x10, 90)) << watch.output();
        proxy.set_level(0);
        ASSERT_TRUE(shows(0, 0x10, 10)) << watch.output();
    }
    EXPECT_EQ(watch.stop(SIGINT), 0) << watch.output();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST_F(VcpctlRules, ThePanelsKeysMoveTwoMonitorsThroughTheirRanges) {
    bed.add_backlight(0, "emu_backlight", "raw", 1000, 500);
    desktop_test::XSession x;
    START_DESKTOP(x);
    write_rules(R"(
[monitors.left]
select = "card0-DP-1"
[monitors.right]
select = "card0-DP-2"
brightness = { min = 20, max = 60 }
[panel]
monitors = ["left", "right"]
)");
    Watch watch({"watch", "--rules", rules});
    ASSERT_TRUE(watch.wait_for_output("Ctrl+C ends\n")) << watch.output();
    // Its level when the watch starts: 50 %.
    ASSERT_TRUE(shows(0, 0x10, 50)) << watch.output();
    ASSERT_TRUE(shows(1, 0x10, 40)) << watch.output();
    struct Key {
        unsigned backlight;  // of 1000
        uint16_t left, right;
    };
    const std::vector<Key> keys = {{600, 60, 44}, {700, 70, 48}, {1000, 100, 60}, {0, 0, 20}, {100, 10, 24}};
    for (auto &k : keys) {
        SCOPED_TRACE(k.backlight);
        bed.set_backlight("emu_backlight", k.backlight);
        EXPECT_TRUE(shows(0, 0x10, k.left)) << watch.output();
        EXPECT_TRUE(shows(1, 0x10, k.right)) << watch.output();
    }
    EXPECT_EQ(watch.stop(SIGINT), 0) << watch.output();
    EXPECT_THAT(watch.output(), HasSubstr("rule panel (hand)"));
    // One write per key per monitor, and the start's on the right one (the
    // left one showed 50 already: read first, not written).
    EXPECT_EQ(sets(0), keys.size());
    EXPECT_EQ(sets(1), keys.size() + 1);
}

TEST_F(VcpctlRules, AnApplicationRuleOverTheScheduleAndItsRevertWithTheFileReloaded) {
    desktop_test::XSession x;
    START_DESKTOP(x);
    auto racer = x.launch("Racer.EXE");
    auto editor = x.launch("editor");
    // A step at midnight: it applies all day.
    write_rules(R"(
[[schedule]]
name = "day"
at = "00:00"
brightness = 40
[[app]]
name = "racing"
match = "racer.*"
brightness = 90
display_mode = 3
)");
    Watch watch({"watch", "--rules", rules});
    ASSERT_TRUE(watch.wait_for_output("Ctrl+C ends\n")) << watch.output();
    ASSERT_TRUE(shows(0, 0x10, 40)) << watch.output();
    x.activate(racer.window);
    ASSERT_TRUE(shows(0, 0x10, 90)) << watch.output();
    ASSERT_TRUE(shows(0, 0xE0, 3));
    ASSERT_TRUE(shows(1, 0xE0, 3));
    x.activate(editor.window);
    ASSERT_TRUE(shows(0, 0x10, 40)) << watch.output();
    ASSERT_TRUE(shows(0, 0xE0, 1)) << watch.output();  // the mode it found
    // Alt-Tab past the game and back, quicker than it settles: nothing.
    unsigned before = sets(0);
    x.activate(racer.window);
    x.activate(editor.window);
    usleep(1200000);
    EXPECT_EQ(sets(0), before) << watch.output();

    // A broken edit is refused and the rules before stay in force.
    write_rules("[[schedule]]\nat = \"25:00\"\nbrightness = 1\n");
    ASSERT_TRUE(watch.wait_for_output("the rules before stay in force")) << watch.output();
    EXPECT_THAT(watch.output(), HasSubstr("rules.toml:2:6: at:"));
    // A good one takes over.
    write_rules("[[schedule]]\nname = \"dim\"\nat = \"00:00\"\nbrightness = 20\n");
    ASSERT_TRUE(watch.wait_for_output("reloaded")) << watch.output();
    ASSERT_TRUE(shows(0, 0x10, 20)) << watch.output();
    EXPECT_EQ(watch.stop(SIGINT), 0) << watch.output();
    EXPECT_THAT(watch.output(), HasSubstr("rule racing (app)"));
}

}  // namespace
