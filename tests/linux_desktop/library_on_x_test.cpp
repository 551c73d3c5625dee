// The library's own foreground watcher on the Linux desktop: the exports as a
// host calls them, the Linux backend's watcher and process operations on a
// real X server, and the simulated monitor, whose call log shows every VCP
// write. (The Linux backend's monitors take the simulated one's place when
// they are in the table.)
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/backends.h"
#include "platform/linux/watcher.h"
#include "platform/linux/desktop/processes.h"
#include "platform/simulated/world.h"
#include "state.h"
#include "vcpbridge.h"
#include "vcpbridge_events.h"
#include "library_on_desktop.h"
#include "start_desktop.h"
#include "mock_logind.h"
#include "x_session.h"

namespace {

namespace p = vcpb::platform;
namespace os = vcpb::platform::linux_os;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

std::vector<std::string> g_matched;
int32_t VCPB_STDCALL matched(const vcpb_wchar_t *name) {
    g_matched.push_back(name ? vcpb::utf::to_utf8(std::u16string(name)) : "(null)");
    return 0;
}

class LibraryOnX : public desktop_test::LibraryOnDesktop {
   protected:
    void SetUp() override {
        START_DESKTOP(x);
        select();
        ovri_set_app_string(u"Racer.EXE", 3, 0);
        ovri_set_app_string(u"player", 5, 0);
        g_matched.clear();
        PJT_SetCallback(matched);
        world.clear_log();
    }
    void TearDown() override {
        PJT_SetCallback(nullptr);
        LibraryOnDesktop::TearDown();
    }

    desktop_test::XSession x;
};

std::string foreground_name() {
    std::string name = "(none)";
    static std::string *out;
    out = &name;
    PJT_SetCallback([](const vcpb_wchar_t *n) VCPB_STDCALL -> int32_t {
        *out = n ? vcpb::utf::to_utf8(std::u16string(n)) : "(null)";
        return 0;
    });
    PJT_SetAppNameCallback();
    PJT_SetCallback(matched);
    return name;
}

TEST_F(LibraryOnX, TheDisplayModeFollowsTheActiveWindow) {
    auto racer = x.launch("Racer.EXE");
    auto editor = x.launch("editor");
    auto player = x.launch("PLAYER");  // the table's comparison folds A-Z
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));

    x.activate(racer.window);
    ASSERT_TRUE(until_writes(1));
    x.activate(editor.window);
    ASSERT_TRUE(until_writes(2));
    x.activate(player.window);
    ASSERT_TRUE(until_writes(3));
    EXPECT_EQ(writes(), (Lines{"SetVCPFeature(PM1, 0xE0, 3)", "SetVCPFeature(PM1, 0xE0, 1)",
                               "SetVCPFeature(PM1, 0xE0, 5)"}));
    EXPECT_EQ(g_matched, (std::vector<std::string>{"Racer.EXE", "PLAYER"})) << "only listed applications";
    EXPECT_EQ(foreground_name(), "PLAYER");

    EXPECT_EQ(ovri_unhook_windows_event(), 1);
    EXPECT_EQ(foreground_name(), "(null)");
    x.activate(racer.window);
    pollfd fd{vcpb_events_fd(), POLLIN, 0};
    EXPECT_EQ(poll(&fd, 1, 0), 0) << "nothing is watched any more";
    EXPECT_EQ(vcpb_events_dispatch(), 0);
    EXPECT_EQ(writes().size(), 3u);
}

TEST_F(LibraryOnX, TheHostsOwnWindowLeavesTheModeAlone) {
    desktop_test::OwnWindow mine;
    const uint32_t own = mine.window();
    auto racer = x.launch("Racer.EXE");
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
    // The host's window first, then an application's: only the second
    // brings a write.
    x.activate(own);
    x.activate(racer.window);
    ASSERT_TRUE(until_writes(1));
    EXPECT_EQ(writes(), (Lines{"SetVCPFeature(PM1, 0xE0, 3)"}));
}

