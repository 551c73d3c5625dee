// Our GNOME Shell extension's faces on a real headless GNOME Shell 43 (the
// form the build made for it, installed for the test's user before a
// second login): the quick settings' sliders, the brightness keys with the
// Shell's level, and the methods the other faces ask of the Shell. The
// session service is the stand-in of gnome/displays_stand_in.py on the
// private session bus; the extension is driven inside the Shell through
// org.gnome.Shell.Eval with the Shell's own virtual pointer and keyboard
// (gnome/shell_driver.js).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bus_peer.h"
#include "displays_stand_in.h"
#include "gnome_session.h"
#include "start_desktop.h"

namespace {

namespace fs = std::filesystem;
using desktop_test::DisplaysStandIn;
using desktop_test::GnomeSession;
using nlohmann::json;
using testing::ElementsAre;

constexpr uint8_t kBrightness = 0x10;
constexpr uint32_t kQueued = 8, kPercent = 4;

// The first one is on the Shell's (virtual) monitor's connector.
json studio() {
    return {{"edid_hash", "1a2b3c4d5e6f7081"},
            {"model", "Studio 27"},
            {"maker", "ABC"},
            {"serial", "S1"},
            {"connector", "Meta-0"},
            {"features", {0x10, 0x12, 0x60, 0xD6, 0xE0}},
            {"maximums", {{"16", 100}, {"18", 100}}},
            {"values", {{"16", 40}, {"18", 50}, {"96", 0x0F}, {"214", 1}, {"224", 0}}},
            {"capabilities",
             {{0x10, "Brightness", json::array()},
              {0x12, "Contrast", json::array()},
              {0x60, "Input Select", {0x0F, 0x11, 0x12}},
              {0xD6, "Power Mode", {1, 4, 5}},
              {0xE0, "Display Mode", {0, 1, 2, 3}}}}};
}
json office() {
    return {{"edid_hash", "00000000deadbeef"},
            {"model", "Office 24"},
            {"maker", "XYZ"},
            {"serial", "S2"},
            {"connector", "DP-2"},
            {"features", {0x10}},
            {"maximums", {{"16", 255}}},
            {"values", {{"16", 200}}},
            {"capabilities", {{0x10, "Brightness", json::array()}}}};
}
// Lists no brightness: no slider.
json television() {
    return {{"edid_hash", "0123456789abcdef"},
            {"model", "Living Room"},
            {"maker", "TVS"},
            {"connector", "HDMI-A-1"},
            {"features", {0x60}},
            {"values", {{"96", 0x11}}},
            {"capabilities", {{0x60, "Input Select", {0x11, 0x12}}}}};
}

const std::string kStudio = DisplaysStandIn::path_of("1a2b3c4d5e6f7081");
const std::string kOffice = DisplaysStandIn::path_of("00000000deadbeef");

std::string text_of(const std::string &file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Asks until it holds, within the bound.
bool eventually(const std::function<bool()> &holds) {
    auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        poll(nullptr, 0, 20);
    }
    return true;
}

// The writes of one monitor's code the service took, in order.
std::vector<json> calls_of(const json &record, const std::string &method, const std::string &path) {
    std::vector<json> out;
    for (auto &c : record["calls"])
        if (c["method"] == method && c["path"] == path) out.push_back(c);
    return out;
}
std::vector<int> landed_of(const json &record, const std::string &path) {
    std::vector<int> out;
    for (auto &l : record["landed"])
        if (l["path"] == path && l["code"] == kBrightness) out.push_back(l["value"]);
    return out;
}

class GnomeExtension : public ::testing::Test {
   protected:
    void SetUp() override {
        // The stand-in and the preferences' driver, beside the Shell.
        std::string missing = desktop_test::missing_programs({{"gjs", "gjs"}});
        if (desktop_test::run({"/usr/bin/python3", "-c", "import gi"}) != 0)
            missing += (missing.empty() ? "" : ", ") + std::string("python3's gi (Debian package python3-gi)");
        if (!missing.empty()) {
            if (!desktop_test::desktop_required()) GTEST_SKIP() << "not installed: " << missing;
            FAIL() << "not installed: " << missing << " (VCPB_REQUIRE_DESKTOP: this run needs it)";
        }
        START_DESKTOP(gnome);
        std::string why;
        ASSERT_TRUE(gnome.login_with_our_extension(&why)) << why;
        // The service comes after the Shell, as when it is started on demand.
        service = std::make_unique<DisplaysStandIn>(gnome.bus_address(), json{studio(), office(), television()});
        gnome.eval(text_of(VCPB_SHELL_DRIVER));
        // Until its start-up is over the Shell takes no key.
        ASSERT_TRUE(eventually([&] { return gnome.eval("Main.layoutManager._startingUp") == "false"; }));
        ASSERT_EQ(json::parse(gnome.eval("vcpbTest.extensionState()")), (json{{"state", 1}, {"error", ""}}));
        ASSERT_TRUE(eventually([&] { return sliders().size() == 2; })) << sliders().dump();
        service->clear();
    }
    json sliders() { return json::parse(gnome.eval("vcpbTest.sliders()")); }
    json slider(const std::string &path) {
        for (auto &s : sliders())
            if (s["path"] == path) return s;
        return json();
    }
    double value_of(const std::string &path) {
        json s = slider(path);
        return s.is_null() ? -1 : s["value"].get<double>();
    }
    bool slider_at(const std::string &path, double value) {
        return eventually([&] { return std::abs(value_of(path) - value) < 1e-6; });
    }
    json osd() { return json::parse(gnome.eval("vcpbTest.osd()")); }
    // Another client of the service: a call on a connection of its own.
    void set_from_another_client(const std::string &path, uint8_t code, uint16_t value) {
        sd_bus *peer = desktop_test::connect_peer(gnome.bus_address());
        ASSERT_NE(peer, nullptr);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message *reply = nullptr;
        EXPECT_GE(sd_bus_call_method(peer, "org.vcpbridge.Displays1", path.c_str(), "org.vcpbridge.Displays1.Monitor",
                                     "SetVcp", &error, &reply, "yqsu", code, value, "script", 0u),
                  0)
            << (error.message ? error.message : "");
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(peer);
    }
    // One of the extension's settings, as gsettings writes it.
    void set_setting(const std::string &key, const std::string &value) {
        ASSERT_EQ(desktop_test::run({"gsettings", "--schemadir",
                                     gnome.data_home() + "/gnome-shell/extensions/focus@vcpbridge/schemas", "set",
                                     "org.gnome.shell.extensions.vcpbridge", key, value}),
                  0)
            << key;
    }
    std::string artifact(const std::string &name) {
        fs::create_directories(VCPB_TEST_ARTIFACTS);
        return std::string(VCPB_TEST_ARTIFACTS) + "/" + name;
    }

