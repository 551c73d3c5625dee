// vcpctl watch end to end on a Linux PC: the real binary on the emulated
// machine of tests/linux/ (whose monitor counts every Set VCP), with a real
// X desktop (Xvfb, openbox) whose active window the test changes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mock_logind.h"
#include "process.h"
#include "testbed.h"
#include "start_desktop.h"
#include "vcpctl_child.h"
#include "x_session.h"

// Runs vcpctl watch as a child process beside an emulated monitor, and checks the lines it prints
// against the log of writes the monitor received. Most tests take the same path: bring up the
// desktop, launch applications, start the watch, wait until it prints that Ctrl+C ends it, then
// change the active window, the monitor or the X server. Each such change is followed by a wait
// for text or for a count, because the watch runs in its own process and a log read too early
// could miss a write. The replug fixture adds to the basic one a watch that has already switched
// once, and the wake fixture adds a logind to that.
extern char **environ;

namespace {

namespace emu = vcpb::emulator;
using testing::HasSubstr;
using testing::IsEmpty;
using desktop_test::Watch;

// Racer.EXE has a profile with mode 3 and editor has none, so editor falls to the default, 1. The
// two values differ, so the order of the log tells which application caused each write.
class VcpctlWatch : public desktop_test::WatchOnEmulatedMonitor {
   protected:
    VcpctlWatch()
        : WatchOnEmulatedMonitor(R"({"default_mode": 1, "profiles": [{"executable": "Racer.EXE", "mode": 3}]})") {}
};

// A monitor whose capabilities list display modes 0 to 4, and which keeps
// its mode 4 when told another: a profile table that names one it does not
// list and one that no VCP value can hold.
class VcpctlWatchModes : public desktop_test::WatchOnEmulatedMonitor {
   protected:
    // 300 fits in 16 bits but is not among modes 0 to 4; 70000 is above 65535, the largest 16-bit
    // value. The default 1 and the editor's 2 are both listed, so neither may bring a warning.
    VcpctlWatchModes()
        : WatchOnEmulatedMonitor(R"({"default_mode": 1, "profiles": [{"executable": "Racer.EXE", "mode": 300},)"
                                 R"({"executable": "Big.EXE", "mode": 70000}, {"executable": "editor", "mode": 2}]})") {}
    // The changes are made on the monitor the base fixture provides, hence the base call first.
    // They are in place before a test starts its watch, which compares the table with the
    // capabilities as it starts.
    void SetUp() override {
        WatchOnEmulatedMonitor::SetUp();
        monitor->capabilities = "(prot(monitor)type(lcd)vcp(10 E0(00 01 02 03 04))mccs_ver(2.2))";
        // The current value is 4 and a write leaves it there, so a mode printed after a switch can
        // only be 4 if it was read back from the monitor, not copied from the request.
        monitor->vcp[0xE0] = {4, 4, false, emu::OnSet::ignore};
    }
};

TEST_F(VcpctlWatch, SwitchesTheDisplayModeWithTheActiveWindowUntilInterrupted) {
    desktop_test::XSession x;
    START_DESKTOP(x);
    auto racer = x.launch("Racer.EXE");
    auto editor = x.launch("editor");

    Watch watch({"watch", "--profiles", profiles});
    // Activating a window before this line could come too early for the watcher to see it as a
    // change.
    ASSERT_TRUE(watch.wait_for_output("Ctrl+C ends\n")) << watch.output();
    EXPECT_THAT(watch.output(), HasSubstr("watching card0-DP-1: 1 profile(s), default display mode 1"));
    x.activate(racer.window);
    // Two waits: the first for the write at the monitor, the second for the watch's own report of
    // it. The next window is activated only after both, so the two switches cannot merge into one.
    ASSERT_TRUE(sets(1));
    ASSERT_TRUE(watch.wait_for_output("display mode now 3")) << watch.output();
    x.activate(editor.window);
    ASSERT_TRUE(sets(2));
    ASSERT_TRUE(watch.wait_for_output("display mode now 1")) << watch.output();
    // The whole log is compared, so a repeated write or a mode in between would fail here too.
    EXPECT_EQ(set_log(), (std::vector<std::pair<uint8_t, uint16_t>>{{0xE0, 3}, {0xE0, 1}}));

    EXPECT_EQ(watch.stop(SIGINT), 0) << watch.output();
    // One string across several lines also fixes their order: the application, the mode, then the
    // profile it matched.
    EXPECT_THAT(watch.output(), HasSubstr("foreground: Racer.EXE\n  display mode now 3\n  matched application: Racer.EXE"));
    EXPECT_THAT(watch.output(), HasSubstr("foreground: editor\n  display mode now 1\n"));
    EXPECT_THAT(watch.output(), HasSubstr("stopped: the watcher is removed"));
    EXPECT_EQ(set_log().size(), 2u) << "neither installing nor removing the watcher writes a mode";
}

// The library switches nothing while its table is empty; neither may the
// watch's own tries, whatever mode the monitor shows.
TEST_F(VcpctlWatch, AnEmptyTableBringsNoModeOfItsOwn) {
    desktop_test::XSession x;
    START_DESKTOP(x);
    auto editor = x.launch("editor");
    // The temporary stream is closed at the end of this statement, so the new table is complete on
    // disk before the watch starts.
    std::ofstream(profiles) << R"({"default_mode": 1, "profiles": []})";
    Watch watch({"watch", "--profiles", profiles});
    ASSERT_TRUE(watch.wait_for_output("Ctrl+C ends\n")) << watch.output();
    x.activate(editor.window);
    // The 0 is the mode the monitor already had: it is read and reported, though the default is 1,
    // and the count of sets below stays at zero.
    ASSERT_TRUE(watch.wait_for_output("foreground: editor\n  display mode now 0\n")) << watch.output();
    EXPECT_EQ(watch.stop(SIGINT), 0) << watch.output();
    EXPECT_THAT(watch.output(), testing::Not(HasSubstr("trying again")));
    EXPECT_EQ(monitor->snapshot().sets, 0u);
}

// No application is launched, so the zero sets at the end cover just the start and the stop.
TEST_F(VcpctlWatch, SigtermEndsItTheSameWay) {
    desktop_test::XSession x;
    START_DESKTOP(x);
    Watch watch({"watch", "--profiles", profiles});
    ASSERT_TRUE(watch.wait_for_output("Ctrl+C ends\n")) << watch.output();
    EXPECT_EQ(watch.stop(SIGTERM), 0) << watch.output();
    EXPECT_THAT(watch.output(), HasSubstr("stopped: the watcher is removed"));
    EXPECT_EQ(monitor->snapshot().sets, 0u);
}

TEST_F(VcpctlWatch, AnXServerThatGoesIsWaitedForAndTheWatchGoesOnWithTheNextOne) {
    desktop_test::XSession x;
    START_DESKTOP(x);
    auto racer = x.launch("Racer.EXE");
    Watch watch({"watch", "--profiles", profiles});
    ASSERT_TRUE(watch.wait_for_output("Ctrl+C ends\n")) << watch.output();
    x.activate(racer.window);
    ASSERT_TRUE(watch.wait_for_output("display mode now 3")) << watch.output();
    // X clients lose their windows with their server, so Racer.EXE is not used again and a new
    // editor is launched after the restart.
    x.stop_server();
    ASSERT_TRUE(watch.wait_for_output("the X server went away; waiting for it to come back\n")) << watch.output();

    std::string why;
    ASSERT_TRUE(x.restart_server(&why)) << why;
    // The editor is launched only once the watch is connected again, so that its activation
    // happens under the new connection.
    ASSERT_TRUE(watch.wait_for_output("connected to the X server again\n")) << watch.output();
    auto editor = x.launch("editor");
    x.activate(editor.window);
    ASSERT_TRUE(watch.wait_for_output("foreground: editor\n  display mode now 1")) << watch.output();
    // Neither the loss of the server nor the new connection adds a write: the log holds one entry
    // for each of the two applications.
    EXPECT_EQ(set_log(), (std::vector<std::pair<uint8_t, uint16_t>>{{0xE0, 3}, {0xE0, 1}}));
    EXPECT_EQ(watch.stop(SIGINT), 0) << watch.output();
    std::string out = watch.output();
    // The first and the last occurrence are at the same place only if there is just one; the wait
    // above has already shown that there is at least one.
    EXPECT_EQ(out.find("went away"), out.rfind("went away")) << "said once, however long the wait";
}

TEST_F(VcpctlWatch, WithoutAnXDesktopItSaysWhyAndTouchesNothing) {
    // With DISPLAY gone and WAYLAND_DISPLAY set, the message must name the Wayland session as the
    // reason and not just the missing variable.
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    emu::RunOptions options;
    options.unset.push_back("VCPB_PLATFORM");
    // No signal is sent here: the command has to end by itself, with status 1, instead of waiting
    // for a desktop as it does when a running X server goes away.
    auto r = emu::run({VCPCTL_BINARY, "watch", "--profiles", profiles}, options);
    // The variable was set in the test process itself, so it would otherwise stay for the tests
    // that run after this one.
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("the foreground watcher has no desktop to watch: "));
    EXPECT_THAT(r.err, HasSubstr("X11: DISPLAY is not set: a Wayland session"));
    EXPECT_THAT(r.err, HasSubstr("'vcpctl doctor' tells more"));
    EXPECT_EQ(monitor->snapshot().sets, 0u);
}

}  // namespace

