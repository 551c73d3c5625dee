// The watcher and process operations of the Linux backend on a real X
// server (Xvfb with openbox), with real application processes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/linux/events/loop.h"
#include "platform/linux/watcher.h"
#include "platform/linux/desktop/processes.h"
#include "platform/linux/desktop/x11_connection.h"
#include "seam_hook.h"
#include "start_desktop.h"
#include "x_session.h"

namespace {

namespace p = vcpb::platform;
namespace os = vcpb::platform::linux_os;
using desktop_test::XSession;
using Clock = std::chrono::steady_clock;

// One call of the handler, as the tests compare it. The window handle is narrowed to the 32 bits
// of an X window id, and thread holds what the watcher passes for the owner, which the tests
// expect to be its process id.
struct Seen {
    p::HWINEVENTHOOK hook;
    p::DWORD event;
    uint32_t window;
    p::DWORD thread;
};

// Grows by one entry for each hook called, not for each window switch, so two hooks that both take
// a switch add two entries. SetUp empties it, which lets the tests wait for absolute counts.
std::vector<Seen> g_seen;
// The tests set lambdas here that capture their own locals by reference, so it must not outlive
// the test body.
std::function<void(const Seen &)> g_during;  // runs inside the notification

void VCPB_STDCALL record(p::HWINEVENTHOOK hook, p::DWORD event, p::HWND window, p::LONG, p::LONG, p::DWORD thread,
                         p::DWORD) {
    Seen s{hook, event, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)), thread};
    g_seen.push_back(s);
    // Runs after the entry is stored, so a callback that looks at g_seen already finds the event
    // it is called for.
    if (g_during) g_during(s);
}

using desktop_test::foreground_application;

// Dispatches until the condition holds; false when the bound passes.
bool dispatch_until(const std::function<bool()> &done) {
    auto deadline = Clock::now() + desktop_test::kBound;
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{os::events_fd(), POLLIN, 0};
        // Waits at most for what is left of the bound. The result of poll is not needed: after a
        // wake, a timeout or an interruption the loop dispatches and tests the condition again.
        poll(&fd, 1, static_cast<int>(left));
        // A negative result means the source is lost and no further event can come, so the
        // condition gets a last look instead of the loop running on to the bound.
        if (os::dispatch_events() < 0) return done();
    }
    return true;
}

// The timeout of zero makes this a look at the present moment: true only if nothing is readable
// now, not a promise that nothing is on its way.
bool quiet() {
    pollfd fd{os::events_fd(), POLLIN, 0};
    return poll(&fd, 1, 0) == 0;
}

constexpr p::DWORD kRange[] = {p::EVENT_SYSTEM_FOREGROUND, p::EVENT_SYSTEM_MINIMIZEEND};
constexpr p::DWORD kFlags = p::WINEVENT_OUTOFCONTEXT | p::WINEVENT_SKIPOWNPROCESS;

// The two zeros ask for all processes and all threads. The caller owns the hook and has to unhook
// it; the fixture does not.
p::HWINEVENTHOOK hook(p::DWORD flags = kFlags, p::WINEVENTPROC handler = record) {
    return os::SetWinEventHook(kRange[0], kRange[1], nullptr, handler, 0, 0, flags);
}

class WatcherX11 : public ::testing::Test {
   protected:
    void SetUp() override {
        g_seen.clear();
        g_during = nullptr;
        START_DESKTOP(x);
    }
    void TearDown() override {
        // The callback refers to locals of a test body that has already ended, so it is dropped
        // before anything else can run it.
        g_during = nullptr;
        // Handlers open process handles while they look up names; one that is not closed again
        // shows up here, in the test that left it open.
        EXPECT_EQ(os::open_process_handles(), 0u) << "process handles left open";
    }
    XSession x;
};

