// vcpctl watch end to end on a Linux PC: the real binary on the emulated
// machine of tests/linux/ (whose monitor counts every Set VCP), with a real
// X desktop (Xvfb, openbox) whose active window the test changes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"
#include "testbed.h"
#include "start_desktop.h"
#include "vcpctl_child.h"
#include "x_session.h"

extern char **environ;

namespace {

namespace emu = vcpb::emulator;
using testing::HasSubstr;
using testing::IsEmpty;
using desktop_test::Watch;

class VcpctlWatch : public desktop_test::WatchOnEmulatedMonitor {
   protected:
    VcpctlWatch()
        : WatchOnEmulatedMonitor(R"({"default_mode": 1, "profiles": [{"executable": "Racer.EXE", "mode": 3}]})") {}
};

TEST_F(VcpctlWatch, SwitchesTheDisplayModeWithTheActiveWindowUntilInterrupted) {
    desktop_test::XSession x;
    START_DESKTOP(x);
    auto racer = x.launch("Racer.EXE");
    auto editor = x.launch("editor");

    Watch watch({"watch", "--profiles", profiles});
    ASSERT_TRUE(watch.wait_for_output("Ctrl+C ends\n")) << watch.output();
    EXPECT_THAT(watch.output(), HasSubstr("watching card0-DP-1: 1 profile(s), default display mode 1"));
    x.activate(racer.window);
    ASSERT_TRUE(sets(1));
    ASSERT_TRUE(watch.wait_for_output("display mode now 3")) << watch.output();
    x.activate(editor.window);
    ASSERT_TRUE(sets(2));
    ASSERT_TRUE(watch.wait_for_output("display mode now 1")) << watch.output();
    EXPECT_EQ(set_log(), (std::vector<std::pair<uint8_t, uint16_t>>{{0xE0, 3}, {0xE0, 1}}));

    EXPECT_EQ(watch.stop(SIGINT), 0) << watch.output();
    EXPECT_THAT(watch.output(), HasSubstr("foreground: Racer.EXE\n  display mode now 3\n  matched application: Racer.EXE"));
    EXPECT_THAT(watch.output(), HasSubstr("foreground: editor\n  display mode now 1\n"));
    EXPECT_THAT(watch.output(), HasSubstr("stopped: the watcher is removed"));
    EXPECT_EQ(set_log().size(), 2u) << "neither installing nor removing the watcher writes a mode";
}

TEST_F(VcpctlWatch, SigtermEndsItTheSameWay) {
    desktop_test::XSession x;
    START_DESKTOP(x);
    Watch watch({"watch", "--profiles", profiles});
    ASSERT_TRUE(watch.wait_for_output("Ctrl+C ends\n")) << watch.output();
    EXPECT_EQ(watch.stop(SIGTERM), 0) << watch.output();
    EXPECT_THAT(watch.output(), HasSubstr("stopped: the watcher is removed"));
    EXPECT_EQ(monitor->snapshot().sets, 0u);
}

TEST_F(VcpctlWatch, TheXServerGoingAwayEndsTheWatchWithAReason) {
    desktop_test::XSession x;
    START_DESKTOP(x);
    auto racer = x.launch("Racer.EXE");
    Watch watch({"watch", "--profiles", profiles});
    ASSERT_TRUE(watch.wait_for_output("Ctrl+C ends\n")) << watch.output();
    x.activate(racer.window);
    ASSERT_TRUE(watch.wait_for_output("display mode now 3")) << watch.output();
    x.stop_server();
    ASSERT_TRUE(watch.wait_for_output("the connection to the X server was lost")) << watch.output();
    EXPECT_EQ(watch.stop(0), 1) << watch.output();
    EXPECT_EQ(set_log().size(), 1u);
}

TEST_F(VcpctlWatch, WithoutAnXDesktopItSaysWhyAndTouchesNothing) {
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    emu::RunOptions options;
    options.unset.push_back("VCPB_PLATFORM");
    auto r = emu::run({VCPCTL_BINARY, "watch", "--profiles", profiles}, options);
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("the foreground watcher has no desktop to watch: "));
    EXPECT_THAT(r.err, HasSubstr("X11: DISPLAY is not set: a Wayland session"));
    EXPECT_THAT(r.err, HasSubstr("'vcpctl doctor' tells more"));
    EXPECT_EQ(monitor->snapshot().sets, 0u);
}

}  // namespace
