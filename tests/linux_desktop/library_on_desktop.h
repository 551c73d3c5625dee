// The library's own foreground watcher on a real Linux desktop: the exports
// as a host calls them, the Linux backend's watcher and process operations,
// and the simulated monitor, whose call log shows every VCP write. A test
// starts its desktop, then select(); the table's entries are its own.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "linux_desktop_table.h"
#include "platform/backends.h"
#include "platform/linux/desktop/processes.h"
#include "platform/simulated/world.h"
#include "state.h"
#include "vcpbridge.h"
#include "vcpbridge_events.h"
#include "x_session.h"

namespace desktop_test {

class LibraryOnDesktop : public ::testing::Test {
   protected:
    using Lines = std::vector<std::string>;

    // Fresh library state over the table, its one monitor selected, the
    // profile table emptied; the log starts here.
    void select() {
        static const vcpb::platform::Platform table =
            with_linux_desktop(vcpb::platform::simulated_platform, "linux desktop, simulated monitors");
        vcpb::reset_library_state();
        vcpb::platform::put_in_force(table);
        world.addDisplay(u"\\\\.\\DISPLAY1").physical(1);
        ASSERT_TRUE(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0));
        init_AppSync();
        world.clear_log();
    }
    void TearDown() override {
        ovri_unhook_windows_event();
        FreePhysicalMonitor();
        EXPECT_EQ(vcpb::platform::linux_os::open_process_handles(), 0u);
        vcpb::platform::put_in_force(vcpb::platform::simulated_platform);
    }

    Lines writes() { return world.log("SetVCPFeature"); }
    // Dispatches through the exports until the monitor has seen n writes.
    bool until_writes(std::size_t n) {
        auto deadline = std::chrono::steady_clock::now() + kBound;
        while (writes().size() < n) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd fd{vcpb_events_fd(), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left));
            if (vcpb_events_dispatch() < 0) return writes().size() >= n;
        }
        return true;
    }

    vcpb::sim::World world;
};

}  // namespace desktop_test