// Uses no fixture, since no server is to be started. The two rounds differ only in
// WAYLAND_DISPLAY, and that alone must change the reason given from "no X server" to one that
// speaks of Wayland.
TEST(WatcherWithoutX, NoDisplayMeansNoHook) {
    for (const char *wayland : {static_cast<const char *>(nullptr), "wayland-0"}) {
        unsetenv("DISPLAY");
        if (wayland) setenv("WAYLAND_DISPLAY", wayland, 1);
        else unsetenv("WAYLAND_DISPLAY");
        EXPECT_EQ(hook(), nullptr);
        std::string why;
        // The hook only returns null, so the connection is tried directly to get at the text of
        // the reason.
        EXPECT_EQ(os::XDesktop::connect(&why), nullptr);
        EXPECT_NE(why.find(wayland ? "Wayland" : "no X server"), std::string::npos) << why;
        EXPECT_EQ(os::GetForegroundWindow(), nullptr);
        // Zero and not -1: without an installed hook there is no source that could have been lost.
        EXPECT_EQ(os::dispatch_events(), 0);
    }
}

TEST_F(WatcherX11, EachNewActiveWindowIsAForegroundEventWithItsProcess) {
    auto racer = x.launch("Racer.EXE");
    auto editor = x.launch("editor");
    p::HWINEVENTHOOK h = hook();
    ASSERT_NE(h, nullptr);
    std::vector<std::string> names;
    // The name is looked up inside the notification, while the window of the event is still the
    // active one. Asked after the loop, all three answers would be about the last window.
    g_during = [&](const Seen &) { names.push_back(foreground_application()); };

    x.activate(racer.window);
    // Each switch is delivered before the next is made, so that the three cannot merge into fewer
    // events.
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 1; }));
    x.activate(editor.window);
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 2; }));
    x.activate(racer.window);
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 3; }));

    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].hook, h);
    EXPECT_EQ(g_seen[0].event, p::EVENT_SYSTEM_FOREGROUND);
    EXPECT_EQ(g_seen[0].window, racer.window);
    EXPECT_EQ(g_seen[0].thread, static_cast<p::DWORD>(racer.pid));
    EXPECT_EQ(g_seen[1].window, editor.window);
    EXPECT_EQ(g_seen[1].thread, static_cast<p::DWORD>(editor.pid));
    EXPECT_EQ(names, (std::vector<std::string>{"Racer.EXE", "editor", "Racer.EXE"}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(os::GetForegroundWindow()), racer.window);
    EXPECT_TRUE(quiet()) << "the descriptor must be quiet once everything is delivered";

    EXPECT_EQ(os::UnhookWinEvent(h), 1);
    // A handle is good for one unhook; the second finds nothing to remove and returns 0.
    EXPECT_EQ(os::UnhookWinEvent(h), 0);
    EXPECT_EQ(os::GetForegroundWindow(), nullptr) << "the connection goes with the last hook";
}

// The owner is what the server says about the window's client; what the
// window says about itself changes nothing.
TEST_F(WatcherX11, TheServerNamesTheOwnerWhateverTheWindowClaims) {
    // The name serves twice: the application is launched under it, and it is the name the lookup
    // must return. The options make the window give no process id, a wrong one or another machine.
    struct Case {
        const char *name;
        std::vector<std::string> options;
    } cases[] = {
        {"honest", {}},
        {"no-pid", {"--no-pid"}},
        {"claims-the-host", {"--pid", std::to_string(getpid())}},
        {"claims-init", {"--pid", "1"}},
        {"other-machine", {"--machine", "elsewhere.example"}},
    };
    // The handle is not kept here; it is taken from the first recorded event at the end. The hook
    // skips windows of this process, so believing "claims-the-host" would swallow its event and
    // the wait would time out.
    ASSERT_NE(hook(), nullptr);
    std::string name;
    g_during = [&](const Seen &) { name = foreground_application(); };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto app = x.launch(c.name, c.options);
        // Entries pile up over the cases, so each one waits for one more than it found: the third
        // goes from 2 to 3.
        std::size_t before = g_seen.size();
        x.activate(app.window);
        ASSERT_TRUE(dispatch_until([&] { return g_seen.size() == before + 1; }));
        EXPECT_EQ(g_seen.back().window, app.window);
        EXPECT_EQ(g_seen.back().thread, static_cast<p::DWORD>(app.pid));
        EXPECT_EQ(name, c.name);
    }
    os::UnhookWinEvent(g_seen.front().hook);
}

