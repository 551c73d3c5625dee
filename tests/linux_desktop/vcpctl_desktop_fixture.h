// vcpctl watch on the emulated machine (whose monitor counts every Set
// VCP), with a profile table of three applications, for the tests on a
// Wayland desktop: Racer.EXE gets 3, painter 5, anything else the default 1.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testbed.h"
#include "vcpctl_child.h"
#include "x_session.h"

namespace desktop_test {

using Writes = std::vector<std::pair<uint8_t, uint16_t>>;

class VcpctlOnDesktop : public testing::Test {
   protected:
    void SetUp() override {
        bed.add_card();
        monitor = bed.add_connector(0, "DP-1").monitor;
        monitor->vcp[0xE0] = {0, 10};
        profiles = scratch.path() + "/profiles.json";
        std::ofstream(profiles) << R"({"default_mode": 1, "profiles": [)"
                                << R"({"executable": "Racer.EXE", "mode": 3}, {"executable": "painter", "mode": 5}]})";
    }
    void TearDown() override { EXPECT_THAT(bed.violations(), testing::IsEmpty()); }

    // Waits until the monitor has acted on n Set VCP requests.
    bool sets(unsigned n) {
        return monitor->wait_for([n](const vcpb::emulator::Stats &s) { return s.sets >= n; }, kBound);
    }
    Writes set_log() { return monitor->snapshot().set_log; }
    // The watch, started and announced.
    std::unique_ptr<Watch> watch() {
        auto w = std::make_unique<Watch>(std::vector<std::string>{"watch", "--profiles", profiles});
        EXPECT_TRUE(w->wait_for_output("Ctrl+C ends\n")) << w->output();
        return w;
    }

    vcpb::emulator::Testbed bed;
    vcpb::emulator::Monitor *monitor = nullptr;
    Scratch scratch;
    std::string profiles;
};

}  // namespace desktop_test