namespace {

using Sets = std::vector<std::pair<uint8_t, uint16_t>>;

// The list after E0 holds both modes of the table, 1 and 3, so a monitor with this string may be
// sent either.
const char kCapabilitiesWithModes[] = "(prot(monitor)type(lcd)model(QVB27)cmds(01 02 03 F3)vcp(10 12 E0(00 01 02 03))mccs_ver(2.2))";
// There is no E0 entry here, so a different monitor that reports this string must get no display
// mode at all.
const char kCapabilitiesWithoutModes[] = "(prot(monitor)type(lcd)model(QVB28)cmds(01 02 03 F3)vcp(10 12)mccs_ver(2.2))";

// A watch with Racer.EXE (mode 3) in front, on a monitor that has taken it.
class VcpctlWatchReplug : public VcpctlWatch {
   protected:
    // On return Racer.EXE is in front and the log holds one entry, {0xE0, 3}. The tests count from
    // there, which is why their expected logs for the first monitor begin with it.
    void SetUp() override {
        VcpctlWatch::SetUp();
        display = {"card0-DP-1", 3, monitor};
        std::string why;
        if (!x.start(&why)) {
            // Missing X programs skip the test unless a desktop is required; any other failure to
            // start fails it. Either way the test body does not run, but TearDown does.
            if (x.programs_missing() && !desktop_test::desktop_required()) GTEST_SKIP() << why;
            FAIL() << why;
        }
        racer = x.launch("Racer.EXE");
        editor = x.launch("editor");
        watch = std::make_unique<Watch>(std::vector<std::string>{"watch", "--profiles", profiles});
        ASSERT_TRUE(watch->wait_for_next("Ctrl+C ends\n")) << watch->output();
        x.activate(racer.window);
        ASSERT_TRUE(watch->wait_for_next("display mode now 3")) << watch->output();
    }
    void TearDown() override {
        // The pointer is null when SetUp ended before the watch was started.
        if (watch) {
            EXPECT_EQ(watch->stop(SIGINT), 0) << watch->output();
        }
        // Counted after the watch was told to stop and before the base fixture is torn down, so
        // each replug test also checks that nothing still holds a bus that was removed.
        EXPECT_EQ(bed.open_on_removed_buses(), 0);
        VcpctlWatch::TearDown();
    }
    // The monitor as it comes back: in its power-on mode 0.
    static void powered_on(emu::Monitor &m, const char *capabilities) {
        // Mode 0 is neither of the table's modes, so a later 1 or 3 on this monitor has to come
        // from a new write.
        m.vcp[0xE0] = {0, 10};
        m.capabilities = capabilities;
    }

