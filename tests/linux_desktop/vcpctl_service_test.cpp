// vcpctl as a client of the session service, end to end on a private
// session bus beside the emulated monitors: the one-shot commands through
// the service and with --direct, the fallback when no service runs and the
// failure when one hangs, steps queued with the service, the on-screen
// level, and status lines for bars.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "bus_peer.h"
#include "service_clients.h"
#include "start_desktop.h"
#include "sway_session.h"
#include "vcpctl_child.h"
#include "x_session.h"

namespace {

using desktop_test::Json;
using desktop_test::ServiceClients;
using testing::HasSubstr;
using testing::StartsWith;

class VcpctlThroughTheService : public ServiceClients {};

// A VcpChanged(0x10, value) in the service's name, sent by `from` straight
// to every connection of the process; how many got it.
int send_to_process(sd_bus *from, pid_t process, const char *path, uint16_t value) {
    char **names = nullptr;
    if (sd_bus_list_names(from, &names, nullptr) < 0) return 0;
    int sent = 0;
    for (char **n = names; n && *n; ++n) {
        sd_bus_creds *creds = nullptr;
        pid_t owner = 0;
        if ((*n)[0] == ':' && sd_bus_get_name_creds(from, *n, SD_BUS_CREDS_PID, &creds) >= 0 &&
            sd_bus_creds_get_pid(creds, &owner) >= 0 && owner == process) {
            sd_bus_message *m = nullptr;
            sd_bus_message_new_signal(from, &m, path, "org.vcpbridge.Displays1.Monitor", "VcpChanged");
            sd_bus_message_set_destination(m, *n);
            sd_bus_message_append(m, "yqss", uint8_t{0x10}, value, "impostor", "");
            if (sd_bus_send(from, m, nullptr) >= 0) ++sent;
            sd_bus_message_unref(m);
        }
        sd_bus_creds_unref(creds);
        free(*n);
    }
    free(names);
    return sent;
}

// Each command's answer tells where it came from: the stand-in says 40, the
// monitor 80; and the monitor counts what reached it.
TEST_F(VcpctlThroughTheService, OneShotCommandsAskTheServiceAndDirectAsksTheMonitor) {
    auto service = stand_in();
    struct Case {
        std::vector<std::string> args;
        std::string output;
        bool reaches_monitor;
    } cases[] = {
        {{"get", "brightness"}, "brightness = 40 (minimum 0, maximum 100)\n", false},
        {{"--direct", "get", "brightness"}, "brightness = 80 (minimum 0, maximum 100)\n", true},
        {{"vcp", "get", "0x12"}, "VCP 0x12 (Contrast) = 45 (maximum 100)\n", false},
        {{"get", "brightness", "-d", "card0-HDMI-A-1"}, "brightness = 70 (minimum 0, maximum 100)\n", false},
        {{"caps"}, "model: STANDIN\n", false},
        {{"--direct", "caps"}, "model: EMU1\n", true},
    };
    for (auto &c : cases) {
        unsigned before = exchanges();
        auto r = vcpctl(c.args);
        EXPECT_EQ(r.status, 0) << c.args.back() << ": " << r.err;
        EXPECT_THAT(r.out, StartsWith(c.output)) << c.args.back();
        EXPECT_EQ(exchanges() > before, c.reaches_monitor) << testing::PrintToString(c.args);
    }
    // -d all: every monitor of the service, labelled as for_each_monitor does.
    auto all = vcpctl({"--json", "get", "brightness", "-d", "all"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out,
              R"({"display":"card0-DP-1","physical":0,"feature":"brightness","minimum":0,"current":40,"maximum":100})"
              "\n"
              R"({"display":"card0-HDMI-A-1","physical":0,"feature":"brightness","minimum":0,"current":70,"maximum":100})"
              "\n");
}

// A relative set is a step the service queues (it answers once it has taken
// it); an absolute one waits for its landing; --force and --verify say so
// in the flags and in a read back.
TEST_F(VcpctlThroughTheService, WritesCarryTheirFlagsAndContext) {
    auto service = stand_in();
    auto step = vcpctl({"set", "brightness", "+5"});
    EXPECT_EQ(step.status, 0) << step.err;
    EXPECT_EQ(step.out, "brightness set to 45 (queued by the session service)\n");
    auto absolute = vcpctl({"vcp", "set", "0x10", "30", "--force", "--verify"});
    EXPECT_EQ(absolute.status, 0) << absolute.err;
    EXPECT_EQ(absolute.out, "VCP 0x10 (Luminance) set to 30; read back: the same\n");
    auto steps = service->calls("StepVcp");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0]["args"], Json::parse(R"([16, 5, "vcpctl set", 8])"));
    auto sets = service->calls("SetVcp");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["args"], Json::parse(R"([16, 30, "vcpctl set", 2])"));
    EXPECT_EQ(service->calls("GetVcp").back()["args"], Json::parse("[16, 0]")) << "--verify reads the monitor";
    EXPECT_EQ(exchanges(), 0u);
}