TEST_F(WatcherX11, WindowsOfTheHostsOwnProcessAreSkippedOnlyWhenAsked) {
    desktop_test::OwnWindow mine;
    const uint32_t own = mine.window();
    auto app = x.launch("game");

    p::HWINEVENTHOOK skipping = hook(kFlags);
    p::HWINEVENTHOOK everything = hook(p::WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(skipping, nullptr);
    ASSERT_NE(everything, nullptr);
    x.activate(own);
    // Only the hook without the skip flag hears of the window of this process, which makes one
    // entry. The next switch reaches both hooks and adds two, hence 3 below.
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 1; }));
    x.activate(app.window);
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 3; }));

    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].hook, everything);
    EXPECT_EQ(g_seen[0].window, own);
    EXPECT_EQ(g_seen[0].thread, static_cast<p::DWORD>(getpid()));
    EXPECT_EQ(g_seen[1].hook, skipping) << "hooks get an event in the order they were installed";
    EXPECT_EQ(g_seen[1].window, app.window);
    EXPECT_EQ(g_seen[2].hook, everything);
    os::UnhookWinEvent(skipping);
    os::UnhookWinEvent(everything);
}

// A window kept by the server after its client has gone: the server still
// gives the client's last process id, but that process has gone, so no
// process is opened (the library then writes the default mode).
TEST_F(WatcherX11, AWindowWhoseProcessHasGoneOpensNoProcess) {
    auto orphan = x.launch("orphan", {"--retain"});
    x.quit(orphan);  // it has ended; its window stays
    ASSERT_NE(hook(), nullptr);
    std::string name;
    g_during = [&](const Seen &) { name = foreground_application(); };
    x.activate(orphan.window);
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 1; }));
    EXPECT_EQ(g_seen[0].window, orphan.window);
    EXPECT_EQ(name, "(not opened)");
    os::UnhookWinEvent(g_seen[0].hook);
}

// Between the event and the handler's questions the process exits and a
// new process takes its id: the handle is on the process of the event, which
// has gone, so nothing names the newcomer.
TEST_F(WatcherX11, AProcessIdReusedBeforeTheQueryNamesNoOtherProcess) {
    auto doomed = x.launch("doomed");
    ASSERT_NE(hook(), nullptr);
    pid_t newcomer = -1;
    int clone_error = 0;
    // during is what the handle opened from the event leads to, fresh what the same number leads
    // to when looked up anew. The second is the control: it shows that the id really has a new
    // owner.
    std::string during, fresh;
    p::DWORD pid_seen = 0;
    bool acted = false;
    g_during = [&](const Seen &) {
        // Once: the window manager may activate another window when the
        // doomed one goes.
        if (acted) return;
        acted = true;
        p::HWND window = os::GetForegroundWindow();
        // The id has to be read while the process still lives, because the next steps kill it and
        // give the number to another.
        os::GetWindowThreadProcessId(window, &pid_seen);
        x.kill_app(doomed);
        // The id again, for a process of ours.
        newcomer = desktop_test::start_with_id(static_cast<pid_t>(pid_seen), "/bin/sleep", {"sleep", "60"});
        if (newcomer < 0) {
            // Saved at once, before later calls overwrite errno, and judged in the test body,
            // since a skip or a fatal assertion in here would leave only this lambda.
            clone_error = errno;
            return;
        }
        // This pin is made after the id has changed hands, so it must find the newcomer.
        int pin = os::pin_process(pid_seen);
        if (pin >= 0 && !os::image_path(pin, fresh)) fresh = "(no image)";
        if (pin >= 0) close(pin);
        p::HANDLE process = os::OpenProcess(p::PROCESS_QUERY_INFORMATION | p::PROCESS_VM_READ, 0, pid_seen);
        if (!process) {
            // The two texts keep two failures apart: no process could be opened, or one was opened
            // but has no image to name any more. The test expects the second.
            during = "(not opened)";
            return;
        }
        p::WCHAR path[260];
        p::DWORD size = 260;
        during = os::QueryFullProcessImageNameW(process, 0, path, &size) ? vcpb::utf::to_utf8(std::u16string(path))
                                                                        : "(no image)";
        os::CloseHandle(process);
    };
    x.activate(doomed.window);
    ASSERT_TRUE(dispatch_until([] { return !g_seen.empty(); }));
    // The newcomer is killed and reaped before the checks below, which can leave the test early
    // and would otherwise leave a sleep of 60 seconds behind.
    if (newcomer > 0) {
        kill(newcomer, SIGKILL);
        waitpid(newcomer, nullptr, 0);
    }
    os::UnhookWinEvent(g_seen[0].hook);
    // Choosing a process id is up to the kernel: it may lack the permission (EPERM) or the call
    // (ENOSYS), or the id may still be in use (EEXIST). These skip the test; any other error fails
    // it.
    if (clone_error == EPERM || clone_error == ENOSYS || clone_error == EEXIST)
        GTEST_SKIP() << "a process id cannot be reused on purpose here: " << std::strerror(clone_error);
    ASSERT_EQ(clone_error, 0) << std::strerror(clone_error);
    EXPECT_EQ(static_cast<p::DWORD>(newcomer), pid_seen);
    // Started as /bin/sleep but expected under /usr/bin, so this counts on /bin being a link to
    // /usr/bin.
    ASSERT_EQ(fresh, "/usr/bin/sleep") << "the id was not taken over";
    EXPECT_EQ(during, "(no image)") << "the handle must stay on the process of the event";
}