    desktop_test::XSession x;
    desktop_test::XSession::App racer, editor;
    // Held by pointer because it can start only when the X session runs. Being declared after x,
    // it is destroyed before it.
    std::unique_ptr<Watch> watch;
    emu::Display display;
};

}  // namespace

TEST_F(VcpctlWatchReplug, AMonitorBackOnItsConnectorGetsTheModeOfTheApplicationInFront) {
    // This form of unplugging keeps the bus, unlike unplug_removing_bus in the tests below.
    bed.unplug(display);
    ASSERT_TRUE(watch->wait_for_next("monitor gone: card0-DP-1; its bus is released\n")) << watch->output();
    // The foreground changes while there is nothing to switch. The watch must still note it, or
    // the monitor would come back to Racer.EXE's 3 instead of the editor's 1.
    x.activate(editor.window);
    ASSERT_TRUE(watch->wait_for_next("no switch: no monitor to switch on card0-DP-1")) << watch->output();

    emu::Testbed::PlugOptions options;
    options.setup = [](emu::Monitor &m) { powered_on(m, kCapabilitiesWithModes); };
    bed.plug(display, options);
    ASSERT_TRUE(watch->wait_for_next("monitor back: card0-DP-1")) << watch->output();
    ASSERT_TRUE(watch->wait_for_next("display mode now 1")) << watch->output();
    EXPECT_EQ(set_log(), (Sets{{0xE0, 3}, {0xE0, 1}})) << "the editor's mode, without a foreground change";
    std::string out = watch->output();
    EXPECT_EQ(out.find("monitor gone"), out.rfind("monitor gone")) << "said once";
}