// The service's errors keep vcpctl's exit statuses.
TEST_F(VcpctlThroughTheService, ErrorsOfTheServiceKeepTheExitStatuses) {
    Json config = monitors_config();
    config["monitors"][1]["fail"] = "Failed";
    auto service = stand_in(config);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"get", "brightness", "-d", "card0-DP-9"}, 3, "no monitor is"},
        {{"set", "brightness", "300"}, 2, "above the maximum"},
        {{"vcp", "get", "0x14"}, 2, "not listed"},
        {{"get", "brightness", "-d", "card0-HDMI-A-1"}, 1, "did not answer"},
    };
    for (auto &c : cases) {
        auto r = vcpctl(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    // With -d all, the monitor that fails is named and the other answers.
    auto all = vcpctl({"get", "brightness", "-d", "all"});
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.out, "card0-DP-1: brightness = 40 (minimum 0, maximum 100)\n");
    EXPECT_THAT(all.err, HasSubstr("card0-HDMI-A-1: "));
    EXPECT_EQ(exchanges(), 0u);
}

// No service: the monitor itself, as before; and without any session bus.
// A service that owns its name and does not answer: a clear failure, in
// bounded time, never a second way to the monitor.
TEST_F(VcpctlThroughTheService, WithoutAServiceCommandsGoDirectAndAHungServiceFailsClearly) {
    auto none = vcpctl({"get", "brightness"});
    EXPECT_EQ(none.out, "brightness = 80 (minimum 0, maximum 100)\n") << none.err;
    vcpb::emulator::RunOptions no_bus;
    no_bus.unset = {"DBUS_SESSION_BUS_ADDRESS"};
    auto without_bus = vcpctl({"get", "brightness"}, no_bus);
    EXPECT_EQ(without_bus.out, "brightness = 80 (minimum 0, maximum 100)\n") << without_bus.err;

    Json config = monitors_config();
    config["hang"] = true;
    auto service = stand_in(config);
    unsigned before = exchanges();
    auto hung = vcpctl({"get", "brightness"});
    EXPECT_EQ(hung.status, 1);
    EXPECT_THAT(hung.err, HasSubstr("did not answer in time; vcpctl --direct bypasses it"));
    EXPECT_LT(hung.elapsed, std::chrono::seconds(5));
    EXPECT_EQ(exchanges(), before);
}

// The bus may start the service for a key's step (D-Bus activation);
// never for a one-shot command, which then goes to the monitor itself.
TEST_F(VcpctlThroughTheService, AStepStartsTheServiceByActivationAndAOneShotCommandNever) {
    std::string config = scratch.path() + "/activated.json", log = scratch.path() + "/activated.jsonl";
    std::ofstream(config) << monitors_config().dump();
    std::string file = scratch.path() + "/org.vcpbridge.Displays1.service";
    std::ofstream(file) << "[D-BUS Service]\nName=org.vcpbridge.Displays1\nExec=/usr/bin/python3 "
                        << VCPB_STANDIN_SERVICE << " " << config << " " << log << "\n";
    desktop_test::PrivateBus activating("session", {file});
    setenv("DBUS_SESSION_BUS_ADDRESS", activating.address().c_str(), 1);
    auto get = vcpctl({"get", "brightness"});
    EXPECT_EQ(get.out, "brightness = 80 (minimum 0, maximum 100)\n") << get.err;
    EXPECT_FALSE(std::ifstream(log).good()) << "started for a get";
    auto step = vcpctl({"step", "+5", "-t", "card0-DP-1", "--no-osd"});
    EXPECT_EQ(step.status, 0) << step.err;
    EXPECT_EQ(step.out, "card0-DP-1: brightness 45 of 100 (queued by the session service)\n");
    std::ifstream in(log);
    std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(logged, HasSubstr(R"("member": "StepVcp")"));
}