TEST_F(WatcherX11, TheServerGoingAwayEndsTheWatchCleanly) {
    auto app = x.launch("app");
    p::HWINEVENTHOOK h = hook();
    ASSERT_NE(h, nullptr);
    x.activate(app.window);
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 1; }));
    x.stop_server();

    int result = 0;
    auto deadline = Clock::now() + desktop_test::kBound;
    // The loss need not show in the first dispatch, so results of 0 or more only lead to another
    // round, until -1 comes or the bound passes.
    while (result >= 0 && Clock::now() < deadline) {
        pollfd fd{os::events_fd(), POLLIN, 0};
        poll(&fd, 1, 1000);
        result = os::dispatch_events();
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(quiet()) << "a lost connection must not keep the descriptor readable";
    EXPECT_EQ(os::dispatch_events(), -1) << "it keeps saying so while the hook is installed";
    EXPECT_EQ(os::GetForegroundWindow(), nullptr);
    p::DWORD pid = 0;
    EXPECT_EQ(os::GetWindowThreadProcessId(reinterpret_cast<p::HWND>(uintptr_t{app.window}), &pid), 0u);
    EXPECT_EQ(g_seen.size(), 1u);
    // The hook outlives its server and still has to be removed. Only then does dispatch_events go
    // from -1 back to 0, the answer for having nothing to watch.
    EXPECT_EQ(os::UnhookWinEvent(h), 1);
    EXPECT_EQ(os::dispatch_events(), 0);
    EXPECT_EQ(hook(), nullptr) << "there is no server to watch any more";
}

TEST_F(WatcherX11, HooksChangedDuringADeliveryTakeEffectAfterIt) {
    auto one = x.launch("one");
    auto two = x.launch("two");
    p::HWINEVENTHOOK first = hook(), second = hook(), third = nullptr;
    p::BOOL removed = 0;
    g_during = [&](const Seen &s) {
        // Acts once, in the first call for the first hook; a set third marks that it has been
        // done.
        if (s.hook != first || third) return;
        removed = os::UnhookWinEvent(second);
        third = hook();
    };
    x.activate(one.window);
    // A single entry: second was removed before its turn came, and third, installed during this
    // delivery, has no part in it. The next switch reaches first and third, which makes 3.
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 1; }));
    x.activate(two.window);
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 3; }));
    EXPECT_EQ(removed, 1);
    ASSERT_NE(third, nullptr);
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].hook, first);
    EXPECT_EQ(g_seen[1].hook, first);
    EXPECT_EQ(g_seen[2].hook, third);
    EXPECT_EQ(g_seen[2].window, two.window);
    os::UnhookWinEvent(first);
    os::UnhookWinEvent(third);
}

TEST_F(WatcherX11, TheDescriptorStaysTheSameAndQuietWhileNothingChanges) {
    // Taken before any hook exists. It must keep its number through hooking, unhooking and hooking
    // again, so that a host can put it in its poll set once.
    int fd = os::events_fd();
    ASSERT_GE(fd, 0);
    auto app = x.launch("app");
    p::HWINEVENTHOOK h = hook();
    EXPECT_EQ(os::events_fd(), fd);
    EXPECT_TRUE(quiet());
    EXPECT_EQ(os::dispatch_events(), 0);
    x.activate(app.window);
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 1; }));
    EXPECT_TRUE(quiet());
    os::UnhookWinEvent(h);
    h = hook();
    EXPECT_EQ(os::events_fd(), fd);
    os::UnhookWinEvent(h);
}