// The process of the active window exits and its id is taken over just
// before the library's handler asks: the library's handle is on the process
// of the event, which has gone, so it writes the default mode and keeps the
// name it had, rather than taking the newcomer for the application.
TEST_F(LibraryOnX, AProcessIdReusedBeforeTheHandlerNamesNoOtherApplication) {
    auto racer = x.launch("Racer.EXE");
    auto doomed = x.launch("player");
    const pid_t doomed_pid = doomed.pid;
    // What takes the id over: a program named as a listed application.
    desktop_test::Scratch scratch;
    const std::string impostor = scratch.path() + "/player";
    std::filesystem::copy_file("/bin/sleep", impostor);

    // A hook installed before the library's gets each event first.
    static std::function<void()> before_library;
    pid_t newcomer = -1;
    int clone_error = 0;
    std::string newcomer_image;
    before_library = [&] {
        p::DWORD pid = 0;
        os::GetWindowThreadProcessId(os::GetForegroundWindow(), &pid);
        if (pid != static_cast<p::DWORD>(doomed_pid)) return;
        x.kill_app(doomed);
        newcomer = desktop_test::start_with_id(static_cast<pid_t>(pid), impostor, {"player", "60"});
        if (newcomer < 0) {
            clone_error = errno;
            return;
        }
        // The library asks now: the newcomer is the impostor.
        int pin = os::pin_process(pid);
        if (pin >= 0 && !os::image_path(pin, newcomer_image)) newcomer_image = "(no image)";
        if (pin >= 0) close(pin);
    };
    p::HWINEVENTHOOK first = os::SetWinEventHook(
        p::EVENT_SYSTEM_FOREGROUND, p::EVENT_SYSTEM_FOREGROUND, nullptr,
        [](p::HWINEVENTHOOK, p::DWORD, p::HWND, p::LONG, p::LONG, p::DWORD, p::DWORD) VCPB_STDCALL { before_library(); },
        0, 0, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
    x.activate(racer.window);
    ASSERT_TRUE(until_writes(1));
    world.clear_log();
    g_matched.clear();

    x.activate(doomed.window);
    ASSERT_TRUE(until_writes(1));
    if (newcomer > 0) {
        kill(newcomer, SIGKILL);
        waitpid(newcomer, nullptr, 0);
    }
    os::UnhookWinEvent(first);
    before_library = nullptr;
    if (clone_error == EPERM || clone_error == ENOSYS || clone_error == EEXIST)
        GTEST_SKIP() << "a process id cannot be reused on purpose here: " << std::strerror(clone_error);
    ASSERT_GT(newcomer, 0) << std::strerror(clone_error);
    EXPECT_EQ(newcomer, doomed_pid) << "the id was taken over";
    ASSERT_EQ(newcomer_image, impostor) << "the impostor was not in place when the library asked";
    // The window manager may give the focus back to Racer.EXE once the
    // doomed window has gone; that brings a write of its own, later.
    ASSERT_FALSE(writes().empty());
    EXPECT_EQ(writes().front(), "SetVCPFeature(PM1, 0xE0, 1)") << "the default mode, as for a process not opened";
    for (auto &w : writes()) EXPECT_NE(w, "SetVCPFeature(PM1, 0xE0, 5)") << "the impostor's mode";
    for (auto &name : g_matched) EXPECT_NE(name, "player") << "the impostor was taken for the application";
}

TEST_F(LibraryOnX, TheServerGoingAwayStopsTheWatcherCleanly) {
    auto racer = x.launch("Racer.EXE");
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
    x.activate(racer.window);
    ASSERT_TRUE(until_writes(1));
    x.stop_server();
    int result = 0;
    for (auto deadline = Clock::now() + desktop_test::kBound; result >= 0 && Clock::now() < deadline;) {
        pollfd fd{vcpb_events_fd(), POLLIN, 0};
        poll(&fd, 1, 1000);
        result = vcpb_events_dispatch();
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ovri_unhook_windows_event(), 1);
    EXPECT_FALSE(ovri_init_windows_evenet_hook(1)) << "no server to watch";
    EXPECT_EQ(writes().size(), 1u);
}

// A host that listens for system changes keeps its hooks through a
// restart of the X server: told that it went and that it is back, and the
// window in front on the new server is delivered.
TEST_F(LibraryOnX, AListeningHostKeepsTheWatcherThroughARestartOfTheServer) {
    static std::vector<int> changes;
    changes.clear();
    ASSERT_GE(vcpb_events_on_system_change([](int change, void *) { changes.push_back(change); }, nullptr), 0);
    auto racer = x.launch("Racer.EXE");
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
    x.activate(racer.window);
    ASSERT_TRUE(until_writes(1));
    auto told = [&](int change) {
        for (auto deadline = Clock::now() + desktop_test::kBound; Clock::now() < deadline;) {
            if (std::find(changes.begin(), changes.end(), change) != changes.end()) return true;
            pollfd fd{vcpb_events_fd(), POLLIN, 0};
            poll(&fd, 1, 100);
            EXPECT_GE(vcpb_events_dispatch(), 0) << "the watcher is not cut off";
        }
        return false;
    };
    x.stop_server();
    ASSERT_TRUE(told(VCPB_DESKTOP_LOST));
    std::string why;
    ASSERT_TRUE(x.restart_server(&why)) << why;
    auto player = x.launch("PLAYER");
    x.activate(player.window);
    ASSERT_TRUE(told(VCPB_DESKTOP_BACK));
    ASSERT_TRUE(until_writes(2));
    EXPECT_EQ(writes().back(), "SetVCPFeature(PM1, 0xE0, 5)");
    EXPECT_EQ(std::count(changes.begin(), changes.end(), VCPB_DESKTOP_LOST), 1);
    vcpb_events_on_system_change(nullptr, nullptr);
}

// The change that the X server went away is a notification like the
// others: a dispatch from inside it does nothing, so a change that arrives
// meanwhile is told by the next dispatch, not into the callback still
// running.
TEST_F(LibraryOnX, ADispatchFromTheDesktopLostCallbackDoesNothing) {
    desktop_test::MockLogind logind;
    struct Seen {
        desktop_test::MockLogind *logind;
        std::vector<int> changes;
        int depth = 0, deepest = 0, nested_result = -2;
    };
    static Seen seen;
    seen = Seen{&logind, {}, 0, 0, -2};
    int heard = vcpb_events_on_system_change(
        [](int change, void *) {
            seen.deepest = std::max(seen.deepest, ++seen.depth);
            seen.changes.push_back(change);
            if (change == VCPB_DESKTOP_LOST) {
                // A wake heard while the callback runs.
                seen.logind->prepare_for_sleep(false);
                pollfd fd{vcpb_events_fd(), POLLIN, 0};
                poll(&fd, 1, static_cast<int>(desktop_test::kBound.count() * 1000));
                seen.nested_result = vcpb_events_dispatch();
            }
            --seen.depth;
        },
        nullptr);
    ASSERT_TRUE(heard & VCPB_SYSTEM_WOKE) << heard;
    auto racer = x.launch("Racer.EXE");
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
    x.activate(racer.window);
    ASSERT_TRUE(until_writes(1));
    x.stop_server();
    auto told = [](int change) { return std::count(seen.changes.begin(), seen.changes.end(), change); };
    for (auto deadline = Clock::now() + desktop_test::kBound; told(VCPB_SYSTEM_WOKE) == 0 && Clock::now() < deadline;) {
        pollfd fd{vcpb_events_fd(), POLLIN, 0};
        poll(&fd, 1, 100);
        vcpb_events_dispatch();
    }
    EXPECT_EQ(told(VCPB_DESKTOP_LOST), 1);
    EXPECT_EQ(told(VCPB_SYSTEM_WOKE), 1);
    EXPECT_EQ(seen.nested_result, 0);
    EXPECT_EQ(seen.deepest, 1) << "the callback was entered again from inside itself";
    vcpb_events_on_system_change(nullptr, nullptr);
}

// X, udev and logind on the one descriptor: not one wake-up in an idle
// second.
TEST_F(LibraryOnX, TheOneDescriptorSleepsWhileNothingChanges) {
    desktop_test::MockLogind logind;
    int heard = vcpb_events_on_system_change([](int, void *) {}, nullptr);
    EXPECT_TRUE(heard & VCPB_SYSTEM_WOKE) << heard;
    auto racer = x.launch("Racer.EXE");
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
    x.activate(racer.window);
    ASSERT_TRUE(until_writes(1));
    // What the switch left behind is taken first.
    pollfd fd{vcpb_events_fd(), POLLIN, 0};
    while (poll(&fd, 1, 200) > 0) vcpb_events_dispatch();
    int wakeups = 0;
    auto end = Clock::now() + std::chrono::seconds(1);
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        if (poll(&fd, 1, static_cast<int>(left)) > 0) {
            ++wakeups;
            vcpb_events_dispatch();
        }
    }
    EXPECT_EQ(wakeups, 0);
    vcpb_events_on_system_change(nullptr, nullptr);
}

}  // namespace
