// vcpctl end to end on the emulated machine: the real binary, as a child of
// this process, on the machine's sysfs and buses, with the emulated monitors
// answering (and keeping the time) in this process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.h"
#include "testbed.h"
#include "vcpctl_run.h"

namespace emu = vcpb::emulator;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

using emu::lines;
using emu::vcpctl;

std::string hex_byte(unsigned b) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", b & 0xFFu);
    return text;
}

class Vcpctl : public testing::Test {
   protected:
    void TearDown() override { EXPECT_THAT(bed.violations(), IsEmpty()); }
    emu::Testbed bed;
};

// Two cards, two monitors on two buses, and an internal panel without DDC.
class TwoMonitors : public Vcpctl {
   protected:
    void SetUp() override {
        bed.add_card();
        bed.add_card();
        emu::Testbed::ConnectorOptions panel;
        panel.attach = emu::Attach::none;
        bed.add_connector(0, "eDP-1", panel);
        left = bed.add_connector(0, "DP-1");
        right = bed.add_connector(1, "HDMI-A-1");
        for (auto *d : {&left, &right}) {
            d->monitor->vcp[0x10] = {static_cast<uint16_t>(d->bus * 10), 100};
            d->monitor->vcp[0x12] = {50, 100};
            d->monitor->vcp[0xE0] = {0, 3};
        }
    }
    emu::Display left, right;
};

}  // namespace