TEST_F(VcpctlWatchReplug, AMonitorBackOnAnotherBusIsSelectedThereAndTheOldBusLetGo) {
    bed.unplug_removing_bus(display);
    ASSERT_TRUE(watch->wait_for_next("monitor gone: card0-DP-1; its bus is released\n")) << watch->output();
    EXPECT_EQ(bed.open_on_removed_buses(), 0) << "the watcher holds no descriptor on the removed bus";

    emu::Testbed::PlugOptions options;
    // The monitor comes back under a different bus number, so the watch has to find it by its
    // connector. No other EDID is given, so it counts as the same monitor.
    options.same_bus_number = false;
    options.setup = [](emu::Monitor &m) { powered_on(m, kCapabilitiesWithModes); };
    auto back = bed.plug(display, options);
    ASSERT_TRUE(watch->wait_for_next("display mode now 3")) << watch->output();
    // back.monitor is the one on the new bus, while set_log() still reads the first one. The two
    // logs together show which bus each write went to.
    EXPECT_EQ(back.monitor->snapshot().set_log, (Sets{{0xE0, 3}}));
    x.activate(editor.window);
    ASSERT_TRUE(back.monitor->wait_for([](const emu::Stats &s) { return s.sets >= 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(back.monitor->snapshot().set_log, (Sets{{0xE0, 3}, {0xE0, 1}}));
    EXPECT_EQ(set_log(), (Sets{{0xE0, 3}})) << "nothing more reached the old bus";
    EXPECT_EQ(back.monitor->snapshot().violations.size(), 0u);
}

TEST_F(VcpctlWatchReplug, AnotherMonitorOnTheConnectorIsSwitchedOnlyWhenItsCapabilitiesListTheModes) {
    struct Case {
        const char *capabilities;
        bool switched;
    };
    // The order matters: the first pass ends with Racer.EXE in front again, which is why the
    // second pass expects mode 3 without activating anything.
    for (Case c : {Case{kCapabilitiesWithoutModes, false}, Case{kCapabilitiesWithModes, true}}) {
        SCOPED_TRACE(c.capabilities);
        bed.unplug_removing_bus(display);
        ASSERT_TRUE(watch->wait_for_next("monitor gone: card0-DP-1")) << watch->output();
        emu::Testbed::PlugOptions options;
        // The third argument is 1 in the first pass and 2 in the second, so the second monitor
        // differs from the one before it as well as from the original.
        options.edid = emu::make_edid("QVC", 0x2222, c.switched ? 2 : 1, "OTHER");
        options.setup = [&](emu::Monitor &m) { powered_on(m, c.capabilities); };
        auto other = bed.plug(display, options);
        // The next pass unplugs whatever display names, so it has to follow the monitor now
        // connected.
        display = other;
        ASSERT_TRUE(watch->wait_for_next("another monitor on card0-DP-1: OTHER")) << watch->output();
        if (c.switched) {
            ASSERT_TRUE(watch->wait_for_next("its capabilities list VCP 0xE0: switching")) << watch->output();
            ASSERT_TRUE(other.monitor->wait_for([](const emu::Stats &s) { return s.sets >= 1; }, std::chrono::seconds(10)));
            EXPECT_EQ(other.monitor->snapshot().set_log, (Sets{{0xE0, 3}}));
        } else {
            ASSERT_TRUE(watch->wait_for_next("its capabilities do not list VCP 0xE0: no display mode is sent"))
                << watch->output();
            // Two real foreground changes, to the editor and back, show that the refusal lasts
            // beyond the moment of plugging in. Both are reported, and neither is sent.
            x.activate(editor.window);
            ASSERT_TRUE(watch->wait_for_next("foreground: editor\n  no switch")) << watch->output();
            x.activate(racer.window);
            ASSERT_TRUE(watch->wait_for_next("foreground: Racer.EXE\n  no switch")) << watch->output();
            EXPECT_EQ(other.monitor->snapshot().sets, 0u) << "the first monitor's modes are not this one's";
        }
        EXPECT_EQ(other.monitor->snapshot().violations.size(), 0u);
    }
}

// Another monitor whose capabilities list modes, but not the one of the
// application in front: told which profiles it would not take, and not sent
// that one; a mode it lists still is.
TEST_F(VcpctlWatchReplug, AnotherMonitorIsToldWhichProfilesItDoesNotListAndSentOnlyModesItLists) {
    bed.unplug_removing_bus(display);
    ASSERT_TRUE(watch->wait_for_next("monitor gone: card0-DP-1")) << watch->output();
    emu::Testbed::PlugOptions options;
    options.edid = emu::make_edid("QVC", 0x2222, 3, "OTHER");
    options.setup = [](emu::Monitor &m) {
        // Only modes 0 and 1 are listed: the default 1 can be sent, Racer.EXE's 3 cannot.
        powered_on(m, "(prot(monitor)type(lcd)model(QVB29)cmds(01 02 03 F3)vcp(10 12 E0(00 01))mccs_ver(2.2))");
    };
    auto other = bed.plug(display, options);
    ASSERT_TRUE(watch->wait_for_next("another monitor on card0-DP-1: OTHER")) << watch->output();
    ASSERT_TRUE(watch->wait_for_next("its capabilities list VCP 0xE0: switching\n  profile Racer.EXE: display mode 3 is "
                                     "not among those card0-DP-1 lists (0, 1): it is not tried again\n"))
        << watch->output();
    // Racer.EXE is still in front, so any write at this point would be the unlisted 3.
    EXPECT_EQ(other.monitor->snapshot().sets, 0u);
    x.activate(editor.window);
    ASSERT_TRUE(watch->wait_for_next("foreground: editor\n  display mode now 1")) << watch->output();
    EXPECT_EQ(other.monitor->snapshot().set_log, (Sets{{0xE0, 1}}));
}

TEST_F(VcpctlWatchReplug, AnotherMonitorWhoseDdcCiAnswersLateGetsNoModeBeforeItsCapabilitiesAreRead) {
    bed.unplug_removing_bus(display);
    ASSERT_TRUE(watch->wait_for_next("monitor gone: card0-DP-1")) << watch->output();
    emu::Testbed::PlugOptions options;
    options.edid = emu::make_edid("QVC", 0x2222, 1, "OTHER");
    options.setup = [](emu::Monitor &m) { powered_on(m, kCapabilitiesWithoutModes); };
    // The monitor is on the connector but answers nothing for two seconds, which leaves time for
    // the two foreground changes below.
    options.dead_for = std::chrono::seconds(2);
    auto other = bed.plug(display, options);
    ASSERT_TRUE(watch->wait_for_next("another monitor on card0-DP-1: OTHER")) << watch->output();
    // While its capabilities cannot be read, the user switches twice.
    x.activate(editor.window);
    ASSERT_TRUE(watch->wait_for_next("foreground: editor")) << watch->output();
    x.activate(racer.window);
    ASSERT_TRUE(watch->wait_for_next("foreground: Racer.EXE")) << watch->output();
    ASSERT_TRUE(watch->wait_for_next("its capabilities do not list VCP 0xE0: no display mode is sent")) << watch->output();
    auto s = other.monitor->snapshot();
    EXPECT_EQ(s.sets_while_dead, 0u) << "no mode went out while it could not be asked";
    EXPECT_EQ(s.sets, 0u);
    // Without this the zero counts would prove little: it shows that the monitor was asked for its
    // capabilities, so the refusal rests on its answer.
    EXPECT_GT(s.capabilities, 0u);
}

TEST_F(VcpctlWatchReplug, DdcCiThatAnswersLateGetsOnlyTheLastWantedModeSoonAfterItAnswers) {
    struct Case {
        const char *name;
        bool ack_with_null;
    };
    for (Case c : {Case{"no acknowledgement", false}, Case{"Null replies", true}}) {
        SCOPED_TRACE(c.name);
        bed.unplug(display);
        ASSERT_TRUE(watch->wait_for_next("monitor gone")) << watch->output();
        emu::Testbed::PlugOptions options;
        options.setup = [&](emu::Monitor &m) { m.vcp[0xE0] = {0, 10}; };
        // Marks where this pass begins in the log, which is shared by both passes: 1 in the first,
        // after SetUp's write, and 3 in the second, after the editor's and Racer.EXE's writes of
        // the first.
        unsigned before = monitor->snapshot().sets;
        // Set before the monitor is plugged in, so that it is dead from the first moment the watch
        // can reach it.
        monitor->go_dead_for(std::chrono::seconds(3), c.ack_with_null);
        bed.plug(display, options);
        ASSERT_TRUE(watch->wait_for_next("monitor back")) << watch->output();
        // While it is dead the user moves on: only the editor's mode may
        // reach it.
        x.activate(editor.window);
        ASSERT_TRUE(monitor->wait_for([&](const emu::Stats &s) { return s.sets > before; }, std::chrono::seconds(10)));
        auto s = monitor->snapshot();
        // A 3 here would mean that the mode wanted when the monitor came back was kept and sent,
        // although the user had moved on.
        EXPECT_EQ(Sets(s.set_log.begin() + before, s.set_log.end()), (Sets{{0xE0, 1}}));
        // Quiet while dead: at most 6 exchanges a second, besides the
        // switch's own write and read-back (4 tries each). An exchange is one
        // transfer when its write is not acknowledged, two when its read
        // gets a Null message.
        unsigned per_exchange = c.ack_with_null ? 2 : 1;
        // Three dead seconds at 6 exchanges make 18, and 4 writes and 4 read-backs make 8: at most
        // 26 transfers without acknowledgement, or 52 with Null replies.
        EXPECT_LE(s.while_dead, (3u * 6u + 8u) * per_exchange);
        // How soon after it answers: bench/wake_replug.cpp.
        ASSERT_TRUE(watch->wait_for_next("display mode now 1")) << watch->output();
        // Puts Racer.EXE and mode 3 back, the state the next pass starts from.
        x.activate(racer.window);
        ASSERT_TRUE(watch->wait_for_next("foreground: Racer.EXE\n  display mode now 3")) << watch->output();
    }
}

namespace {

// The same, with logind on a private system bus.
class VcpctlWatchWake : public VcpctlWatchReplug {
   protected:
    // logind has to be on its bus before the base SetUp starts the watch, so that the watch finds
    // it there from the start.
    void SetUp() override {
        logind = std::make_unique<desktop_test::MockLogind>();
        VcpctlWatchReplug::SetUp();
    }
    std::unique_ptr<desktop_test::MockLogind> logind;
};

}  // namespace

TEST_F(VcpctlWatchWake, AfterAWakeTheModeOfTheApplicationInFrontComesBackOnceDdcCiAnswers) {
    // Asleep, the monitor went back to its power-on mode; it wakes with
    // DDC/CI dead for two seconds.
    logind->prepare_for_sleep(true);
    // The value is changed directly under the monitor's lock, not by a Set VCP, so the count taken
    // below does not include it.
    monitor->with_lock([](emu::Monitor &m) { m.vcp[0xE0].current = 0; });
    monitor->go_dead_for(std::chrono::seconds(2));
    unsigned before = monitor->snapshot().sets;
    // Comes before the real signal: a watch that took it for a wake would print one more "woke"
    // line, which the last check would find.
    logind->look_alike(false);
    logind->prepare_for_sleep(false);
    ASSERT_TRUE(watch->wait_for_next("woke: bringing card0-DP-1 its display mode")) << watch->output();
    ASSERT_TRUE(watch->wait_for_next("display mode now 3")) << watch->output();
    auto s = monitor->snapshot();
    EXPECT_EQ(Sets(s.set_log.begin() + before, s.set_log.end()), (Sets{{0xE0, 3}})) << "once, the look-alike ignored";

    // A wake that finds the mode in place writes nothing.
    logind->prepare_for_sleep(true);
    logind->prepare_for_sleep(false);
    ASSERT_TRUE(watch->wait_for_next("woke: bringing card0-DP-1 its display mode")) << watch->output();
    // Waits for a read newer than the first wake's snapshot. It shows that the watch looked at the
    // mode, so an unchanged count of sets is its decision and not just an early look.
    ASSERT_TRUE(monitor->wait_for([&](const emu::Stats &st) { return st.gets > s.gets; }, std::chrono::seconds(10)));
    EXPECT_EQ(monitor->snapshot().sets, s.sets);
    // The search from just after the first "woke" finds the second, which must also be the last:
    // two real wakes, two lines.
    EXPECT_EQ(watch->output().find("woke", watch->output().find("woke") + 1), watch->output().rfind("woke"))
        << "the look-alike said nothing";
}

// The profiles whose modes the monitor does not list are said as the watch
// starts (which refuses to start over them unless forced); a switch to one
// is then the library's single write, and the watch never tries it again
// (nor one above 16 bits, which the library refuses).
TEST_F(VcpctlWatchModes, ModesTheMonitorDoesNotListAreSaidAtTheStartAndNeverTriedAgain) {
    desktop_test::XSession x;
    START_DESKTOP(x);
    auto racer = x.launch("Racer.EXE");
    auto big = x.launch("Big.EXE");
    Watch watch({"watch", "--profiles", profiles, "--force"});
    ASSERT_TRUE(watch.wait_for_output("Ctrl+C ends\n")) << watch.output();
    const std::string unlisted = "display mode 300 is not among those card0-DP-1 lists (0, 1, 2, 3, 4): it is not tried again";
    const std::string too_wide = "display mode 70000 does not fit in the 16 bits of a VCP value: it is never sent";
    // Both warnings are expected directly after each other and in the order of the table.
    ASSERT_TRUE(watch.wait_for_output("  profile Racer.EXE: " + unlisted + "\n  profile Big.EXE: " + too_wide + "\n"))
        << watch.output();
    // The editor's mode 2 and the default 1 are among the listed modes, so neither may be named.
    EXPECT_THAT(watch.output(), testing::Not(HasSubstr("profile editor")));
    EXPECT_THAT(watch.output(), testing::Not(HasSubstr("the default display mode:")));

    x.activate(racer.window);
    // The write of 300 goes out but the monitor keeps 4, so the report shows the mode it really
    // has, followed by the reason there will be no second try.
    ASSERT_TRUE(watch.wait_for_output("foreground: Racer.EXE\n  display mode now 4\n  " + unlisted + "\n")) << watch.output();
    x.activate(big.window);
    ASSERT_TRUE(watch.wait_for_output("foreground: Big.EXE\n  display mode now 4\n  " + too_wide + "\n")) << watch.output();
    EXPECT_EQ(watch.stop(SIGINT), 0) << watch.output();
    EXPECT_THAT(watch.output(), testing::Not(HasSubstr("trying again")));
    // Only 300 was sent, and once. 70000 left no entry, not even cut down to its low 16 bits,
    // which would be 4464.
    EXPECT_EQ(set_log(), (std::vector<std::pair<uint8_t, uint16_t>>{{0xE0, 300}}));
}