// step: queued with the service for every monitor, a percent of the range
// as the service's flag, a selector's one monitor.
TEST_F(VcpctlThroughTheService, StepsAreQueuedWithTheService) {
    auto service = stand_in();
    auto all = vcpctl({"step", "+5", "--no-osd"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out,
              "card0-DP-1: brightness 45 of 100 (queued by the session service)\n"
              "card0-HDMI-A-1: brightness 75 of 100 (queued by the session service)\n");
    auto percent = vcpctl({"--json", "step", "contrast", "-10%", "-t", "card0-DP-1", "--no-osd"});
    EXPECT_EQ(percent.status, 0) << percent.err;
    EXPECT_THAT(percent.out, HasSubstr(R"("feature":"contrast","vcp_code":"0x12","value":35,"maximum":100,"percent":35,"queued":true})"));
    auto steps = service->calls("StepVcp");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0]["args"], Json::parse(R"([16, 5, "vcpctl step", 8])"));
    EXPECT_EQ(steps[2]["args"], Json::parse(R"([18, -10, "vcpctl step", 12])"));
    EXPECT_EQ(exchanges(), 0u);

    // Refused before anything is asked.
    for (auto args : std::vector<std::vector<std::string>>{
             {"step", "5"}, {"step", "input-select", "+1"}, {"step", "+101%"}, {"step", "+1", "-t", "bus:x"}}) {
        auto r = vcpctl(args);
        EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
    }
    EXPECT_EQ(service->calls("StepVcp").size(), 3u);
}

