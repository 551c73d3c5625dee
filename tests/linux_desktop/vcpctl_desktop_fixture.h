// vcpctl watch on the emulated machine for the tests on KWin and GNOME
// Shell: Racer.EXE gets 3, painter 5, anything else the default 1.
#pragma once

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "vcpctl_child.h"

namespace desktop_test {

using Writes = std::vector<std::pair<uint8_t, uint16_t>>;

class VcpctlOnDesktop : public WatchOnEmulatedMonitor {
   protected:
    VcpctlOnDesktop()
        : WatchOnEmulatedMonitor(R"({"default_mode": 1, "profiles": [{"executable": "Racer.EXE", "mode": 3},)"
                                 R"({"executable": "painter", "mode": 5}, {"executable": "finish", "mode": 7}]})") {}
    // The watch, started and announced.
    std::unique_ptr<Watch> watch() {
        auto w = std::make_unique<Watch>(std::vector<std::string>{"watch", "--profiles", profiles});
        EXPECT_TRUE(w->wait_for_output("Ctrl+C ends\n")) << w->output();
        return w;
    }
};

}  // namespace desktop_test