// The descriptor wakes for what the watcher may have to deliver, which is
// more than it delivers: X reports every property change of the root (a
// window manager writes several for one switch). A dispatch that finds no
// new active window delivers nothing, and the descriptor is quiet again.
TEST_F(WatcherX11, OtherChangesOfTheRootWakeTheDescriptorForADispatchThatDeliversNothing) {
    auto app = x.launch("app");
    p::HWINEVENTHOOK h = hook();
    x.activate(app.window);
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 1; }));
    ASSERT_TRUE(quiet());

    // A connection of the test's own, so that the change comes from a client other than the
    // watcher. The null name takes the server from DISPLAY.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char name[] = "VCPB_TEST_NOTE";
    // The length leaves out the closing zero of the array, and the 0 before it has the server
    // create the atom if it does not exist.
    auto *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    ASSERT_NE(atom, nullptr);
    // The second round shows that the descriptor still wakes after a dispatch that delivered
    // nothing.
    for (uint32_t value : {1u, 2u}) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &value);
        // xcb buffers requests; without the flush the server would not see the change and the poll
        // below would run into its bound.
        xcb_flush(c);
        pollfd fd{os::events_fd(), POLLIN, 0};
        EXPECT_EQ(poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(desktop_test::kBound).count())), 1)
            << "a change of the root wakes the descriptor";
        EXPECT_EQ(os::dispatch_events(), 0);
        EXPECT_TRUE(quiet()) << "the dispatch took what woke it";
    }
    std::free(atom);
    xcb_disconnect(c);
    EXPECT_EQ(g_seen.size(), 1u);
    os::UnhookWinEvent(h);
}

// A question asked between dispatches reads the server's socket, and with
// it an announcement that was waiting there: the descriptor must still say
// that there is something to deliver.
TEST_F(WatcherX11, AnnouncementsReadByAQuestionBetweenDispatchesAreNotLost) {
    auto one = x.launch("one");
    auto two = x.launch("two");
    p::HWINEVENTHOOK h = hook();
    x.activate(one.window);
    ASSERT_TRUE(dispatch_until([] { return g_seen.size() == 1; }));
    ASSERT_TRUE(quiet());
    x.activate(two.window);
    ASSERT_TRUE(x.wait_until_active(two.window));  // the announcement is in our socket now
    p::DWORD pid = 0;
    // Asks about the first window although the second is active: what counts is the round trip,
    // whose reply is read from the same socket as the waiting announcement. Afterwards the socket
    // may be empty, so its readiness alone cannot tell of the event.
    EXPECT_EQ(os::GetWindowThreadProcessId(reinterpret_cast<p::HWND>(uintptr_t{one.window}), &pid),
              static_cast<p::DWORD>(one.pid));
    EXPECT_FALSE(quiet()) << "the announcement the question read must keep the descriptor readable";
    EXPECT_EQ(os::dispatch_events(), 1);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].window, two.window);
    EXPECT_TRUE(quiet());
    os::UnhookWinEvent(h);
}

TEST_F(WatcherX11, HooksThatCannotBeServedAreRefused) {
    // One reason for each refusal: here no handler, then a range whose lower end is above its
    // upper end, then a thread id.
    EXPECT_EQ(os::SetWinEventHook(3, 3, nullptr, nullptr, 0, 0, kFlags), nullptr);
    EXPECT_EQ(os::SetWinEventHook(0x17, 3, nullptr, record, 0, 0, kFlags), nullptr);
    EXPECT_EQ(os::SetWinEventHook(3, 0x17, nullptr, record, 0, 1234, kFlags), nullptr) << "X has no threads";
    EXPECT_EQ(os::UnhookWinEvent(nullptr), 0);
    EXPECT_EQ(os::UnhookWinEvent(reinterpret_cast<p::HWINEVENTHOOK>(uintptr_t{0x1234})), 0);
}

}  // namespace
