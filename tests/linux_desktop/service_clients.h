// What the tests of the session service's clients share: the emulated
// machine with two monitors, a private session bus, and a stand-in service
// (standin_service.py) whose answers differ from the monitors' own, so that
// every reply shows which way a command went, and which logs every call it
// takes.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "private_bus.h"
#include "standin_service.h"
#include "process.h"
#include "testbed.h"
#include "x_session.h"

namespace desktop_test {

using Json = nlohmann::json;

// Two emulated monitors (card0-DP-1 with brightness 80 and contrast 50,
// card0-HDMI-A-1 with brightness 60) and a private session bus for the
// processes the test starts.
class ServiceClients : public testing::Test {
   protected:
    void SetUp() override {
        bed.add_card();
        dp = bed.add_connector(0, "DP-1");
        hdmi = bed.add_connector(0, "HDMI-A-1");
        dp.monitor->vcp[0x10] = {80, 100};
        dp.monitor->vcp[0x12] = {50, 100};
        dp.monitor->capabilities = "(prot(monitor)type(lcd)model(EMU1)cmds(01 02 03)vcp(10 12)mccs_ver(2.1))";
        hdmi.monitor->vcp[0x10] = {60, 100};
        runtime = scratch.path() + "/runtime";
        mkdir(runtime.c_str(), 0700);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("XDG_RUNTIME_DIR");
        EXPECT_TRUE(bed.violations().empty()) << bed.violations().front();
    }

    // The stand-in's view of the same two monitors: other values than
    // theirs (brightness 40 and 70), its own capabilities string.
    static Json monitors_config() {
        return Json{{"monitors",
                     {{{"id", "m00000000000000d1"},
                       {"DeviceName", "card0-DP-1"},
                       {"Connector", "DP-1"},
                       {"Model", "EMU DP-1"},
                       {"values", {{"16", {40, 100}}, {"18", {45, 100}}}},
                       {"capabilities", "(prot(monitor)type(lcd)model(STANDIN)vcp(10 12)mccs_ver(2.2))"}},
                      {{"id", "m00000000000000d2"},
                       {"DeviceName", "card0-HDMI-A-1"},
                       {"Connector", "HDMI-A-1"},
                       {"Model", "EMU HDMI-A-1"},
                       {"values", {{"16", {70, 100}}}}}}}};
    }
    std::unique_ptr<StandInService> stand_in(Json config = monitors_config()) {
        return std::make_unique<StandInService>(config, scratch.path());
    }

    vcpb::emulator::Run vcpctl(std::vector<std::string> args, vcpb::emulator::RunOptions options = {}) {
        args.insert(args.begin(), VCPCTL_BINARY);
        options.unset.push_back("VCPB_PLATFORM");
        return vcpb::emulator::run(args, options);
    }
    unsigned exchanges() { return dp.monitor->snapshot().requests + hdmi.monitor->snapshot().requests; }

    vcpb::emulator::Testbed bed;
    vcpb::emulator::Display dp, hdmi;
    Scratch scratch;
    PrivateBus bus;
    std::string runtime;
};

}  // namespace desktop_test