TEST_F(TwoMonitors, DisplaysListsTheConnectedConnectors) {
    auto r = vcpctl({"displays"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each monitor's identity lines (indented further) come from its EDID;
    // the next test reads one.
    std::vector<std::string> connectors;
    for (auto &line : lines(r.out))
        if (line.rfind("    ", 0) != 0) connectors.push_back(line);
    EXPECT_THAT(connectors, ElementsAre("card0-DP-1  (primary)", "  physical 0: EMU DP-1", "card0-eDP-1",
                                        "  physical 0: EMU eDP-1", "card1-HDMI-A-1", "  physical 0: EMU HDMI-A-1"));
    EXPECT_EQ(bed.requests(), 0u);
}

TEST_F(TwoMonitors, SetThenGetOnEachMonitorKeepsTheWaitAcrossProcesses) {
    auto set = vcpctl({"set", "brightness", "33", "-d", "card1-HDMI-A-1"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "brightness set to 33\n");
    // The next process comes at once; the hold file makes it wait out the
    // 50 ms the display needs after a set.
    auto get = vcpctl({"get", "brightness", "-d", "card1-HDMI-A-1"});
    EXPECT_EQ(get.out, "brightness = 33 (minimum 0, maximum 100)\n") << get.err;
    auto other = vcpctl({"get", "brightness"});
    EXPECT_EQ(other.out, "brightness = " + std::to_string(left.bus * 10) + " (minimum 0, maximum 100)\n");

    auto vset = vcpctl({"vcp", "set", "0xE0", "2", "-d", "card1-HDMI-A-1"});
    EXPECT_EQ(vset.status, 0) << vset.err;
    auto vget = vcpctl({"--json", "vcp", "get", "0xE0", "-d", "card1-HDMI-A-1"});
    EXPECT_EQ(vget.out,
              "{\"display\":\"card1-HDMI-A-1\",\"physical\":0,\"vcp_code\":\"0xE0\",\"name\":\"manufacturer specific; "
              "the maker's Display Mode\",\"minimum\":0,\"current\":2,\"maximum\":3}\n");
    EXPECT_THAT(right.monitor->snapshot().set_log,
                ElementsAre(std::pair<uint8_t, uint16_t>{0x10, 33}, std::pair<uint8_t, uint16_t>{0xE0, 2}));
    EXPECT_EQ(left.monitor->snapshot().sets, 0u);
    EXPECT_EQ(left.monitor->snapshot().gets, 1u);
}

// Without a runtime folder (a session without logind), another user made
// the user's folder of hold files in /tmp first, open to all: it is refused
// and the hold kept in the user's cache instead, which each process says
// once (and the doctor too), so a get right after a set in the next process
// still waits out the 50 ms after it (the monitor counts a command sooner
// as a violation), and nothing is written into their folder.
TEST_F(Vcpctl, AHoldFolderAnotherUserMadeFirstIsRefusedAndTheWaitStillBindsTheNextProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to stage";
    namespace fs = std::filesystem;
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->vcp[0x10] = {50, 100};
    bed.open_to_all();
    // A user of the test's own, who has nothing on this machine yet.
    const unsigned user = 100000 + static_cast<unsigned>(getpid());
    const std::string theirs = "/tmp/vcpbridge-" + std::to_string(user);
    fs::remove_all(theirs);
    ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    chmod(theirs.c_str(), 0777);
    char home_name[] = "/tmp/vcpb-home-XXXXXX";
    ASSERT_TRUE(mkdtemp(home_name));
    const std::string home = home_name;
    ASSERT_EQ(chown(home.c_str(), user, user), 0);

    emu::RunOptions options;
    options.as_user = user;
    options.unset = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"};
    options.set = {"HOME=" + home};
    const std::string note = "vcpctl: note: the hold after a write is not kept where it belongs (" + theirs +
                             " belongs to uid 65534";
    for (unsigned i = 0; i < 8; ++i) {
        std::string value = std::to_string(30 + i);
        auto set = vcpctl({"set", "brightness", value}, options);
        EXPECT_EQ(set.status, 0) << set.err;
        auto get = vcpctl({"get", "brightness"}, options);
        EXPECT_EQ(get.out, "brightness = " + value + " (minimum 0, maximum 100)\n") << get.err;
        for (auto *r : {&set, &get}) {
            EXPECT_THAT(r->err, HasSubstr(note)) << r->err;
            EXPECT_EQ(r->err.find("vcpctl: note"), r->err.rfind("vcpctl: note")) << "said once: " << r->err;
        }
    }
    EXPECT_EQ(d.monitor->snapshot().sets, 8u);
    EXPECT_TRUE(fs::is_empty(theirs)) << "a hold file in the other user's folder";
    bool kept = false;
    for (auto &entry : fs::directory_iterator(home + "/.cache/vcpbridge"))
        kept |= entry.path().filename().string().rfind("hold-", 0) == 0 &&
                fs::exists(entry.path() / ("i2c-" + std::to_string(d.bus)));
    EXPECT_TRUE(kept) << "no hold file in the user's cache";
    auto doctor = vcpctl({"doctor"}, options);
    EXPECT_THAT(doctor.out, HasSubstr("hold files: problem: the hold after a write is not kept where it belongs (" +
                                      theirs + " belongs to uid 65534); it is kept in " + home)) << doctor.out;
    fs::remove_all(theirs);
    fs::remove_all(home);
}

TEST_F(TwoMonitors, AConnectorWithoutDdcFailsCleanly) {
    auto r = vcpctl({"get", "contrast", "-d", "card0-eDP-1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("reading contrast from card0-eDP-1 failed"));
    EXPECT_EQ(r.out, "");
}

TEST_F(Vcpctl, CapsAndMakerReadTheDisplaysOwnData) {
    bed.add_card();
    emu::Testbed::ConnectorOptions maker;
    maker.edid = emu::make_edid("OVX", 0x00A1, 7, "OVX P1");
    auto d = bed.add_connector(0, "HDMI-A-1", maker);
    d.monitor->capabilities = "(prot(monitor)type(lcd)vcp(10 12 E0(00 01 02))mccs_ver(2.2))";
    auto caps = vcpctl({"caps"});
    EXPECT_EQ(caps.status, 0) << caps.err;
    EXPECT_THAT(lines(caps.out), testing::Contains("  0xE0 manufacturer specific; the maker's Display Mode [RW]: 00, 01, 02"));
    EXPECT_EQ(lines(caps.out).back(), "display mode (VCP 0xE0), the library's own check (Projector_Get_VCP_Support_List): yes");
    // One read for the library's check and the tool's report: two
    // fragments and the empty one.
    EXPECT_EQ(d.monitor->snapshot().capabilities, 3u);
    EXPECT_EQ(vcpctl({"caps", "--raw"}).out, d.monitor->capabilities + "\n");
    auto maker_check = vcpctl({"maker"});
    EXPECT_EQ(maker_check.out, "a display of the maker (OVX) is attached: yes\n") << maker_check.err;
    auto displays = vcpctl({"displays"});
    EXPECT_THAT(lines(displays.out),
                ElementsAre("card0-HDMI-A-1  (primary)", "  physical 0: OVX P1", "    maker: OVX",
                            "    product: OVX P1, product code 0x00A1", "    serial: 7", "    made: week 12 of 2024",
                            "    select with: -d ::7"));
}

// Two processes on one bus at once: each exchange holds the bus's lock, so
// the get never comes between a capabilities request and its reply; the
// emulated monitor counts a violation for any message that comes while
// another client's reply waits to be read. The caps command keeps the bus
// for longer than the lock's patience: the get waits while it sees that
// command end exchange after exchange.
TEST_F(Vcpctl, TwoProcessesOnOneBusNeverInterleaveAnExchange) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->vcp[0x10] = {45, 100};
    std::string codes;
    for (unsigned code = 0x02; code < 0xE0; ++code) codes += (codes.empty() ? "" : " ") + hex_byte(code);
    d.monitor->capabilities = "(prot(monitor)type(lcd)model(QVB27)cmds(01 02 03 0C E3 F3)vcp(" + codes + ")mccs_ver(2.2))";
    unsigned fragments = static_cast<unsigned>(d.monitor->capabilities.size() + 31) / 32 + 1;  // and the empty one
    ASSERT_GT(fragments * 50, 1000u + 100u);  // ms on the bus, at least
    emu::Run caps;
    std::thread first([&] { caps = vcpctl({"caps", "--raw"}); });
    bool started = d.monitor->wait_for([](const emu::Stats &s) { return s.capabilities >= 1; }, std::chrono::seconds(20));
    unsigned before = d.monitor->snapshot().capabilities;
    auto get = vcpctl({"get", "brightness"});
    first.join();
    ASSERT_TRUE(started);
    EXPECT_LT(before, fragments - 1);  // the get started while the caps command was reading
    EXPECT_EQ(caps.out, d.monitor->capabilities + "\n") << caps.err;
    EXPECT_EQ(get.out, "brightness = 45 (minimum 0, maximum 100)\n") << get.err;
    auto stats = d.monitor->snapshot();
    EXPECT_EQ(stats.capabilities, fragments);
    EXPECT_EQ(stats.gets, 1u);
}

// The capabilities string is remembered across processes: the next caps,
// the library's own check in it included, asks the monitor nothing, until
// --refresh asks it and replaces what is remembered.
TEST_F(Vcpctl, CapsRemembersTheStringUntilRefreshed) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    const std::string before = "(prot(monitor)type(lcd)vcp(10 12 E0(00 01 02))mccs_ver(2.2))";
    const std::string after = "(prot(monitor)type(lcd)vcp(10 12 14(05 08))mccs_ver(2.2))";
    auto fragments = [](const std::string &caps) { return static_cast<unsigned>(caps.size() + 31) / 32 + 1; };
    auto asked = [&] { return d.monitor->snapshot().capabilities; };
    d.monitor->capabilities = before;

    auto first = vcpctl({"caps"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(asked(), fragments(before));
    unsigned messages = d.monitor->snapshot().requests;
    auto second = vcpctl({"caps"});
    EXPECT_EQ(second.out, first.out) << second.err;
    EXPECT_EQ(d.monitor->snapshot().requests, messages);  // nothing at all on the bus
    EXPECT_EQ(lines(second.out).back(),
              "display mode (VCP 0xE0), the library's own check (Projector_Get_VCP_Support_List): yes");
    EXPECT_EQ(asked(), fragments(before));

    // New firmware, another string: the remembered one stands until asked anew.
    d.monitor->with_lock([&](emu::Monitor &m) { m.capabilities = after; });
    EXPECT_EQ(vcpctl({"caps", "--raw"}).out, before + "\n");
    auto refreshed = vcpctl({"caps", "--refresh"});
    EXPECT_EQ(refreshed.status, 0) << refreshed.err;
    EXPECT_EQ(lines(refreshed.out).back(),
              "display mode (VCP 0xE0), the library's own check (Projector_Get_VCP_Support_List): no");
    EXPECT_EQ(asked(), fragments(before) + fragments(after));
    EXPECT_EQ(vcpctl({"caps", "--raw"}).out, after + "\n");
    EXPECT_EQ(asked(), fragments(before) + fragments(after));

    // Off for a process: asked every time, nothing kept.
    std::filesystem::remove_all(bed.capabilities_cache());
    emu::RunOptions off;
    off.set.push_back("VCPB_CAPABILITIES_CACHE=off");
    EXPECT_EQ(vcpctl({"caps", "--raw"}, off).out, after + "\n");
    EXPECT_EQ(vcpctl({"caps", "--raw"}, off).out, after + "\n");
    EXPECT_EQ(asked(), fragments(before) + 3 * fragments(after));
    EXPECT_FALSE(std::filesystem::exists(bed.capabilities_cache()));
}

// An empty answer (a monitor not ready yet, or one that sends only its
// terminator) is not remembered: the next process asks again and gets the
// string, where a remembered empty one would hide 0xE0 until --refresh.
TEST_F(Vcpctl, AnEmptyCapabilitiesAnswerIsNotRemembered) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    const std::string later = "(prot(monitor)type(lcd)vcp(10 12 E0(00 01 02))mccs_ver(2.2))";
    for (std::string empty : {std::string(), std::string(1, '\0')}) {
        SCOPED_TRACE(empty.size());
        d.monitor->with_lock([&](emu::Monitor &m) { m.capabilities = empty; });
        EXPECT_EQ(vcpctl({"caps", "--raw"}).out, "\n");
        d.monitor->with_lock([&](emu::Monitor &m) { m.capabilities = later; });
        unsigned asked = d.monitor->snapshot().capabilities;
        auto next = vcpctl({"caps", "--raw"});
        EXPECT_EQ(next.out, later + "\n") << next.err;
        EXPECT_GT(d.monitor->snapshot().capabilities, asked);
        std::filesystem::remove_all(bed.capabilities_cache());
    }
}

// Two processes that read and remember the same monitor's string at once
// leave one whole entry, which the next process takes.
TEST_F(Vcpctl, TwoCapsAtOnceLeaveOneWholeEntry) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->capabilities = "(prot(monitor)type(lcd)model(QVB27)vcp(02 04 10 12 14(05 08 0B) 16 18 1A E0(00 01)))";
    emu::Run a, b;
    std::thread other([&] { a = vcpctl({"caps", "--raw", "--refresh"}); });
    b = vcpctl({"caps", "--raw", "--refresh"});
    other.join();
    EXPECT_EQ(a.out, d.monitor->capabilities + "\n") << a.err;
    EXPECT_EQ(b.out, d.monitor->capabilities + "\n") << b.err;
    std::vector<std::string> files;
    for (auto &e : std::filesystem::directory_iterator(bed.capabilities_cache())) files.push_back(e.path().filename());
    EXPECT_EQ(files.size(), 1u);
    unsigned asked = d.monitor->snapshot().capabilities;
    EXPECT_EQ(vcpctl({"caps", "--raw"}).out, d.monitor->capabilities + "\n");
    EXPECT_EQ(d.monitor->snapshot().capabilities, asked);
}

// A process stopped mid-exchange keeps the bus's lock: vcpctl gives up
// after the lock's patience and says so, having sent nothing.
TEST_F(Vcpctl, ABusHeldByAStoppedProcessIsReportedBusy) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->vcp[0x10] = {45, 100};
    bed.hold_bus_lock(d.bus);
    emu::RunOptions bounded;
    bounded.timeout = std::chrono::seconds(20);
    auto get = vcpctl({"get", "brightness"}, bounded);
    EXPECT_EQ(get.status, 1);
    EXPECT_THAT(get.err, HasSubstr("reading brightness from card0-DP-1 failed (the bus is busy: another process has "
                                   "held /dev/i2c-" + std::to_string(d.bus)));
    auto caps = vcpctl({"caps"}, bounded);
    EXPECT_EQ(caps.status, 1);
    EXPECT_THAT(caps.err, HasSubstr("failed (the bus is busy"));
    EXPECT_EQ(d.monitor->snapshot().requests, 0u);
}

TEST_F(Vcpctl, WithoutDrmDevicesSaysSoPlainly) {
    auto r = vcpctl({"displays"});
    EXPECT_EQ(r.status, 3);
    EXPECT_THAT(r.err, HasSubstr("no DRM device"));
    auto get = vcpctl({"get", "brightness"});
    EXPECT_EQ(get.status, 3);
    EXPECT_THAT(get.err, HasSubstr("no DRM device"));
}

// Where a newcomer without a monitor, or with the simulated world's options
// on a real run, is told how to reach the simulated world.
TEST_F(Vcpctl, NativeRunsSayHowToReachTheSimulatedWorld) {
    const std::string profiles = bed.root() + "/profiles.json";
    {
        std::ofstream(profiles) << R"({"profiles": []})";
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string words;
    } cases[] = {
        {{"displays"}, 3, "'vcpctl doctor' tells more. VCPB_PLATFORM=simulated (or --world FILE) runs the commands"},
        {{"--trace", "get", "brightness"}, 2, "add --world FILE, or set VCPB_PLATFORM=simulated for the built-in world"},
        {{"watch", "--profiles", profiles, "--script", profiles}, 2, "--script needs the simulated platform: add "
                                                                     "--world FILE, or set VCPB_PLATFORM=simulated"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = vcpctl(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(r.err, HasSubstr(c.words));
    }
    auto help = vcpctl({"--help"});
    for (const char *variable : {"VCPB_PLATFORM=simulated", "VCPB_CAPABILITIES_CACHE=off", "VCPB_DESKTOP_SOURCE=",
                                 "VCPB_DEBUG=1"})
        EXPECT_THAT(help.out, HasSubstr(variable));
}

TEST_F(Vcpctl, DoctorFindsNothingWrongOnAHealthyMachine) {
    bed.add_card();
    bed.add_connector(0, "DP-1").monitor->vcp[0x10] = {1, 100};
    // Without a system bus: wakes go unheard, which the doctor says without
    // calling it a problem.
    emu::RunOptions no_system_bus;
    no_system_bus.set.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/vcpbridge-test-system-bus");
    auto r = vcpctl({"doctor"}, no_system_bus);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("card0-DP-1: ok, DDC/CI answers on /dev/i2c-"));
    EXPECT_THAT(r.out, HasSubstr("sleep and wake: note: not heard ("));
    EXPECT_THAT(r.out, HasSubstr("no problems found"));
}

// What the doctor says of the session service's unit, from what
// systemctl --user answers (a stand-in on PATH, which answers only
// questions put to the user manager); here no session bus answers.
struct ServiceAnswers {
    const char *name;
    const char *is_enabled;  // "out|err|status"; nullptr: no systemctl on PATH
    const char *is_active;
    std::vector<std::string> said;
};

void PrintTo(const ServiceAnswers &a, std::ostream *os) { *os << a.name; }

class DoctorOnTheSessionService : public Vcpctl, public testing::WithParamInterface<ServiceAnswers> {
   protected:
    void TearDown() override {
        Vcpctl::TearDown();
        std::filesystem::remove_all(folder_);
    }
    // A folder with a systemctl that gives these answers, for PATH.
    std::string stand_in(const ServiceAnswers &a) {
        char name[] = "/tmp/vcpb-systemctl-XXXXXX";
        folder_ = ::mkdtemp(name);
        if (!a.is_enabled) return folder_;
        auto answer = [](const std::string &given) {
            auto bar = given.find('|'), last = given.rfind('|');
            return "printf '" + given.substr(0, bar) + "'; printf '" + given.substr(bar + 1, last - bar - 1) +
                   "' >&2; exit " + given.substr(last + 1) + "\n";
        };
        std::ofstream(folder_ + "/systemctl")
            << "#!/bin/sh\n"
            << "[ \"$1 $3\" = \"--user vcpctl-serve.service\" ] || { echo \"asked: $*\"; exit 9; }\n"
            << "[ \"$2\" = is-enabled ] && { " << answer(a.is_enabled) << "}\n"
            << "[ \"$2\" = is-active ] && { " << answer(a.is_active) << "}\n"
            << "exit 9\n";
        std::filesystem::permissions(folder_ + "/systemctl", std::filesystem::perms(0755));
        return folder_;
    }
    std::string folder_;
};

TEST_P(DoctorOnTheSessionService, SaysWhetherItIsEnabledAndRunning) {
    const auto &a = GetParam();
    bed.add_card();
    bed.add_connector(0, "DP-1").monitor->vcp[0x10] = {1, 100};
    emu::RunOptions options;
    options.set = {"PATH=" + stand_in(a), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vcpbridge-test-bus"};
    auto r = vcpctl({"doctor"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;  // a note, never a problem
    EXPECT_THAT(r.out, HasSubstr("session service: note: cannot tell whether org.vcpbridge.Displays1 runs: no session bus"));
    for (auto &words : a.said) EXPECT_THAT(r.out, HasSubstr(words));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DoctorOnTheSessionService,
    testing::Values(
        ServiceAnswers{"enabled_and_running", "enabled\\n||0", "active\\n||0",
                       {"vcpctl-serve.service is enabled, and active"}},
        ServiceAnswers{"failed", "enabled\\n||0", "failed\\n||3",
                       {"vcpctl-serve.service is enabled, and failed (journalctl --user -u vcpctl-serve.service says why)"}},
        ServiceAnswers{"disabled_without_a_user_manager", "disabled\\n||1",
                       "|Failed to connect to bus: No medium found\\n|1",
                       {"vcpctl-serve.service is disabled (systemctl --user enable --now vcpctl-serve.service starts it "
                        "now and at every login); cannot tell whether it runs: no user service manager answers "
                        "(Failed to connect to bus: No medium found)"}},
        ServiceAnswers{"not_installed", "|Failed to get unit file state: No such file or directory\\n|1", "|x|9",
                       {"vcpctl-serve.service is not installed (Failed to get unit file state"}},
        ServiceAnswers{"no_systemctl", nullptr, nullptr,
                       {"cannot tell whether vcpctl-serve.service is enabled or running: no systemctl here"}}));

// Each obstacle, staged on the machine, is named with its fix.
struct Obstacle {
    const char *name;
    void (*stage)(emu::Testbed &bed);
    std::vector<std::string> said;  // in the doctor's output
    bool denies_access = false;     // stage() closed a node with Testbed::deny_access()
    std::vector<std::string> unsaid = {};  // a misdiagnosis: not in the output
};

void PrintTo(const Obstacle &o, std::ostream *os) { *os << o.name; }

class DoctorObstacles : public Vcpctl, public testing::WithParamInterface<Obstacle> {};

TEST_P(DoctorObstacles, AreNamedWithTheirFix) {
    const auto &o = GetParam();
    o.stage(bed);
    if (!bed.access_denied())
        GTEST_SKIP() << "this user opens a node whatever its mode (CAP_DAC_OVERRIDE?): no permission problem can be "
                        "staged for it";
    emu::RunOptions options;
    // Root opens any node: the denied one stops only another user.
    options.as_nobody = o.denies_access && ::geteuid() == 0;
    auto r = vcpctl({"doctor"}, options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (auto &words : o.said) EXPECT_THAT(r.out, HasSubstr(words));
    for (auto &words : o.unsaid) EXPECT_THAT(r.out, Not(HasSubstr(words)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DoctorObstacles,
    testing::Values(
        Obstacle{"no_drm_device", [](emu::Testbed &) {}, {"problem: no DRM device", "fix: load the kernel driver"}},
        Obstacle{"i2c_dev_not_loaded",
                 [](emu::Testbed &bed) {
                     bed.unload_i2c_dev();
                     bed.add_card();
                     bed.add_connector(0, "DP-1");
                 },
                 {"i2c-dev: problem", "fix: sudo modprobe i2c-dev"}},
        Obstacle{"no_permission",
                 [](emu::Testbed &bed) {
                     bed.add_card();
                     bed.deny_access(bed.add_connector(0, "DP-1").bus);
                 },
                 {"card0-DP-1: problem: no permission to open /dev/i2c-", "udevadm trigger", "sudo setfacl -m u:"},
                 true},
        // Without ddc links the bus is found by the EDID each bus answers
        // with: a bus that cannot be opened is a permission problem, not a
        // missing channel.
        Obstacle{"no_permission_on_the_buses_searched_by_edid",
                 [](emu::Testbed &bed) {
                     bed.add_card("nvidia");
                     emu::Testbed::ConnectorOptions o;
                     o.attach = emu::Attach::edid_only;
                     bed.deny_access(bed.add_connector(0, "DP-1", o).bus);
                 },
                 {"card0-DP-1: problem: no permission to open /dev/i2c-", "udevadm trigger", "sudo setfacl -m u:"},
                 true,
                 {"no DDC channel", "connect the display directly"}},
        Obstacle{"internal_panel_without_ddc",
                 [](emu::Testbed &bed) {
                     bed.add_card();
                     emu::Testbed::ConnectorOptions panel;
                     panel.attach = emu::Attach::none;
                     bed.add_connector(0, "eDP-1", panel);
                 },
                 {"card0-eDP-1: problem: no DDC channel", "internal panel", "/sys/class/backlight"}},
        Obstacle{"identical_monitors_without_links",
                 [](emu::Testbed &bed) {
                     bed.add_card("nvidia");
                     emu::Testbed::ConnectorOptions same;
                     same.attach = emu::Attach::edid_only;
                     same.edid = emu::make_edid("QVB", 0x1234, 0, "SAME MODEL");
                     bed.add_connector(0, "DP-1", same);
                     bed.add_connector(0, "DP-2", same);
                 },
                 {"card0-DP-1: problem: no DDC channel", "card0-DP-2 shows the same EDID", "both answer with it",
                  "card0-DP-2: problem: no DDC channel", "card0-DP-1 shows the same EDID"}},
        Obstacle{"nothing_at_0x37",
                 [](emu::Testbed &bed) {
                     bed.add_card();
                     bed.add_connector(0, "DP-1").monitor->answers_ddc = false;
                 },
                 {"problem: nothing answers at 0x37 on /dev/i2c-", "turn DDC/CI on in the monitor's on-screen menu"}},
        Obstacle{"bus_held_by_a_stopped_process",
                 [](emu::Testbed &bed) {
                     bed.add_card();
                     bed.hold_bus_lock(bed.add_connector(0, "DP-1").bus);
                 },
                 {"card0-DP-1: problem: /dev/i2c-", "is busy", "fix: find it with: fuser -v /dev/i2c-"},
                 false,
                 {"nothing answers"}},
        Obstacle{"nvidia_driver_refusing_rdwr_and_no_answer",
                 [](emu::Testbed &bed) {
                     bed.add_card("nvidia");
                     emu::Testbed::ConnectorOptions o;
                     o.bus_name = "NVIDIA i2c adapter 4 at 1:00.0";
                     auto d = bed.add_connector(0, "DP-1", o);
                     d.monitor->refuse_rdwr = true;
                     d.monitor->answers_ddc = false;
                 },
                 {"refuses I2C_RDWR", "NVreg_RegistryDwords=RMUseSwI2c=0x01;RMI2cSpeed=100"}},
        Obstacle{"nvidia_driver_with_rdwr_and_no_answer",
                 [](emu::Testbed &bed) {
                     bed.add_card("nvidia");
                     emu::Testbed::ConnectorOptions o;
                     o.bus_name = "NVIDIA i2c adapter 4 at 1:00.0";
                     bed.add_connector(0, "DP-1", o).monitor->answers_ddc = false;
                 },
                 {"problem: nothing answers at 0x37 on /dev/i2c-", "NVreg_RegistryDwords=RMUseSwI2c=0x01"},
                 false,
                 {"refuses I2C_RDWR"}}),
    [](const testing::TestParamInfo<Obstacle> &info) { return std::string(info.param.name); });

TEST_F(Vcpctl, DoctorNotesTheDriverThatRefusesRdwrWhenDdcStillWorks) {
    bed.add_card("nvidia");
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->refuse_rdwr = true;
    d.monitor->vcp[0x10] = {1, 100};
    auto r = vcpctl({"doctor"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("note: the driver of /dev/i2c-"));
    auto get = vcpctl({"get", "brightness"});
    EXPECT_EQ(get.out, "brightness = 1 (minimum 0, maximum 100)\n") << get.err;
}

namespace {

// Two monitors of one model with different serials, on two cards and two
// buses, and two of another model with identical EDIDs; in the swapped
// machine the first two sit on each other's connectors.
class Selectors : public Vcpctl, public testing::WithParamInterface<bool> {
   protected:
    void SetUp() override {
        bed.add_card();
        bed.add_card();
        emu::Testbed::ConnectorOptions first, second, same;
        first.edid = emu::make_edid("ACI", 0x2780, 1001, "VG278H");
        second.edid = emu::make_edid("ACI", 0x2780, 1002, "VG278H");
        same.edid = emu::make_edid("QVB", 0x0042, 0, "TWIN");
        bool swapped = GetParam();
        auto dp = bed.add_connector(0, "DP-1", swapped ? second : first);
        auto hdmi = bed.add_connector(1, "HDMI-A-1", swapped ? first : second);
        a = swapped ? hdmi : dp;
        b = swapped ? dp : hdmi;
        twin1 = bed.add_connector(1, "DP-2", same);
        twin2 = bed.add_connector(1, "DP-3", same);
        uint16_t n = 10;
        for (auto *d : {&a, &b, &twin1, &twin2}) d->monitor->vcp[0x10] = {n += 10, 100};
    }
    emu::Display a, b, twin1, twin2;  // a: serial 1001, b: 1002
};

std::string brightness_line(uint16_t value) {
    return "brightness = " + std::to_string(value) + " (minimum 0, maximum 100)";
}

}  // namespace

TEST_P(Selectors, EachFormReachesItsMonitorWhicheverPortItIsOn) {
    const std::string selectors[] = {"::1002", "aci:vg278h:1002", "ACI::1002", "bus:" + std::to_string(b.bus),
                                     b.connector};
    for (auto &selector : selectors) {
        SCOPED_TRACE(selector);
        auto r = vcpctl({"get", "brightness", "-d", selector});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, brightness_line(b.monitor->vcp[0x10].current) + "\n");
    }
    EXPECT_EQ(b.monitor->snapshot().gets, std::size(selectors));
    EXPECT_EQ(a.monitor->snapshot().requests, 0u);

    // displays names each by what tells it apart: the serial, or for the
    // identical pair, the connector.
    auto listing = vcpctl({"--json", "displays"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    auto json = nlohmann::json::parse(listing.out);
    std::map<std::string, std::string> selector_of;
    for (auto &d : json["displays"]) selector_of[d["display"]] = d["physical_monitors"][0]["selector"]["display"];
    EXPECT_EQ(selector_of[a.connector], "::1001");
    EXPECT_EQ(selector_of[b.connector], "::1002");
    EXPECT_EQ(selector_of[twin1.connector], twin1.connector);
    EXPECT_EQ(selector_of[twin2.connector], twin2.connector);
}

TEST_P(Selectors, OneNeededAndSeveralNamedListsTheCandidatesAndTouchesNoBus) {
    auto model = vcpctl({"set", "brightness", "5", "-d", ":VG278H:"});
    EXPECT_EQ(model.status, 3);
    EXPECT_THAT(model.err, HasSubstr("':VG278H:' names 2 monitors"));
    EXPECT_THAT(model.err, HasSubstr(a.connector + ": VG278H, serial 1001 (-d ::1001)"));
    EXPECT_THAT(model.err, HasSubstr(b.connector + ": VG278H, serial 1002 (-d ::1002)"));
    auto twins = vcpctl({"get", "brightness", "-d", "QVB:TWIN:0"});
    EXPECT_EQ(twins.status, 3);
    EXPECT_THAT(twins.err, HasSubstr("(-d " + twin1.connector + ")"));
    EXPECT_THAT(twins.err, HasSubstr("(-d " + twin2.connector + ")"));
    auto none = vcpctl({"get", "brightness", "-d", "ACI::1003"});
    EXPECT_EQ(none.status, 3);
    EXPECT_THAT(none.err, HasSubstr("no monitor is 'ACI::1003'"));
    EXPECT_EQ(bed.requests(), 0u);
}

TEST_P(Selectors, AllServesEveryMonitorAndTheOthersStillWhenOneFails) {
    twin2.monitor->answers_ddc = false;
    auto r = vcpctl({"get", "brightness", "-d", "all"});
    EXPECT_EQ(r.status, 1);
    // In display order: card0's connector, then card1's by name.
    const emu::Display &dp = GetParam() ? b : a, &hdmi = GetParam() ? a : b;
    EXPECT_EQ(r.out, dp.connector + ": " + brightness_line(dp.monitor->vcp[0x10].current) + "\n" +
                         twin1.connector + ": " + brightness_line(twin1.monitor->vcp[0x10].current) + "\n" +
                         hdmi.connector + ": " + brightness_line(hdmi.monitor->vcp[0x10].current) + "\n");
    // The monitor named once.
    EXPECT_THAT(r.err, HasSubstr("vcpctl: reading brightness from " + twin2.connector + " failed"));

    auto set = vcpctl({"--json", "set", "brightness", "64", "-d", "all"});
    EXPECT_EQ(set.status, 1);
    auto out = lines(set.out);  // JSON lines, one object per monitor
    ASSERT_EQ(out.size(), 4u) << set.out;
    EXPECT_EQ(nlohmann::json::parse(out[0])["value"], 64);
    auto failure = nlohmann::json::parse(out[2]);
    EXPECT_EQ(failure["display"], twin2.connector);
    EXPECT_EQ(failure["exit_status"], 1);
    EXPECT_THAT(failure["error"].get<std::string>(), HasSubstr("writing brightness = 64"));
    for (auto *d : {&a, &b, &twin1})
        EXPECT_THAT(d->monitor->snapshot().set_log, ElementsAre(std::pair<uint8_t, uint16_t>{0x10, 64}));
}

// The monitors of -d all on different buses are served at once: the first
// monitor's reply is ready only once the second has had its request, which
// one after another would come too late (the first gives up).
TEST_F(TwoMonitors, AllServesMonitorsOnDifferentBusesSideBySide) {
    left.monitor->ready_after_request_to = right.monitor;
    auto r = vcpctl({"get", "contrast", "-d", "all"});
    EXPECT_THAT(r.out, HasSubstr(left.connector + ": contrast = 50")) << r.err;
    EXPECT_THAT(r.out, HasSubstr(right.connector + ": contrast = 50"));
    EXPECT_EQ(r.status, 1);  // the internal panel has no DDC channel
    EXPECT_EQ(left.monitor->snapshot().gets, 1u);
}

INSTANTIATE_TEST_SUITE_P(Ports, Selectors, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Swapped" : "InOrder"; });

namespace {

// What a run of vcpctl opened, from strace: the reads of the DRM class
// folder (one per sysfs scan).
struct Opened {
    int status = -1;
    unsigned drm_scans = 0;
    std::string err;
};

Opened traced_vcpctl(const emu::Testbed &bed, std::vector<std::string> args) {
    std::string log = bed.root() + "/strace.log";
    std::vector<std::string> argv = {STRACE_BINARY, "-f", "-qq", "-e", "trace=openat,open", "-o", log, VCPCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    emu::RunOptions options;
    options.unset.push_back("VCPB_PLATFORM");
    // LeakSanitizer cannot work under ptrace; the untraced runs check leaks.
    const char *asan = std::getenv("ASAN_OPTIONS");
    options.set.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    auto r = emu::run(argv, options);
    Opened o{r.status, 0, r.err};
    std::FILE *f = std::fopen(log.c_str(), "r");
    if (!f) return o;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        std::string l = line;
        if (l.find("/sys/class/drm\"") != std::string::npos && l.find("O_DIRECTORY") != std::string::npos) ++o.drm_scans;
    }
    std::fclose(f);
    std::remove(log.c_str());
    return o;
}

}  // namespace

// A command looks at the machine once: one scan of sysfs, and each bus it
// uses opened once (listing the displays opens none).
TEST_F(TwoMonitors, ACommandScansSysfsOnceAndOpensEachBusItUsesOnce) {
    auto get = traced_vcpctl(bed, {"get", "brightness"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.drm_scans, 1u);
    EXPECT_EQ(left.monitor->snapshot().opens, 1u);
    EXPECT_EQ(right.monitor->snapshot().opens, 0u);

    // With -d all the children take the parent's reading.
    auto all = traced_vcpctl(bed, {"get", "brightness", "-d", "all"});
    EXPECT_EQ(all.status, 1) << all.err;  // the internal panel has no DDC channel
    EXPECT_EQ(all.drm_scans, 1u);
    EXPECT_EQ(left.monitor->snapshot().opens, 2u);
    EXPECT_EQ(right.monitor->snapshot().opens, 1u);

    auto caps = traced_vcpctl(bed, {"caps", "-d", "bus:" + std::to_string(right.bus)});
    EXPECT_EQ(caps.drm_scans, 1u);
    EXPECT_EQ(right.monitor->snapshot().opens, 2u);
    EXPECT_EQ(vcpctl({"displays"}).status, 0);
    EXPECT_EQ(left.monitor->snapshot().opens + right.monitor->snapshot().opens, 4u);
}

// A bus found by the EDID it answers with is probed open and then used: it
// is opened once all the same.
TEST_F(Vcpctl, ABusFoundByItsEdidIsOpenedOnce) {
    bed.add_card("nvidia");
    emu::Testbed::ConnectorOptions unlinked;
    unlinked.attach = emu::Attach::edid_only;
    auto d = bed.add_connector(0, "DP-1", unlinked);
    d.monitor->vcp[0x10] = {42, 100};
    auto get = vcpctl({"get", "brightness"});
    EXPECT_EQ(get.out, brightness_line(42) + "\n") << get.err;
    auto stats = d.monitor->snapshot();
    EXPECT_EQ(stats.opens, 1u);
    EXPECT_EQ(stats.edid_reads, 1u);
}

// A driver that links no bus to its connectors: bus:N still names the
// monitor whose EDID that bus answers with, alone and with -d all beside it.
TEST_F(Vcpctl, BusSelectorFindsABusThatNoLinkNames) {
    bed.add_card("nvidia");
    emu::Testbed::ConnectorOptions unlinked;
    unlinked.attach = emu::Attach::edid_only;
    unlinked.edid = emu::make_edid("ACI", 0x2780, 1001, "VG278H");
    auto d1 = bed.add_connector(0, "DP-1", unlinked);
    unlinked.edid = emu::make_edid("ACI", 0x2780, 1002, "VG278H");
    auto d2 = bed.add_connector(0, "DP-2", unlinked);
    d1.monitor->vcp[0x10] = {42, 100};
    d2.monitor->vcp[0x10] = {43, 100};
    auto one = vcpctl({"get", "brightness", "-d", "bus:" + std::to_string(d2.bus)});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, brightness_line(43) + "\n");
    EXPECT_EQ(d1.monitor->snapshot().gets, 0u);
    auto none = vcpctl({"get", "brightness", "-d", "bus:" + std::to_string(d1.bus + d2.bus + 10)});
    EXPECT_EQ(none.status, 3) << none.err;
    auto all = vcpctl({"get", "brightness", "-d", "all"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, d1.connector + ": " + brightness_line(42) + "\n" + d2.connector + ": " + brightness_line(43) + "\n");
}
