// The watcher on a real headless GNOME Shell running our extension (the
// form for this Shell, from the build folder, installed for the test's
// user before the login): the focus window's process comes as a signal
// from the Shell's own connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bus_peer.h"
#include "gnome_session.h"
#include "platform/linux/events/loop.h"
#include "platform/linux/watcher.h"
#include "platform/linux/desktop/gnome.h"
#include "platform/linux/desktop/processes.h"
#include "seam_hook.h"
#include "start_desktop.h"

namespace {

namespace p = vcpb::platform;
namespace os = vcpb::platform::linux_os;
namespace fs = std::filesystem;
using desktop_test::GnomeSession;
using Clock = std::chrono::steady_clock;
using desktop_test::dispatch_until;
using desktop_test::foreground_application;
using desktop_test::g_seen;

class WatcherGnome : public ::testing::Test {
   protected:
    // Activates the app until the watcher has it in front: the Shell may
    // still be giving the focus to a window it has just mapped.
    bool in_front(GnomeSession::App &app, const std::string &name) {
        auto deadline = Clock::now() + desktop_test::kBound;
        while (Clock::now() < deadline) {
            gnome.activate({app.pid});
            if (dispatch_until([&] { return foreground_application() == name; }, std::chrono::milliseconds(500)))
                return true;
        }
        return false;
    }
    void SetUp() override {
        g_seen.clear();
        START_DESKTOP(gnome);
        std::string why;
        ASSERT_TRUE(gnome.login_with_our_extension(&why)) << why;
    }
    void TearDown() override { EXPECT_EQ(os::open_process_handles(), 0u) << "process handles left open"; }
    GnomeSession gnome;
};

TEST_F(WatcherGnome, TheFocusWindowsProcessComesFromTheExtension) {
    auto racer = gnome.launch("Racer.EXE");
    auto editor = gnome.launch("editor");
    gnome.activate({editor.pid});
    os::GnomeShellProbe probe = os::probe_gnome_shell();
    EXPECT_TRUE(probe.shell_on_bus && probe.extension_running) << probe.problem;

    p::HWINEVENTHOOK h = desktop_test::hook_foreground();
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(os::desktop_source_in_use(), "GNOME Shell extension");
    ASSERT_TRUE(in_front(editor, "editor"));
    g_seen.clear();

    gnome.activate({racer.pid});
    ASSERT_TRUE(dispatch_until([] { return !g_seen.empty(); }));
    gnome.activate({racer.pid, editor.pid, racer.pid, editor.pid});
    ASSERT_TRUE(dispatch_until([&] { return g_seen.back().pid == static_cast<p::DWORD>(editor.pid); }));
    EXPECT_EQ(os::dispatch_events(), 0);
    EXPECT_EQ(g_seen[0].pid, static_cast<p::DWORD>(racer.pid));
    EXPECT_EQ(g_seen[0].application, "Racer.EXE");
    EXPECT_EQ(g_seen.back().application, "editor");
    EXPECT_EQ(os::UnhookWinEvent(h), 1);
}

// A window the Shell names this process for (the watcher's own) is not an
// event; the next one is.
TEST_F(WatcherGnome, TheWatchersOwnWindowIsPassedOver) {
    auto racer = gnome.launch("Racer.EXE");
    gnome.launch("editor", {}, /*ours=*/true);
    gnome.activate({racer.pid});
    p::HWINEVENTHOOK h = desktop_test::hook_foreground();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(in_front(racer, "Racer.EXE"));
    g_seen.clear();
    gnome.activate({getpid()});  // its window is this process's, as far as the Shell knows
    ASSERT_TRUE(dispatch_until([] { return desktop_test::foreground_process() == static_cast<p::DWORD>(getpid()); }));
    EXPECT_TRUE(g_seen.empty());
    gnome.activate({racer.pid});
    EXPECT_TRUE(desktop_test::only_event_is("Racer.EXE"));
    EXPECT_EQ(os::UnhookWinEvent(h), 1);
}

// Anyone on the session bus may broadcast a FocusChanged of its own, or
// send one straight to us; only the Shell's count.
TEST_F(WatcherGnome, LookAlikeSignalsFromAnotherClientCountForNothing) {
    auto racer = gnome.launch("Racer.EXE");
    auto editor = gnome.launch("editor");
    gnome.activate({editor.pid});
    p::HWINEVENTHOOK h = desktop_test::hook_foreground();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(in_front(editor, "editor"));
    g_seen.clear();

    sd_bus *impostor = desktop_test::connect_peer(gnome.bus_address());
    ASSERT_NE(impostor, nullptr);
    ASSERT_GE(sd_bus_emit_signal(impostor, "/org/vcpbridge/Focus", "org.vcpbridge.Focus", "FocusChanged", "is",
                                 static_cast<int32_t>(racer.pid), "1"),
              0);
    // And straight to the watcher's connection, the other one of this
    // process on the bus.
    ASSERT_EQ(desktop_test::send_focus_to_process(impostor, getpid(), racer.pid, "2"), 1);
    // Once the bus has routed them (a round trip after them), they are in
    // the watcher's socket, or nowhere.
    sd_bus_message *reply = nullptr;
    ASSERT_GE(sd_bus_call_method(impostor, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetId", nullptr, &reply, ""),
              0);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(impostor);
    EXPECT_EQ(os::dispatch_events(), 0);
    EXPECT_TRUE(g_seen.empty());
    gnome.activate({racer.pid});
    ASSERT_TRUE(dispatch_until([] { return !g_seen.empty(); }));
    gnome.activate({editor.pid});
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 2; }));
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].application, "Racer.EXE");
    EXPECT_EQ(g_seen[1].application, "editor");
    EXPECT_EQ(os::UnhookWinEvent(h), 1);
}

}  // namespace
