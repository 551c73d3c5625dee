// vcpctl watch end to end on KWin: the real binary on the emulated machine,
// a real headless KWin into which it loads its script, windows the test
// activates with a script of its own.
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>

#include "bus_peer.h"
#include "kwin_session.h"
#include "start_desktop.h"
#include "vcpctl_desktop_fixture.h"

#include <chrono>
#include <string>

namespace {

using desktop_test::KWinSession;
using desktop_test::Writes;
using testing::HasSubstr;

constexpr const char *kPlugin = "vcpbridge_focus";

class VcpctlOnKWin : public desktop_test::VcpctlOnDesktop {
   protected:
    void SetUp() override {
        VcpctlOnDesktop::SetUp();
        START_DESKTOP(kwin);
    }
    KWinSession kwin;
};

TEST_F(VcpctlOnKWin, ListedApplicationsGetTheirModesUntilInterruptedWhichUnloadsTheScript) {
    auto racer = kwin.launch("racer.exe");
    auto painter = kwin.launch("painter");
    auto editor = kwin.launch("editor");
    auto w = watch();
    EXPECT_THAT(w->output(), HasSubstr("desktop source: KWin script"));
    EXPECT_TRUE(kwin.script_loaded(kPlugin));
    kwin.activate({racer.pid});
    ASSERT_TRUE(sets(1));
    kwin.activate({editor.pid});
    ASSERT_TRUE(sets(2));
    kwin.activate({painter.pid});
    ASSERT_TRUE(sets(3));
    EXPECT_EQ(set_log(), (Writes{{0xE0, 3}, {0xE0, 1}, {0xE0, 5}}));

    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
    EXPECT_THAT(w->output(), HasSubstr("foreground: racer.exe\n  display mode now 3\n"));
    EXPECT_THAT(w->output(), HasSubstr("stopped: the watcher is removed"));
    EXPECT_FALSE(kwin.script_loaded(kPlugin));
    EXPECT_EQ(set_log().size(), 3u) << "neither installing nor removing the watcher writes a mode";
}

TEST_F(VcpctlOnKWin, AWindowWhoseClientHasExitedGetsTheDefaultAndAKilledOneStopsNothing) {
    auto painter = kwin.launch("painter");
    auto racer = kwin.launch("racer.exe");
    auto orphan = kwin.launch("Racer.EXE", {"--orphan"});  // mapped last, so in front as the watch starts
    auto w = watch();
    kwin.activate({painter.pid});
    ASSERT_TRUE(sets(1));
    kwin.activate({orphan.pid});
    ASSERT_TRUE(sets(2));
    kwin.kill_app(painter);
    kwin.activate({racer.pid});
    ASSERT_TRUE(sets(3));
    EXPECT_EQ(set_log(), (Writes{{0xE0, 5}, {0xE0, 1}, {0xE0, 3}})) << "the dead process's name is never looked up anew";
    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
}

TEST_F(VcpctlOnKWin, TheLastOfQuickSwitchesWins) {
    auto finish = kwin.launch("finish");  // not in front: the series ends on it
    auto racer = kwin.launch("Racer.EXE");
    auto painter = kwin.launch("painter");
    auto editor = kwin.launch("editor");
    auto w = watch();
    // The last one is in the series once only, so that waiting for it
    // cannot end on an earlier switch while KWin still runs the script.
    kwin.activate({racer.pid, editor.pid, painter.pid, racer.pid, editor.pid, painter.pid, finish.pid});
    ASSERT_TRUE(w->wait_for_output("foreground: finish\n  display mode now 7")) << w->output();
    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
    ASSERT_FALSE(set_log().empty());
    EXPECT_EQ(set_log().back(), (std::pair<uint8_t, uint16_t>{0xE0, 7}));
}

// Another client of the session bus calls the watcher's callback with a
// listed application's process: refused, nothing written.
TEST_F(VcpctlOnKWin, LookAlikeCallsFromAnotherClientWriteNothing) {
    auto racer = kwin.launch("Racer.EXE");
    auto painter = kwin.launch("painter");
    kwin.launch("editor");  // mapped last, so in front
    auto w = watch();
    sd_bus *impostor = desktop_test::connect_peer(kwin.bus_address());
    ASSERT_NE(impostor, nullptr);
    std::string callback = "org.vcpbridge.Focus.p" + std::to_string(w->pid());
    std::string pid = std::to_string(racer.pid);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    EXPECT_LT(sd_bus_call_method(impostor, callback.c_str(), "/org/vcpbridge/Focus", "org.vcpbridge.Focus",
                                 "Activated", &error, nullptr, "ss", pid.c_str(), "{forged}"),
              0);
    EXPECT_STREQ(error.name, "org.freedesktop.DBus.Error.AccessDenied");
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(impostor);
    kwin.activate({painter.pid});
    ASSERT_TRUE(sets(1));
    EXPECT_EQ(set_log(), (Writes{{0xE0, 5}}));
    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
}

// Connections made to the bus since it was counted: how a try of the
// watcher to reach the desktop shows from outside.
int count_new_connections(sd_bus_message *m, void *userdata, sd_bus_error *) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) >= 0 && name[0] == ':' && !before[0] && after[0])
        ++*static_cast<unsigned *>(userdata);
    return 0;
}