    GnomeSession gnome;
    std::unique_ptr<DisplaysStandIn> service;
};

// The width and height a PNG file says it has.
std::pair<uint32_t, uint32_t> png_size(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char *>(head), sizeof head);
    if (!in || std::string(reinterpret_cast<char *>(head) + 1, 3) != "PNG") return {0, 0};
    auto be = [&](int at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3];
    };
    return {be(16), be(20)};
}

TEST_F(GnomeExtension, TheMenuHoldsOneSliderPerMonitorNamedByItsModel) {
    json s = sliders();
    ASSERT_EQ(s.size(), 2u) << s.dump();
    EXPECT_EQ(s[0]["name"], "Studio 27");
    EXPECT_EQ(s[0]["accessible"], "Studio 27");
    EXPECT_DOUBLE_EQ(s[0]["value"].get<double>(), 0.40);
    EXPECT_EQ(s[1]["name"], "Office 24");
    EXPECT_DOUBLE_EQ(s[1]["value"].get<double>(), 200.0 / 255);
    // Input and power where the monitor lists them, named as MCCS names
    // them, the current one checked.
    EXPECT_EQ(s[0]["menu"],
              (json{"Input", "DisplayPort 1", "HDMI 1", "HDMI 2", "Power", "On", "Off", "Off, as the power button"}));
    EXPECT_EQ(s[0]["checked"], (json{"DisplayPort 1", "On"}));
    EXPECT_EQ(s[1]["menu"], json::array());

    gnome.eval("vcpbTest.openMenu()");
    poll(nullptr, 0, 800);  // the menu's opening animation
    std::string shot = artifact("gnome-quick-settings.png");
    gnome.screenshot(shot);
    EXPECT_EQ(png_size(shot), (std::pair<uint32_t, uint32_t>{1280, 720}));
    gnome.eval("vcpbTest.openMenu('" + kStudio + "')");
    poll(nullptr, 0, 800);
    gnome.screenshot(artifact("gnome-quick-settings-monitor-menu.png"));

    // Picking an input writes it; the check follows once it has landed.
    gnome.eval("vcpbTest.activate('" + kStudio + "', 'HDMI 1')");
    ASSERT_TRUE(eventually([&] { return slider(kStudio)["checked"] == (json{"HDMI 1", "On"}); }));
    auto writes = calls_of(service->record(), "SetVcp", kStudio);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["code"], 0x60);
    EXPECT_EQ(writes[0]["value"], 0x11);
    EXPECT_EQ(writes[0]["context"], "gnome-shell");
    gnome.eval("vcpbTest.closeMenu()");

    // Monitors come and go with the service's.
    json other = office();
    other["model"] = "Office 24";
    other["connector"] = "DP-3";
    std::string second = service->add_monitor(other);
    EXPECT_EQ(second, kOffice + "_2");
    ASSERT_TRUE(eventually([&] { return sliders().size() == 3; }));
    EXPECT_EQ(sliders()[2]["name"], "Office 24");
    service->remove_monitor(kOffice);
    ASSERT_TRUE(eventually([&] { return sliders().size() == 2; }));
    EXPECT_EQ(sliders()[1]["path"], second);
    // One whose brightness the service does not know yet (0 until then):
    // the cached value is asked for, then one read, once.
    json unknown = office();
    unknown["edid_hash"] = "00000000cafecafe";
    unknown["values"] = json::object();
    unknown["reads"] = {{"16", 153}};
    std::string third = service->add_monitor(unknown);
    ASSERT_TRUE(eventually([&] { return sliders().size() == 3; }));
    EXPECT_TRUE(slider_at(third, 153.0 / 255));
    auto reads = calls_of(service->record(), "GetVcp", third);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0]["flags"], 1);
    EXPECT_EQ(reads[1]["flags"], 0);
    service->remove_monitor(third);
    // One that does not answer now stays, but cannot be moved.
    service->set_online(kStudio, false);
    ASSERT_TRUE(eventually([&] { return slider(kStudio)["reactive"] == false; }));
    service->set_online(kStudio, true);
    ASSERT_TRUE(eventually([&] { return slider(kStudio)["reactive"] == true; }));
    EXPECT_TRUE(calls_of(service->record(), "GetVcp", kStudio).empty()) << "a value was read again";
}

