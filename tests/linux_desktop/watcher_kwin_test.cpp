// The watcher on a real headless KWin: the source loads its script over the
// test's private session bus, and KWin calls back with the active window's
// process. Windows are wl_app copies; a one-shot script of the test's own
// moves the activation.
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bus_peer.h"
#include "kwin_session.h"
#include "platform/linux/events/loop.h"
#include "platform/linux/watcher.h"
#include "platform/linux/desktop/report.h"
#include "platform/linux/desktop/processes.h"
#include "seam_hook.h"
#include "start_desktop.h"

namespace {

namespace p = vcpb::platform;
namespace os = vcpb::platform::linux_os;
namespace fs = std::filesystem;
using desktop_test::KWinSession;
using Clock = std::chrono::steady_clock;
using desktop_test::dispatch_until;
using desktop_test::foreground_application;
using desktop_test::g_seen;

constexpr const char *kPlugin = "vcpbridge_focus";

std::vector<std::string> script_folders() {
    std::vector<std::string> found;
    for (auto &e : fs::directory_iterator(getenv("XDG_RUNTIME_DIR")))
        if (e.path().filename().string().rfind("vcpbridge-kwin-", 0) == 0) found.push_back(e.path());
    return found;
}

class WatcherKWin : public ::testing::Test {
   protected:
    void SetUp() override {
        g_seen.clear();
        START_DESKTOP(kwin);
    }
    void TearDown() override { EXPECT_EQ(os::open_process_handles(), 0u) << "process handles left open"; }
    KWinSession kwin;
};

TEST_F(WatcherKWin, TheActiveWindowsProcessComesFromTheScriptWhichGoesWithTheHook) {
    auto racer = kwin.launch("Racer.EXE");
    auto editor = kwin.launch("editor");  // KWin activates it as it maps it
    p::HWINEVENTHOOK h = desktop_test::hook_foreground();
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(os::desktop_source_in_use(), "KWin script");
    EXPECT_TRUE(kwin.script_loaded(kPlugin));
    EXPECT_EQ(script_folders().size(), 1u);
    // The window in front at the start is known without an event.
    EXPECT_EQ(foreground_application(), "editor");
    EXPECT_EQ(os::dispatch_events(), 0);

    // KWin reports no window between the two: one event, not two.
    kwin.activate({racer.pid});
    ASSERT_TRUE(dispatch_until([] { return !g_seen.empty(); }));
    kwin.activate({editor.pid});
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 2; }));
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].pid, static_cast<p::DWORD>(racer.pid));
    EXPECT_EQ(g_seen[0].application, "Racer.EXE");
    EXPECT_EQ(g_seen[1].pid, static_cast<p::DWORD>(editor.pid));
    EXPECT_NE(g_seen[0].window, g_seen[1].window);
    EXPECT_EQ(os::dispatch_events(), 0);
    EXPECT_TRUE(desktop_test::events_quiet());

    EXPECT_EQ(os::UnhookWinEvent(h), 1);
    EXPECT_FALSE(kwin.script_loaded(kPlugin));
    EXPECT_TRUE(script_folders().empty());
}

TEST_F(WatcherKWin, TheLastOfQuickSwitchesWins) {
    auto finish = kwin.launch("finish");  // not in front: the series ends on it
    auto racer = kwin.launch("Racer.EXE");
    auto painter = kwin.launch("painter");
    auto editor = kwin.launch("editor");
    p::HWINEVENTHOOK h = desktop_test::hook_foreground();
    ASSERT_NE(h, nullptr);
    // The last one is in the series once only, so that waiting for it
    // cannot end on an earlier switch while KWin still runs the script.
    kwin.activate({racer.pid, painter.pid, editor.pid, racer.pid, painter.pid, finish.pid});
    ASSERT_TRUE(dispatch_until([&] { return !g_seen.empty() && g_seen.back().pid == static_cast<p::DWORD>(finish.pid); }));
    EXPECT_EQ(os::dispatch_events(), 0);
    EXPECT_EQ(g_seen.back().application, "finish");
    EXPECT_EQ(os::UnhookWinEvent(h), 1);
}

// A window the compositor names this process for (the watcher's own) is
// not an event; the next one is.
TEST_F(WatcherKWin, TheWatchersOwnWindowIsPassedOver) {
    auto racer = kwin.launch("Racer.EXE");
    p::HWINEVENTHOOK h = desktop_test::hook_foreground();
    ASSERT_NE(h, nullptr);
    kwin.launch("editor", {}, /*ours=*/true);  // KWin activates it as it maps it
    ASSERT_TRUE(dispatch_until([] { return desktop_test::foreground_process() == static_cast<p::DWORD>(getpid()); }));
    EXPECT_TRUE(g_seen.empty());
    kwin.activate({racer.pid});
    EXPECT_TRUE(desktop_test::only_event_is("Racer.EXE"));
    EXPECT_EQ(os::UnhookWinEvent(h), 1);
}