std::size_t occurrences(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// KWin back after a crash, but the name our script calls is taken by
// another client of the session: a desktop that answers but cannot tell
// the window in front is not back. The watch says why once and keeps
// trying after growing pauses, rather than telling the desktop back and
// gone again at every try (each one loading and unloading the script);
// once the name is free, the desktop is back and the watch goes on.
TEST_F(VcpctlOnKWin, AKWinThatCannotReportIsNoDesktopBackAndIsTriedAfterGrowingPauses) {
    kwin.launch("editor");
    auto w = watch();
    sd_bus *rival = desktop_test::connect_peer(kwin.bus_address());
    ASSERT_NE(rival, nullptr);
    unsigned connections = 0;
    ASSERT_GE(sd_bus_match_signal(rival, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameOwnerChanged", count_new_connections, &connections),
              0);
    auto pump = [&](int ms) {
        pollfd p{sd_bus_get_fd(rival), POLLIN, 0};
        poll(&p, 1, ms);
        while (sd_bus_process(rival, nullptr) > 0) {
        }
    };
    kwin.stop_compositor();
    ASSERT_TRUE(w->wait_for_output("KWin script went away; waiting for the desktop to come back\n")) << w->output();
    std::string name = "org.vcpbridge.Focus.p" + std::to_string(w->pid());
    ASSERT_GT(sd_bus_request_name(rival, name.c_str(), 0), 0);
    std::string why;
    ASSERT_TRUE(kwin.restart_compositor(&why)) << why;
    const std::string refused = "the desktop answers but cannot tell the window in front (KWin script: the name " +
                                name + " that our script calls is taken by another client";
    ASSERT_TRUE(w->wait_for_output(refused)) << w->output();
    // Two more tries, after their pauses; said once, and never "back".
    pump(0);
    unsigned before = connections;
    for (auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
         connections < before + 2 && std::chrono::steady_clock::now() < deadline;)
        pump(100);
    EXPECT_GE(connections, before + 2);
    EXPECT_EQ(occurrences(w->output(), refused), 1u) << w->output();
    EXPECT_EQ(occurrences(w->output(), "connected to the desktop again"), 0u) << w->output();

    ASSERT_GE(sd_bus_release_name(rival, name.c_str()), 0);
    ASSERT_TRUE(w->wait_for_output("connected to the desktop again; desktop source: KWin script\n")) << w->output();
    kwin.launch("Racer.EXE");  // KWin activates it as it maps it
    ASSERT_TRUE(sets(1)) << w->output();
    EXPECT_EQ(set_log(), (Writes{{0xE0, 3}}));
    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
    std::string out = w->output();
    EXPECT_EQ(occurrences(out, "went away"), 1u) << out;
    EXPECT_EQ(occurrences(out, refused), 1u) << out;
    sd_bus_flush_close_unref(rival);
}

}  // namespace