// A drag with the Shell's own pointer: every value goes out as it moves,
// queued, never the same twice in a row, one call on the way at a time;
// the service's coalescing decides what lands, and the slider stays where
// the hand left it.
TEST_F(GnomeExtension, DraggingTheSliderWritesThroughTheServicesCoalescedPath) {
    gnome.eval("vcpbTest.openMenu()");
    poll(nullptr, 0, 800);
    constexpr int kMotions = 60;
    gnome.eval("vcpbTest.drag('" + kStudio + "', 0.2, 0.8, " + std::to_string(kMotions) + ", 10)");
    // Sent, and the release taken by the slider.
    ASSERT_TRUE(
        eventually([&] { return gnome.eval("vcpbTest.dragDone") == "true" && slider(kStudio)["dragging"] == false; }));
    int target = slider(kStudio)["target"];
    EXPECT_GE(target, 75);
    EXPECT_LE(target, 85);
    ASSERT_TRUE(eventually([&] {
        auto landed = landed_of(service->record(), kStudio);
        return !landed.empty() && landed.back() == target;
    })) << "at "
        << target << ": " << service->record().dump();
    json record = service->record();
    auto writes = calls_of(record, "SetVcp", kStudio);
    ASSERT_GE(writes.size(), 10u);
    EXPECT_LE(writes.size(), static_cast<std::size_t>(kMotions + 1));
    int previous = -1;
    for (auto &w : writes) {
        EXPECT_EQ(w["code"], kBrightness);
        EXPECT_EQ(w["context"], "gnome-shell");
        EXPECT_EQ(w["flags"], kQueued);
        EXPECT_GT(w["value"].get<int>(), previous) << "the same value twice, or backwards";
        EXPECT_LE(w["value"].get<int>(), 100);
        previous = w["value"];
    }
    EXPECT_EQ(writes.back()["value"], target);
    auto landed = landed_of(record, kStudio);
    EXPECT_LT(landed.size(), writes.size()) << "the service coalesced nothing";
    EXPECT_TRUE(calls_of(record, "GetVcp", kStudio).empty()) << "a value was read while dragging";
    EXPECT_TRUE(calls_of(record, "SetVcp", kOffice).empty());
    // Its own earlier values, landing after the drag, do not pull it back.
    poll(nullptr, 0, 300);
    EXPECT_EQ(slider(kStudio)["target"], target);

    // The range is the monitor's as the service last said it.
    service->set_maximum(kStudio, kBrightness, 50);
    ASSERT_TRUE(slider_at(kStudio, 1.0)) << "at " << target << " of a range of 50";
    service->clear();
    EXPECT_EQ(gnome.eval("vcpbTest.setValue('" + kStudio + "', 0.5)"), "25");
    ASSERT_TRUE(eventually([&] { return landed_of(service->record(), kStudio) == std::vector<int>{25}; }));
    gnome.eval("vcpbTest.setValue('" + kStudio + "', 1.0)");
    ASSERT_TRUE(eventually([&] { return landed_of(service->record(), kStudio) == (std::vector<int>{25, 50}); }));
}

