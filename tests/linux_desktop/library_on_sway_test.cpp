// The library's own foreground watcher on sway: the exports as a host calls
// them, the Linux backend's watcher over sway's IPC, and the simulated
// monitor, whose call log shows every VCP write.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "library_on_desktop.h"
#include "platform/linux/watcher.h"
#include "start_desktop.h"
#include "sway_session.h"
#include "wl_window.h"

namespace {

namespace p = vcpb::platform;
namespace os = vcpb::platform::linux_os;
using Lines = std::vector<std::string>;

class LibraryOnSway : public desktop_test::LibraryOnDesktop {
   protected:
    void SetUp() override {
        START_DESKTOP(sway);
        select();
        ovri_set_app_string(u"Racer.EXE", 3, 0);
        world.clear_log();
    }

    desktop_test::SwaySession sway;
};

TEST_F(LibraryOnSway, TheHostsOwnWindowLeavesTheModeAloneAndNothingWakesTheLoopAfterwards) {
    // The host's own window, named like a listed application: sway names
    // this process as its owner, and that is what counts.
    wl_window *mine = wl_window_open("Racer.EXE");
    ASSERT_TRUE(mine);
    auto racer = sway.launch("Racer.EXE");
    auto editor = sway.launch("editor");
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
    EXPECT_STREQ(os::desktop_source_in_use(), "sway IPC");
    sway.focus(getpid());
    sway.focus(racer.pid);
    ASSERT_TRUE(until_writes(1));
    sway.focus(getpid());
    sway.focus(editor.pid);
    ASSERT_TRUE(until_writes(2));
    EXPECT_EQ(writes(), (Lines{"SetVCPFeature(PM1, 0xE0, 3)", "SetVCPFeature(PM1, 0xE0, 1)"}));

    pollfd fd{vcpb_events_fd(), POLLIN, 0};
    EXPECT_EQ(poll(&fd, 1, 0), 0) << "nothing is pending once every change is handled";
    EXPECT_EQ(ovri_unhook_windows_event(), 1);
    EXPECT_EQ(os::desktop_source_in_use(), nullptr) << "the connection to sway closes with the last hook";
    wl_window_close(mine);
}

// A host that a compositor started with a connection of its own
// (WAYLAND_SOCKET) keeps it: the watcher makes its own connection by name.
TEST_F(LibraryOnSway, TheWlrSourceLeavesTheHostsOwnWaylandSocketAlone) {
    auto racer = sway.launch("game", {"--app-id", "Racer.EXE"});
    auto editor = sway.launch("editor");  // in front as the hook is installed
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    setenv("WAYLAND_SOCKET", std::to_string(pair[0]).c_str(), 1);
    setenv("VCPB_DESKTOP_SOURCE", "wlr", 1);
    bool installed = ovri_init_windows_evenet_hook(1);
    unsetenv("VCPB_DESKTOP_SOURCE");
    const char *left = getenv("WAYLAND_SOCKET");
    EXPECT_EQ(left ? std::string(left) : "(unset)", std::to_string(pair[0]));
    unsetenv("WAYLAND_SOCKET");
    ASSERT_TRUE(installed);
    EXPECT_STREQ(os::desktop_source_in_use(), "wlr foreign-toplevel");
    EXPECT_EQ(fcntl(pair[0], F_GETFD), FD_CLOEXEC) << "the host's descriptor is as it was";
    sway.focus(racer.pid);
    ASSERT_TRUE(until_writes(1));
    EXPECT_EQ(writes(), (Lines{"SetVCPFeature(PM1, 0xE0, 3)"}));
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
