// Every test starts from a fresh simulated world, with the simulated
// platform in force, and a fresh library state, and ends as a host does
// before unloading (removing the watcher, releasing the selection) and by
// checking the world's hygiene.
#pragma once

#include <gtest/gtest.h>

#include "platform/backends.h"
#include "platform/simulated/world.h"
#include "state.h"
#include "vcpbridge.h"

namespace vcpb::testing {

using sim::Fault;
using sim::Lines;

class LibraryTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_library_state();
        platform::put_in_force(platform::simulated_platform);
    }
    void TearDown() override {
        ovri_unhook_windows_event();
        FreePhysicalMonitor();
        for (const auto &problem : world.check_clean()) ADD_FAILURE() << problem;
    }

    // Adds \\.\DISPLAYn with `physical` physical monitors.
    sim::DisplayMonitor &display(int n, std::size_t physical = 1) {
        std::u16string name = u"\\\\.\\DISPLAY" + std::u16string(1, static_cast<char16_t>(u'0' + n));
        return world.addDisplay(name).physical(physical);
    }
    // One display, selected.
    void select_one(std::size_t physical = 1) {
        display(1, physical);
        ASSERT_TRUE(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0));
        world.clear_log();
    }

    sim::World world;
};

}  // namespace vcpb::testing