// The level on screen: the desktop's own where it has one, else a
// notification that replaces the one before.
TEST_F(VcpctlThroughTheService, TheLevelGoesToTheDesktopsOwnOsdElseToANotificationThatReplacesItself) {
    Json config = monitors_config();
    config["osd"] = {"notifications"};
    {
        auto service = stand_in(config);
        EXPECT_EQ(vcpctl({"step", "+5", "-t", "card0-DP-1"}).status, 0);
        EXPECT_EQ(vcpctl({"step", "+5", "-t", "card0-DP-1"}).status, 0);
        auto shown = service->calls("Notify");
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0]["args"], Json::parse(R"(["vcpctl", 0, "display-brightness-symbolic", "Brightness 45%",
                                                     "EMU DP-1", 45])"));
        EXPECT_EQ(shown[1]["args"][1], 8) << "the second replaces the first";
        struct stat st;
        ASSERT_EQ(stat((runtime + "/vcpbridge/osd-notification").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    config["osd"] = {"notifications", "kde"};
    {
        auto service = stand_in(config);
        EXPECT_EQ(vcpctl({"step", "-5", "-t", "card0-DP-1"}).status, 0);
        EXPECT_EQ(service->calls("brightnessChanged").at(0)["args"], Json::parse("[35]"));
        EXPECT_TRUE(service->calls("Notify").empty()) << "the desktop's own level, alone";
    }
    config["osd"] = {"notifications", "gnome"};
    {
        auto service = stand_in(config);
        EXPECT_EQ(vcpctl({"step", "+10", "-t", "card0-DP-1"}).status, 0);
        EXPECT_EQ(service->calls("ShowOSD").at(0)["args"],
                  Json::parse(R"(["card0-DP-1", "display-brightness-symbolic", "EMU DP-1", 0.5])"));
        EXPECT_EQ(vcpctl({"step", "+10", "--no-osd"}).status, 0);
        EXPECT_EQ(service->calls("ShowOSD").size(), 1u);
    }
    // swayosd where its server runs: its client, found on PATH.
    config["osd"] = {"notifications", "swayosd"};
    {
        auto service = stand_in(config);
        std::string bin = scratch.path() + "/bin", args = scratch.path() + "/swayosd-args";
        mkdir(bin.c_str(), 0755);
        std::ofstream(bin + "/swayosd-client") << "#!/bin/sh\necho \"$@\" > " << args << "\n";
        chmod((bin + "/swayosd-client").c_str(), 0755);
        vcpb::emulator::RunOptions path;
        path.set = {"PATH=" + bin + ":" + getenv("PATH")};
        EXPECT_EQ(vcpctl({"step", "-20", "-t", "card0-DP-1"}, path).status, 0);
        std::string line;
        for (int i = 0; i < 100 && line.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::ifstream in(args);
            std::getline(in, line);
        }
        EXPECT_EQ(line, "--custom-progress 0.20 --custom-icon display-brightness-symbolic");
        EXPECT_TRUE(service->calls("Notify").empty());
    }
}

// status: a line per monitor; --follow a line per change, through a
// replug, in the forms the bars read.
TEST_F(VcpctlThroughTheService, StatusFollowsValuesAndReplugs) {
    auto service = stand_in();
    auto once = vcpctl({"status"});
    EXPECT_EQ(once.status, 0) << once.err;
    EXPECT_EQ(once.out, "EMU DP-1 brightness 40%\nEMU HDMI-A-1 brightness 70%\n");

    desktop_test::Watch bar({"--json", "status", "--follow", "-d", "card0-DP-1"});
    ASSERT_TRUE(bar.wait_for_next(R"({"text":"40%","tooltip":"EMU DP-1 (card0-DP-1): brightness 40 of 100",)"
                                  R"("class":"known","percentage":40,"event":"start")"))
        << bar.output();
    EXPECT_EQ(vcpctl({"step", "+5", "--no-osd"}).status, 0);
    ASSERT_TRUE(bar.wait_for_next(R"("percentage":45,"event":"value")")) << bar.output();
    const std::string dp = "objpath:/org/vcpbridge/Displays1/monitors/m00000000000000d1";
    auto test_call = [&](const std::string &member, std::vector<std::string> args) {
        std::vector<std::string> argv{"dbus-send", "--session", "--print-reply", "--dest=org.vcpbridge.Displays1",
                                      "/org/vcpbridge/Displays1", "org.vcpbridge.Test." + member};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(desktop_test::run(argv), 0) << member;
    };
    test_call("Unplug", {dp});
    ASSERT_TRUE(bar.wait_for_next(R"({"text":"","tooltip":"EMU DP-1 (card0-DP-1): brightness gone","class":"removed")"))
        << bar.output();
    test_call("Plug", {dp});
    ASSERT_TRUE(bar.wait_for_next(R"("percentage":40,"event":"added")")) << bar.output();
    test_call("Change", {dp, "byte:16", "uint16:20", "string:rule:evening"});
    ASSERT_TRUE(bar.wait_for_next(R"("percentage":20,"event":"rule")")) << bar.output();
    // The other monitor's change is not this bar's.
    test_call("Change", {"objpath:/org/vcpbridge/Displays1/monitors/m00000000000000d2", "byte:16", "uint16:1",
                         "string:read"});
    // A look-alike VcpChanged from another client, sent straight to the bar.
    sd_bus *impostor = desktop_test::connect_peer(bus.address());
    ASSERT_NE(impostor, nullptr);
    EXPECT_EQ(send_to_process(impostor, bar.pid(), "/org/vcpbridge/Displays1/monitors/m00000000000000d1", 99), 1);
    sd_bus_flush_close_unref(impostor);
    test_call("Change", {dp, "byte:16", "uint16:21", "string:read"});
    ASSERT_TRUE(bar.wait_for_next(R"("percentage":21,"event":"value")")) << bar.output();
    EXPECT_EQ(bar.output().find("\"percentage\":1,"), std::string::npos) << bar.output();
    EXPECT_EQ(bar.output().find("\"percentage\":99,"), std::string::npos) << bar.output();
    EXPECT_EQ(exchanges(), 0u);

    // The service gone and back: the bar says so and takes its state anew.
    service.reset();
    ASSERT_TRUE(bar.wait_for_next(R"("event":"service-gone")")) << bar.output();
    service = stand_in();
    ASSERT_TRUE(bar.wait_for_next(R"("percentage":40,"event":"service-back")")) << bar.output();
}

}  // namespace

