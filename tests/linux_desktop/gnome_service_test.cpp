// Our GNOME Shell extension with the real session service: vcpctl serve on
// the emulated machine of tests/linux/ (under umockdev's preload, its
// monitor counting every exchange) and a real headless GNOME Shell 43 on
// the same private session bus. What the person does in the Shell reaches
// the monitor: a slider drag through the service's coalesced writes, a
// change made by another client back to the slider, the keys, an input.
// Skipped, saying so, in a tree whose vcpctl has no serve command yet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "bus_peer.h"
#include "process.h"
#include "common/edid.h"
#include "gnome_session.h"
#include "start_desktop.h"
#include "testbed.h"
#include "vcpctl_child.h"

namespace {

namespace emu = vcpb::emulator;
using desktop_test::GnomeSession;
using nlohmann::json;

bool eventually(const std::function<bool()> &holds) {
    auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        poll(nullptr, 0, 20);
    }
    return true;
}

std::vector<int> brightness_sets(emu::Monitor &m) {
    std::vector<int> out;
    for (auto &[code, value] : m.snapshot().set_log)
        if (code == 0x10) out.push_back(value);
    return out;
}

// Whether this vcpctl lists the serve command in its help.
bool vcpctl_serves() {
    std::string help = emu::run({VCPCTL_BINARY, "--help"}).out;
    return help.find("\n  serve ") != std::string::npos;
}

class GnomeWithTheService : public testing::Test {
   protected:
    void SetUp() override {
        if (!vcpctl_serves()) GTEST_SKIP() << "this vcpctl has no serve command";
        bed.add_card();
        emu::Testbed::ConnectorOptions options;
        options.edid = emu::make_edid("QVB", 2, 2, "Studio 27");
        monitor = bed.add_connector(0, "DP-1", options).monitor;
        monitor->vcp[0x10] = {40, 100};
        monitor->vcp[0x60] = {0x0F, 0};
        monitor->vcp[0xD6] = {1, 5};
        monitor->capabilities =
            "(prot(monitor)type(lcd)model(QVB27)cmds(01 02 03 F3)vcp(10 60(0F 11 12) D6(01 04 05))mccs_ver(2.2))";
        path =
            "/org/vcpbridge/Displays1/monitors/m" + vcpb::edid::fingerprint(options.edid.data(), options.edid.size());
        START_DESKTOP(gnome);
        std::string why;
        ASSERT_TRUE(gnome.login_with_our_extension(&why)) << why;
        served = std::make_unique<desktop_test::Watch>(std::vector<std::string>{"serve"});
        ASSERT_TRUE(served->wait_for_output("serving ")) << served->output();
        std::ifstream driver(VCPB_SHELL_DRIVER);
        std::stringstream text;
        text << driver.rdbuf();
        gnome.eval(text.str());
        ASSERT_TRUE(eventually([&] { return gnome.eval("Main.layoutManager._startingUp") == "false"; }));
        ASSERT_TRUE(eventually([&] { return sliders().size() == 1 && value() == 0.40; }))
            << sliders().dump() << served->output();
    }
    void TearDown() override {
        if (served) {
            EXPECT_EQ(served->stop(SIGTERM), 0) << served->output();
        }
        auto violations = bed.violations();
        EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
    }
    json sliders() { return json::parse(gnome.eval("vcpbTest.sliders()")); }
    double value() {
        json s = sliders();
        return s.empty() ? -1 : s[0]["value"].get<double>();
    }

    emu::Testbed bed;
    emu::Monitor *monitor = nullptr;
    std::string path;
    GnomeSession gnome;
    std::unique_ptr<desktop_test::Watch> served;
};

TEST_F(GnomeWithTheService, WhatThePersonDoesInTheShellReachesTheMonitorAndBack) {
    json s = sliders();
    EXPECT_EQ(s[0]["name"], "Studio 27");
    EXPECT_EQ(s[0]["menu"],
              (json{"Input", "DisplayPort 1", "HDMI 1", "HDMI 2", "Power", "On", "Off", "Off, as the power button"}));
    EXPECT_EQ(s[0]["checked"], (json{"DisplayPort 1", "On"}));
    gnome.eval("vcpbTest.openMenu()");
    poll(nullptr, 0, 800);
    std::filesystem::create_directories(VCPB_TEST_ARTIFACTS);
    gnome.screenshot(std::string(VCPB_TEST_ARTIFACTS) + "/gnome-quick-settings-with-the-service.png");

    // A drag: what lands on the monitor rises to where the hand left it.
    unsigned before = monitor->snapshot().sets;
    gnome.eval("vcpbTest.drag('" + path + "', 0.2, 0.8, 60, 16)");
    ASSERT_TRUE(
        eventually([&] { return gnome.eval("vcpbTest.dragDone") == "true" && sliders()[0]["dragging"] == false; }));
    int target = sliders()[0]["target"];
    ASSERT_TRUE(eventually([&] {
        auto b = brightness_sets(*monitor);
        return !b.empty() && b.back() == target;
    })) << served->output();
    auto landed = brightness_sets(*monitor);
    EXPECT_TRUE(std::is_sorted(landed.begin(), landed.end()));
    EXPECT_LT(landed.size(), 30u) << "one write per motion reached the monitor";
    EXPECT_GE(monitor->snapshot().sets - before, landed.size());
    poll(nullptr, 0, 300);
    EXPECT_EQ(sliders()[0]["target"], target);

    // Another client's write moves the slider.
    sd_bus *peer = desktop_test::connect_peer(gnome.bus_address());
    sd_bus_message *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ASSERT_GE(sd_bus_call_method(peer, "org.vcpbridge.Displays1", path.c_str(), "org.vcpbridge.Displays1.Monitor",
                                 "SetVcp", &error, &reply, "yqsu", 0x10, 25, "script", 0u),
              0)
        << (error.message ? error.message : "");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(peer);
    EXPECT_TRUE(eventually([&] { return value() == 0.25; })) << sliders().dump();

    // The keys step it from there.
    gnome.eval("vcpbTest.closeMenu(); vcpbTest.press('Control_L', 'MonBrightnessUp')");
    EXPECT_TRUE(eventually([&] { return brightness_sets(*monitor).back() == 30; })) << served->output();
    EXPECT_TRUE(eventually([&] { return value() == 0.30; })) << sliders().dump();

    // An input picked in the menu.
    gnome.eval("vcpbTest.activate('" + path + "', 'HDMI 1')");
    EXPECT_TRUE(eventually([&] { return sliders()[0]["checked"] == (json{"HDMI 1", "On"}); })) << served->output();
    EXPECT_EQ(monitor->snapshot().set_log.back(), (std::pair<uint8_t, uint16_t>{0x60, 0x11}));
}

}  // namespace
