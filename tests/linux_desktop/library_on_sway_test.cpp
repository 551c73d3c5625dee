// The library's own foreground watcher on sway: the exports as a host calls
// them, the Linux backend's watcher over sway's IPC, and the simulated
// monitor, whose call log shows every VCP write.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "library_on_desktop.h"
#include "platform/linux/desktop.h"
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

}  // namespace