namespace {

// The monitors a desktop names for focused and pointer, told by sway's IPC
// and by an X server's RandR, found by vcpctl here when the service does
// not say (the stand-in's MonitorAt knows nothing).
class StepOnADesktop : public ServiceClients {
   protected:
    // The stand-in's monitors as these connectors, each with brightness 50.
    Json monitors_of(const std::vector<std::string> &devices) {
        Json config{{"monitors", Json::array()}};
        int n = 0;
        for (auto &device : devices)
            config["monitors"].push_back({{"id", "m00000000000000e" + std::to_string(++n)},
                                          {"DeviceName", device},
                                          {"values", {{"16", {50, 100}}}}});
        return config;
    }
    std::string stepped(const desktop_test::StandInService &service) {
        auto steps = service.calls("StepVcp");
        return steps.empty() ? std::string() : steps.back()["path"].get<std::string>();
    }
};

TEST_F(StepOnADesktop, FocusedOnSwayIsTheOutputSwayHasFocused) {
    desktop_test::SwaySession sway;
    START_DESKTOP(sway);
    bed.add_connector(0, "HEADLESS-1");
    bed.add_connector(0, "HEADLESS-2");
    ASSERT_EQ(sway.command("create_output"), 0);
    auto service = stand_in(monitors_of({"card0-HEADLESS-1", "card0-HEADLESS-2"}));
    for (auto [output, path] : {std::pair{"HEADLESS-2", "e2"}, std::pair{"HEADLESS-1", "e1"}}) {
        ASSERT_EQ(sway.command(std::string("focus output ") + output), 0);
        auto r = vcpctl({"step", "+5", "-t", "focused", "--no-osd"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(stepped(*service), std::string("/org/vcpbridge/Displays1/monitors/m00000000000000") + path)
            << output;
    }
    // The recipe of the docs, as sway takes it.
    EXPECT_EQ(sway.command("bindsym Ctrl+XF86MonBrightnessUp exec vcpctl step -t focused +5"), 0);
    // sway does not tell where the pointer is: said, nothing written.
    auto pointer = vcpctl({"step", "+5", "-t", "pointer", "--no-osd"});
    EXPECT_EQ(pointer.status, 1);
    EXPECT_THAT(pointer.err, HasSubstr("sway does not tell where the pointer is"));
    EXPECT_EQ(service->calls("StepVcp").size(), 2u);
}

// Xvfb's one output ("screen") carries the EDID of the HDMI monitor, as a
// real driver's outputs carry their monitors': that, not the name, finds it.
TEST_F(StepOnADesktop, PointerOnX11IsTheRandrOutputUnderThePointerByItsEdid) {
    desktop_test::XSession x;
    START_DESKTOP(x);
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto *resources = xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root),
                                                                   nullptr);
    ASSERT_NE(resources, nullptr);
    ASSERT_GE(xcb_randr_get_screen_resources_current_outputs_length(resources), 1);
    xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
    free(resources);
    auto *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 4, "EDID"), nullptr);
    const auto &edid = hdmi.monitor->edid;
    ASSERT_EQ(xcb_request_check(c, xcb_randr_change_output_property_checked(
                                       c, output, atom->atom, XCB_ATOM_INTEGER, 8, XCB_PROP_MODE_REPLACE,
                                       static_cast<uint32_t>(edid.size()), edid.data())),
              nullptr);
    free(atom);
    xcb_disconnect(c);

    auto service = stand_in(monitors_of({"card0-DP-1", "card0-HDMI-A-1"}));
    ASSERT_EQ(desktop_test::run({"xdotool", "mousemove", "20", "20"}), 0);
    auto r = vcpctl({"step", "+5", "-t", "pointer", "--no-osd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stepped(*service), "/org/vcpbridge/Displays1/monitors/m00000000000000e2");
    EXPECT_EQ(service->calls("FindMonitor").back()["args"], Json::parse(R"(["card0-HDMI-A-1"])"));
    // The active window's output, the same way.
    auto app = x.launch("editor");
    x.activate(app.window);
    auto focused = vcpctl({"step", "-5", "-t", "focused", "--no-osd"});
    EXPECT_EQ(focused.status, 0) << focused.err;
    EXPECT_EQ(service->calls("StepVcp").size(), 2u);
    EXPECT_EQ(stepped(*service), "/org/vcpbridge/Displays1/monitors/m00000000000000e2");
}

}  // namespace