TEST_F(GnomeExtension, AValueChangedElsewhereMovesTheSlider) {
    // Another client's write, a rule's, a read that saw the monitor's own
    // buttons at work.
    set_from_another_client(kStudio, kBrightness, 25);
    EXPECT_TRUE(slider_at(kStudio, 0.25));
    service->change_value(kStudio, kBrightness, 70, "rule:evening");
    EXPECT_TRUE(slider_at(kStudio, 0.70));
    service->change_value(kOffice, kBrightness, 51, "read");
    EXPECT_TRUE(slider_at(kOffice, 51.0 / 255));
    EXPECT_TRUE(calls_of(service->record(), "SetVcp", kStudio).size() == 1) << "the slider wrote back what it heard";

    // Another client of the bus says the same things from its own name:
    // nothing moves and no monitor appears.
    sd_bus *impostor = desktop_test::connect_peer(gnome.bus_address());
    ASSERT_NE(impostor, nullptr);
    EXPECT_GE(sd_bus_emit_signal(impostor, kStudio.c_str(), "org.vcpbridge.Displays1.Monitor", "VcpChanged", "yqss",
                                 kBrightness, 5, "script", ":1.1"),
              0);
    sd_bus_message *m = nullptr;
    sd_bus_message_new_signal(impostor, &m, kStudio.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged");
    sd_bus_message_append(m, "s", "org.vcpbridge.Displays1.Monitor");
    sd_bus_message_append(m, "a{sv}", 1, "Brightness", "q", 5);
    sd_bus_message_append(m, "as", 0);
    EXPECT_GE(sd_bus_send(impostor, m, nullptr), 0);
    sd_bus_message_unref(m);
    sd_bus_message_new_signal(impostor, &m, "/org/vcpbridge/Displays1", "org.freedesktop.DBus.ObjectManager",
                              "InterfacesAdded");
    sd_bus_message_append(m, "o", "/org/vcpbridge/Displays1/monitors/mffffffffffffffff");
    sd_bus_message_append(m, "a{sa{sv}}", 1, "org.vcpbridge.Displays1.Monitor", 1, "Model", "s", "Planted");
    EXPECT_GE(sd_bus_send(impostor, m, nullptr), 0);
    sd_bus_message_unref(m);
    sd_bus_flush_close_unref(impostor);
    // Heard after the impostor's, so those have been dealt with by then.
    service->change_value(kOffice, kBrightness, 60, "read");
    EXPECT_TRUE(slider_at(kOffice, 60.0 / 255));
    EXPECT_DOUBLE_EQ(value_of(kStudio), 0.70);
    EXPECT_EQ(sliders().size(), 2u);

    // The service goes and another takes its name: its monitors, its values.
    service.reset();
    ASSERT_TRUE(eventually([&] { return sliders().empty(); }));
    json again = studio();
    again["values"]["16"] = 33;
    service = std::make_unique<DisplaysStandIn>(gnome.bus_address(), json{again});
    ASSERT_TRUE(eventually([&] { return sliders().size() == 1; }));
    EXPECT_TRUE(slider_at(kStudio, 0.33));
}

TEST_F(GnomeExtension, TheBrightnessKeysWithCtrlStepTheMonitorsWithTheShellsLevel) {
    gnome.eval("vcpbTest.press('Control_L', 'MonBrightnessUp')");
    ASSERT_TRUE(eventually([&] {
        json r = service->record();
        return landed_of(r, kStudio) == std::vector<int>{45} && landed_of(r, kOffice) == std::vector<int>{213};
    })) << service->record().dump();
    json record = service->record();
    for (auto &path : {kStudio, kOffice}) {
        auto steps = calls_of(record, "StepVcp", path);
        ASSERT_EQ(steps.size(), 1u) << path;
        EXPECT_EQ(steps[0]["value"], 5);
        EXPECT_EQ(steps[0]["context"], "gnome-shell");
        EXPECT_EQ(steps[0]["flags"], kPercent | kQueued);
    }
    EXPECT_TRUE(calls_of(record, "StepVcp", DisplaysStandIn::path_of("0123456789abcdef")).empty());
    // The level on the monitor the Shell knows by that connector; the one it
    // cannot place does not take it from there.
    ASSERT_TRUE(eventually([&] {
        json o = osd();
        return o.size() == 1 && o[0]["visible"] == true && o[0]["label"] == "Studio 27" && o[0]["level"].is_number() &&
               std::abs(o[0]["level"].get<double>() - 0.45) < 1e-9;
    })) << osd().dump();
    EXPECT_EQ(osd()[0]["icon"], "display-brightness-symbolic");
    EXPECT_TRUE(slider_at(kStudio, 0.45));

    // Two quick presses down make two steps from the pending target.
    service->clear();
    gnome.eval("vcpbTest.press('Control_L', 'MonBrightnessDown'); vcpbTest.press('Control_L', 'MonBrightnessDown')");
    ASSERT_TRUE(eventually([&] {
        return !landed_of(service->record(), kStudio).empty() && landed_of(service->record(), kStudio).back() == 35;
    }));
    EXPECT_EQ(calls_of(service->record(), "StepVcp", kStudio).size(), 2u);

    // The keys alone stay with the laptop's panel.
    service->clear();
    gnome.eval("vcpbTest.press('MonBrightnessUp')");
    poll(nullptr, 0, 300);
    EXPECT_TRUE(service->record()["calls"].empty()) << service->record().dump();

    // The settings: the focused window's monitor only, a larger step,
    // other keys; the Shell takes them at once.
    set_setting("keys-target", "focused");
    set_setting("brightness-step", "10");
    set_setting("brightness-up", "['<Alt>F9']");
    poll(nullptr, 0, 300);
    gnome.eval("vcpbTest.press('Alt_L', 'F9')");
    ASSERT_TRUE(eventually([&] { return landed_of(service->record(), kStudio) == std::vector<int>{45}; }));
    EXPECT_TRUE(calls_of(service->record(), "StepVcp", kOffice).empty());
    service->clear();
    gnome.eval("vcpbTest.press('Control_L', 'MonBrightnessUp')");
    poll(nullptr, 0, 300);
    EXPECT_TRUE(service->record()["calls"].empty()) << "the old key still steps";
}

// The Shell turns extensions off while the screen is locked and on again
// after: nothing of ours stays behind, nothing is heard while off, and all
// comes back.
TEST_F(GnomeExtension, OffAndOnAgainLeavesNothingBehind) {
    json before = json::parse(gnome.eval("vcpbTest.leftovers()"));
    EXPECT_EQ(before["items"], 2);
    EXPECT_EQ(before["keys"], (json{"brightness-up", "brightness-down"}));
    ASSERT_EQ(gnome.eval("vcpbTest.disable()"), "true");
    json after = json::parse(gnome.eval("vcpbTest.leftovers()"));
    EXPECT_EQ(after["items"], 0);
    EXPECT_EQ(after["overlay"], before["overlay"].get<int>() - 2) << "a slider's menu stayed";
    EXPECT_EQ(after["keys"], json::array());
    EXPECT_EQ(desktop_test::run({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                 "/org/vcpbridge/Focus", "--method", "org.vcpbridge.Shell.ListApplications"}),
              1);
    gnome.eval("vcpbTest.settle()");
    ASSERT_TRUE(eventually([&] { return gnome.eval("vcpbTest.settled") == "true"; }));
    gnome.eval("vcpbTest.press('Control_L', 'MonBrightnessUp')");
    service->change_value(kStudio, kBrightness, 10, "read");
    poll(nullptr, 0, 300);
    EXPECT_TRUE(service->record()["calls"].empty());

    ASSERT_EQ(gnome.eval("vcpbTest.enable()"), "true");
    ASSERT_TRUE(eventually([&] { return sliders().size() == 2; }));
    EXPECT_TRUE(slider_at(kStudio, 0.10));
    EXPECT_EQ(json::parse(gnome.eval("vcpbTest.leftovers()")), before);
    gnome.eval("vcpbTest.press('Control_L', 'MonBrightnessUp')");
    EXPECT_TRUE(eventually([&] { return landed_of(service->record(), kStudio) == (std::vector<int>{10, 15}); }));
}

// What the other faces ask of the Shell: the level (vcpctl step) and the
// applications with a window (the preferences).
TEST_F(GnomeExtension, OtherFacesShowTheShellsLevelAndListTheApplications) {
    auto show = [&](const std::string &connector, const std::string &icon, const std::string &label, double level) {
        sd_bus *peer = desktop_test::connect_peer(gnome.bus_address());
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message *reply = nullptr;
        int r = sd_bus_call_method(peer, "org.gnome.Shell", "/org/vcpbridge/Focus", "org.vcpbridge.Shell", "ShowOSD",
                                   &error, &reply, "sssd", connector.c_str(), icon.c_str(), label.c_str(), level);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(peer);
        return r;
    };
    ASSERT_GE(show("card0-Meta-0", "audio-volume-high-symbolic", "Studio 27", 0.6), 0);
    ASSERT_TRUE(eventually([&] {
        json o = osd()[0];
        return o["visible"] == true && o["label"] == "Studio 27" && o["level"].is_number() &&
               std::abs(o["level"].get<double>() - 0.6) < 1e-9;
    })) << osd().dump();
    EXPECT_EQ(osd()[0]["icon"], "audio-volume-high-symbolic");

    // Whatever another client sends: the theme's icon, a short line, no
    // level bar for a level that is none.
    gnome.eval("vcpbTest.hideOsd()");
    // Shown again while it fades out, it would go with the fading.
    ASSERT_TRUE(eventually([&] { return osd()[0]["visible"] == false; }));
    ASSERT_GE(show("", "../../../etc/passwd", std::string(5000, 'x') + "\nmore", std::nan("")), 0);
    ASSERT_TRUE(eventually([&] { return osd()[0]["visible"] == true; }));
    json o = osd()[0];
    EXPECT_EQ(o["icon"], "display-brightness-symbolic");
    EXPECT_EQ(o["label"], std::string(64, 'x'));
    EXPECT_TRUE(o["level"].is_null());

    auto racer = gnome.launch("racer.exe");
    auto painter = gnome.launch("painter");
    std::string apps =
        desktop_test::first_line_of({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                     "/org/vcpbridge/Focus", "--method", "org.vcpbridge.Shell.ListApplications"});
    EXPECT_NE(apps.find("('racer.exe', "), std::string::npos) << apps;
    EXPECT_NE(apps.find("('painter', "), std::string::npos) << apps;
}

// Our preferences, opened as the Shell's own preferences program opens
// them (gnome/prefs_driver.js), worked through one JSON line at a time.
class Preferences {
   public:
    Preferences() {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        setenv("GTK_A11Y", "none", 1);
        process_ = desktop_test::spawn({"gjs", VCPB_PREFS_DRIVER}, in[0], out[1]);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (process_ < 0) throw std::runtime_error("gjs cannot be started");
    }
    ~Preferences() {
        close(to_);
        close(from_);
        kill(process_, SIGTERM);
        waitpid(process_, nullptr, 0);
    }
    json ask(const json &request) {
        std::string line = request.dump() + "\n";
        if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("gjs");
        json answer =
            json::parse(desktop_test::read_line(from_, std::chrono::steady_clock::now() + desktop_test::kBound));
        if (answer["ok"] != true) throw std::runtime_error(answer.value("error", answer.dump()));
        return answer;
    }

   private:
    pid_t process_ = -1;
    int to_ = -1, from_ = -1;
};

std::vector<std::string> folder_listing(const std::string &folder) {
    std::vector<std::string> names;
    for (auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(GnomeExtension, ThePreferencesEditTheProfileTableThatVcpctlReads) {
    std::string folder = std::string(getenv("XDG_CONFIG_HOME")) + "/vcpbridge";
    std::string table = folder + "/profiles.json";
    fs::create_directories(folder);
    fs::copy_file(VCPB_EXAMPLE_PROFILES, table);
    auto racer = gnome.launch("racer.exe");
    auto painter = gnome.launch("painter");
    Preferences prefs;
    json state = prefs.ask({{"op", "listed"}});
    EXPECT_EQ(state["page"], "vcpbridge-rules");
    EXPECT_EQ(state["problem"], nullptr);
    EXPECT_EQ(state["rules"], json::parse(R"([["racer.exe", "Mode 3"], ["player.exe", "Mode 2"],
                                               ["notes.exe", "The default mode"]])"));
    EXPECT_EQ(state["default"], "Mode 1");
    // Named as the Shell names them, by the file name of the executable
    // where it knows no other (as for these).
    EXPECT_EQ(state["applications"], (json{"racer.exe", "painter"}));
    // The modes the service's monitors list.
    EXPECT_TRUE(eventually([&] {
        return prefs.ask({{"op", "state"}})["modes"] ==
               (json{"The default mode", "Mode 0", "Mode 1", "Mode 2", "Mode 3"});
    })) << prefs.ask({{"op", "state"}}).dump();

    // A running application, then a named one whose rule there is (the
    // watcher ignores case), a removal, the mode of all others.
    prefs.ask({{"op", "pick"}, {"application", "painter"}, {"mode", "Mode 3"}});
    state = prefs.ask({{"op", "add"}});
    EXPECT_EQ(state["rules"].size(), 4u);
    EXPECT_EQ(state["rules"][3], json::parse(R"(["painter", "Mode 3"])"));
    prefs.ask({{"op", "pick"}, {"application", "racer.exe"}, {"mode", "Mode 0"}});
    prefs.ask({{"op", "add"}});
    prefs.ask({{"op", "type"}, {"executable", "Notes.EXE"}, {"mode", "Mode 2"}});
    prefs.ask({{"op", "add"}});
    prefs.ask({{"op", "remove"}, {"executable", "player.exe"}});
    state = prefs.ask({{"op", "default"}, {"mode", "Left as it is"}});
    EXPECT_EQ(state["toasts"], json::array());
    std::string written = text_of(table);
    EXPECT_EQ(written,
              "{\n"
              "  \"profiles\": [\n"
              "    {\"executable\": \"racer.exe\", \"mode\": 0},\n"
              "    {\"executable\": \"Notes.EXE\", \"mode\": 2},\n"
              "    {\"executable\": \"painter\", \"mode\": 3}\n"
              "  ]\n"
              "}\n");
    struct stat st {};
    ASSERT_EQ(stat(table.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(folder_listing(folder), std::vector<std::string>{"profiles.json"}) << "a temporary file was left";
    // What vcpctl reads, as it reads it.
    std::string out =
        desktop_test::first_line_of({"env", "VCPB_PLATFORM=simulated", VCPCTL_BINARY, "watch", "--profiles", table});
    EXPECT_EQ(out, "watching \\\\.\\DISPLAY1: 3 profile(s), default display mode 0");

    // What the watcher could never match is refused, and nothing written.
    prefs.ask({{"op", "type"}, {"executable", "../bin/sh"}, {"mode", "Mode 1"}});
    state = prefs.ask({{"op", "add"}});
    ASSERT_EQ(state["toasts"].size(), 1u);
    EXPECT_THAT(state["toasts"][0].get<std::string>(), testing::HasSubstr("is a path"));
    EXPECT_EQ(text_of(table), written);

    // The file is read afresh for every change: an edit made meanwhile by
    // hand stays; one vcpctl would refuse is never written over.
    std::ofstream(table) << "{\"profiles\": [{\"executable\": \"editor\", \"mode\": 4}], \"colour\": 1}\n";
    std::string broken = text_of(table);
    prefs.ask({{"op", "pick"}, {"application", "painter"}, {"mode", "Mode 1"}});
    state = prefs.ask({{"op", "add"}});
    EXPECT_THAT(state["problem"].get<std::string>(), testing::HasSubstr("unknown key \"colour\""));
    EXPECT_EQ(state["editable"], false);
    EXPECT_EQ(text_of(table), broken);
    gnome.eval("vcpbTest.tidy()");
    poll(nullptr, 0, 800);  // the overview's closing
    gnome.screenshot(artifact("gnome-preferences-unreadable.png"));

    // A link where the table is: the table replaces the link, and what it
    // pointed at is left as it was.
    std::string elsewhere = folder + "/../elsewhere.json";
    std::ofstream(elsewhere) << "{\"profiles\": []}";
    fs::remove(table);
    fs::create_symlink(elsewhere, table);
    prefs.ask({{"op", "type"}, {"executable", "editor"}, {"mode", "Mode 3"}});
    state = prefs.ask({{"op", "add"}});
    EXPECT_EQ(state["problem"], nullptr);
    EXPECT_EQ(state["rules"], json::parse(R"([["editor", "Mode 3"]])"));
    EXPECT_FALSE(fs::is_symlink(table));
    EXPECT_EQ(text_of(elsewhere), "{\"profiles\": []}");
    poll(nullptr, 0, 500);  // the window's next frame
    gnome.screenshot(artifact("gnome-preferences.png"));

    // The keys' settings, which the Shell reads.
    prefs.ask({{"op", "keys"}, {"target", "The one under the pointer"}, {"step", 12}});
    std::string schemas = gnome.data_home() + "/gnome-shell/extensions/focus@vcpbridge/schemas";
    auto setting = [&](const char *key) {
        return desktop_test::first_line_of(
            {"gsettings", "--schemadir", schemas, "get", "org.gnome.shell.extensions.vcpbridge", key});
    };
    EXPECT_TRUE(eventually([&] { return setting("keys-target") == "'pointer'"; }));
    EXPECT_TRUE(eventually([&] { return setting("brightness-step") == "12"; }));
}

}  // namespace