// KWin gone takes the script with it: the watcher says it has lost its
// source, once, and its descriptor goes quiet.
TEST_F(WatcherKWin, AKWinThatWentIsALostSource) {
    kwin.launch("Racer.EXE");
    p::HWINEVENTHOOK h = desktop_test::hook_foreground();
    ASSERT_NE(h, nullptr);
    kwin.stop_compositor();
    auto deadline = Clock::now() + desktop_test::kBound;
    int result = 0;
    while (result == 0 && Clock::now() < deadline) {
        pollfd fd{os::events_fd(), POLLIN, 0};
        poll(&fd, 1, 100);
        result = os::dispatch_events();
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(desktop_test::events_quiet());
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(os::UnhookWinEvent(h), 1);
}

// KWin is there, but the name its script would call is another client's:
// no source, so no hook, and the reason kept for the host to tell; no
// script or folder left behind. Once the name is free, the hook goes in.
TEST_F(WatcherKWin, AScriptThatCouldNotCallUsIsNoSource) {
    kwin.launch("editor");
    sd_bus *rival = desktop_test::connect_peer(kwin.bus_address());
    ASSERT_NE(rival, nullptr);
    std::string ours = "org.vcpbridge.Focus.p" + std::to_string(getpid());
    ASSERT_GT(sd_bus_request_name(rival, ours.c_str(), 0), 0);
    EXPECT_EQ(desktop_test::hook_foreground(), nullptr);
    EXPECT_EQ(os::desktop_refusal(), "KWin script: the name " + ours + " that our script calls is taken by another client");
    EXPECT_EQ(os::desktop_source_in_use(), nullptr);
    EXPECT_FALSE(kwin.script_loaded(kPlugin));
    EXPECT_TRUE(script_folders().empty());

    ASSERT_GE(sd_bus_release_name(rival, ours.c_str()), 0);
    p::HWINEVENTHOOK h = desktop_test::hook_foreground();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(os::desktop_refusal(), "");
    EXPECT_EQ(foreground_application(), "editor");
    EXPECT_EQ(os::UnhookWinEvent(h), 1);
    sd_bus_flush_close_unref(rival);
}

// What doctor does, asking which door answers, leaves a running watcher's
// script in place.
TEST_F(WatcherKWin, ALookAtTheDoorLeavesTheRunningScriptAlone) {
    auto racer = kwin.launch("Racer.EXE");
    kwin.launch("editor");  // mapped last, so in front
    p::HWINEVENTHOOK h = desktop_test::hook_foreground();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(os::desktop_report().desktop_source, "KWin script");
    EXPECT_TRUE(kwin.script_loaded(kPlugin));
    kwin.activate({racer.pid});
    EXPECT_TRUE(desktop_test::only_event_is("Racer.EXE"));
    EXPECT_EQ(os::UnhookWinEvent(h), 1);
}

// A host that died left its script loaded under the same plugin name; the
// next one unloads it first (KWin refuses a second under one name).
TEST_F(WatcherKWin, AStaleScriptIsReplacedNotDoubled) {
    auto racer = kwin.launch("Racer.EXE");
    kwin.launch("editor");  // mapped last, so in front
    desktop_test::Scratch scratch;
    std::string stale = scratch.path() + "/stale.js";
    std::ofstream(stale) << "workspace.clientActivated.connect(function (c) { callDBus('org.vcpbridge.Focus.p1', "
                            "'/org/vcpbridge/Focus', 'org.vcpbridge.Focus', 'Activated', '1', 'x'); });\n";
    ASSERT_EQ(desktop_test::run({"gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", "/Scripting",
                                 "--method", "org.kde.kwin.Scripting.loadScript", stale, kPlugin}),
              0);
    ASSERT_TRUE(kwin.script_loaded(kPlugin));
    p::HWINEVENTHOOK h = desktop_test::hook_foreground();
    ASSERT_NE(h, nullptr);
    kwin.activate({racer.pid});
    EXPECT_TRUE(desktop_test::only_event_is("Racer.EXE"));
    EXPECT_EQ(os::UnhookWinEvent(h), 1);
    EXPECT_FALSE(kwin.script_loaded(kPlugin));
}

// Any client of the session bus may call our callback; only KWin's calls
// count.
TEST_F(WatcherKWin, LookAlikeCallsFromAnotherClientCountForNothing) {
    auto racer = kwin.launch("Racer.EXE");
    kwin.launch("editor");  // mapped last, so in front
    p::HWINEVENTHOOK h = desktop_test::hook_foreground();
    ASSERT_NE(h, nullptr);

    sd_bus *impostor = desktop_test::connect_peer(kwin.bus_address());
    ASSERT_NE(impostor, nullptr);
    std::string ours = "org.vcpbridge.Focus.p" + std::to_string(getpid());
    bool answered = false;
    std::string error;
    auto on_reply = [](sd_bus_message *m, void *userdata, sd_bus_error *) {
        auto *e = static_cast<std::pair<bool *, std::string *> *>(userdata);
        const sd_bus_error *err = sd_bus_message_get_error(m);
        *e->second = err && err->name ? err->name : "";
        *e->first = true;
        return 0;
    };
    std::pair<bool *, std::string *> outcome{&answered, &error};
    std::string pid = std::to_string(racer.pid);
    ASSERT_GE(sd_bus_call_method_async(impostor, nullptr, ours.c_str(), "/org/vcpbridge/Focus", "org.vcpbridge.Focus",
                                       "Activated", on_reply, &outcome, "ss", pid.c_str(), "{forged}"),
              0);
    auto deadline = Clock::now() + desktop_test::kBound;
    while (!answered && Clock::now() < deadline) {
        pollfd fds[2] = {{os::events_fd(), POLLIN, 0}, {sd_bus_get_fd(impostor), POLLIN, 0}};
        poll(fds, 2, 100);
        os::dispatch_events();
        while (sd_bus_process(impostor, nullptr) > 0) {
        }
    }
    sd_bus_flush_close_unref(impostor);
    ASSERT_TRUE(answered);
    EXPECT_EQ(error, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_TRUE(g_seen.empty());

    kwin.activate({racer.pid});
    EXPECT_TRUE(desktop_test::only_event_is("Racer.EXE"));
    EXPECT_EQ(os::UnhookWinEvent(h), 1);
}

}  // namespace
