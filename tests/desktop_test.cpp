// The simulated desktop's own behaviour and checks: the watcher's tests rely
// on its event delivery and on its catching leaked or misused process
// handles and hooks, so they are tested against the seam directly.
#include <vector>

#include "common/utf.h"
#include "platform/backends.h"
#include "platform/platform.h"
#include "platform/simulated/world.h"

#include <gtest/gtest.h>

namespace vcpb::testing {
namespace {

namespace p = platform;
// The simulated backend's own operations, called directly.
const p::Platform &simulated = p::simulated_platform;
using sim::Lines;

// What a handler was given: "HOOKn event HWNDn thread", one line a call.
Lines g_delivered;
// Event handlers are plain function pointers with no context argument, so they reach the running
// test's world through this pointer. SetUp sets it before a test can install a hook or raise an
// event.
sim::World *g_world = nullptr;

// Adds one line per call, such as "first HOOK1 0x03 HWND2 0 0 " and the thread id. The desktop
// turns handles into names, so expected lines don't depend on handle values. Object and child ids
// are logged too, in decimal, while the event is in hex.
void record(const char *who, p::HWINEVENTHOOK hook, p::DWORD event, p::HWND window, p::LONG object_id,
            p::LONG child_id, p::DWORD thread) {
    auto &d = g_world->desktop;
    g_delivered.push_back(std::string(who) + " " + d.hook_name(hook) + " " + sim::hex(event) + " " +
                          d.window_name(window) + " " + std::to_string(object_id) + " " + std::to_string(child_id) +
                          " " + std::to_string(thread));
}
// Forwards under its own name, so a line tells which handler got the event when two hooks admit
// it. The last argument, the event time, is dropped because no expected line could predict it.
void VCPB_STDCALL first(p::HWINEVENTHOOK h, p::DWORD e, p::HWND w, p::LONG o, p::LONG c, p::DWORD t, p::DWORD) {
    record("first", h, e, w, o, c, t);
}
void VCPB_STDCALL second(p::HWINEVENTHOOK h, p::DWORD e, p::HWND w, p::LONG o, p::LONG c, p::DWORD t, p::DWORD) {
    record("second", h, e, w, o, c, t);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own world and hook,
// window and process names count from the start again. The expected strings rely on that
// numbering.
class DesktopTest : public ::testing::Test {
   protected:
    // The delivery record is a global that outlives the fixture, so it is emptied here; otherwise
    // lines from an earlier test would show up in the next one's comparison.
    void SetUp() override {
        g_world = &world;
        g_delivered.clear();
    }
    void TearDown() override {
        // Several tests leave hooks installed. They are removed here while the world still exists,
        // since TearDown runs before the fixture's members are destroyed.
        for (auto &hook : desk.installed_hooks()) simulated.UnhookWinEvent(hook.handle);
    }
    sim::World world;
    // Refers into `world`, so it must stay declared after it: members are initialised in
    // declaration order.
    sim::Desktop &desk = world.desktop;
};

TEST_F(DesktopTest, EventsReachTheHooksWhoseFiltersAdmitThem) {
    auto &app = desk.add_application(u"C:\\a.exe");
    auto &other = desk.add_application(u"C:\\b.exe");
    // Windows are named in the order they appear: the host's is HWND1, this application's HWND2
    // and the other's HWND3, as the expected lines below show.
    p::DWORD app_thread = desk.window(app.main_window)->thread_id;
    // Both ends of the range are inclusive: 0x03 and 0x17 are delivered, while their outer
    // neighbours 0x02 and 0x18 are not.
    simulated.SetWinEventHook(0x03, 0x17, nullptr, &first, 0, 0, p::WINEVENT_SKIPOWNPROCESS);
    simulated.SetWinEventHook(0x17, 0x17, nullptr, &second, app.id, 0, 0);  // one event, one process, own process too

    desk.raise_event(0x02, app.main_window);      // below every range
    desk.raise_event(0x18, app.main_window);      // above
    desk.raise_event(0x03, app.main_window);
    desk.raise_event(0x17, app.main_window);
    desk.raise_event(0x17, other.main_window);    // second's process filter
    desk.raise_event(0x17, desk.host().main_window);  // first skips the host's own events
    std::string t = std::to_string(app_thread);
    std::string host_t = std::to_string(desk.window(desk.host().main_window)->thread_id);
    std::string other_t = std::to_string(desk.window(other.main_window)->thread_id);
    // Six events give four lines. 0x03 reaches only the first hook; 0x17 from the filtered process
    // reaches both, in the order they were installed; 0x17 from the other process reaches the
    // first alone; the host's 0x17 reaches neither, since the second hook admits only app.id.
    EXPECT_EQ(g_delivered, (Lines{"first HOOK1 0x03 HWND2 0 0 " + t, "first HOOK1 0x17 HWND2 0 0 " + t,
                                  "second HOOK2 0x17 HWND2 0 0 " + t, "first HOOK1 0x17 HWND3 0 0 " + other_t}));

    g_delivered.clear();
    // The process filters judge the source named here, not the window's owner. So both hooks admit
    // a host window's event as coming from app.id, while the thread reported is still that of the
    // host's window.
    desk.raise_event(0x17, desk.host().main_window, app.id);  // the source can be named apart from the window
    EXPECT_EQ(g_delivered, (Lines{"first HOOK1 0x17 HWND1 0 0 " + host_t, "second HOOK2 0x17 HWND1 0 0 " + host_t}));
    // Only the two installations are in the log: raising events and calling handlers adds nothing
    // to it. The final 0x02 is the skip-own-process flag, and a handler is written as a word
    // because its address varies.
    EXPECT_EQ(world.log(), (Lines{"SetWinEventHook(0x03, 0x17, null, handler, 0, 0, 0x02)",
                                  "SetWinEventHook(0x17, 0x17, null, handler, " + std::to_string(app.id) + ", 0, 0x00)"}));
}

TEST_F(DesktopTest, HandlersMayChangeTheHooksDuringADelivery) {
    // Static because a member function of a local class can't use the enclosing function's
    // automatic variables.
    static p::HWINEVENTHOOK victim;
    struct Rehook {
        static void VCPB_STDCALL handler(p::HWINEVENTHOOK h, p::DWORD e, p::HWND w, p::LONG o, p::LONG c, p::DWORD t,
                                         p::DWORD) {
            record("rehook", h, e, w, o, c, t);
            // Makes the change happen once. The first delivery clears `victim`, so later ones only
            // record and the number of hooks stays fixed.
            if (victim) {
                simulated.UnhookWinEvent(victim);
                victim = nullptr;
                // Enough new hooks to move the vector the delivery walks.
                for (int i = 0; i < 20; ++i) simulated.SetWinEventHook(0x03, 0x03, nullptr, &second, 0, 0, 0);
            }
        }
    };
    simulated.SetWinEventHook(0x03, 0x03, nullptr, &Rehook::handler, 0, 0, 0);
    // Installed after the rehooking handler, so it comes later in the same delivery. In the other
    // order it would already have been called by the time it is removed.
    victim = simulated.SetWinEventHook(0x03, 0x03, nullptr, &first, 0, 0, 0);
    // Without a window the event carries a null window and thread 0, which is what the record
    // shows.
    desk.raise_event(0x03);
    EXPECT_EQ(g_delivered, (Lines{"rehook HOOK1 0x03 null 0 0 0"}));  // neither the removed nor the new ones
    g_delivered.clear();
    desk.raise_event(0x03);
    // The rehooking handler once plus the 20 hooks it added: 1 + 20 = 21. The removed hook stays
    // silent.
    EXPECT_EQ(g_delivered.size(), 21u);
}

TEST_F(DesktopTest, ProcessesAnswerAsScripted) {
    auto &app = desk.add_application(u"C:\\Games\\Game.EXE");
    auto &locked = desk.add_application(u"C:\\locked.exe");
    locked.openable = false;
    // Four separate causes give the same null: process id 0, an id nobody has, a process scripted
    // as not openable, and an injected fault.
    EXPECT_EQ(simulated.OpenProcess(0x410, 0, 0), nullptr);
    EXPECT_EQ(simulated.OpenProcess(0x410, 0, 4242), nullptr);
    EXPECT_EQ(simulated.OpenProcess(0x410, 0, locked.id), nullptr);
    // The count of 1 uses the fault up on the next call, so the same process can be opened further
    // down.
    world.inject("OpenProcess", sim::Fault::fails, 1);
    EXPECT_EQ(simulated.OpenProcess(0x410, 0, app.id), nullptr);

    p::DWORD pid = 0;
    EXPECT_NE(simulated.GetWindowThreadProcessId(app.main_window, &pid), 0u);
    EXPECT_EQ(pid, app.id);
    p::HANDLE h = simulated.OpenProcess(0x410, 0, pid);
    ASSERT_NE(h, nullptr);
    p::WCHAR buffer[260];
    // The path and its terminator must fit: 17 units need a size of 18.
    p::DWORD size = 17;
    EXPECT_EQ(simulated.QueryFullProcessImageNameW(h, 0, buffer, &size), 0);
    // The size is both input and output, so it is set anew before each query rather than carried
    // over from the last one.
    size = 18;
    EXPECT_NE(simulated.QueryFullProcessImageNameW(h, 0, buffer, &size), 0);
    // On success the size becomes the length without the terminator: "C:\Games\Game.EXE" is 9
    // units up to the last backslash and 8 for the name, 17 in all.
    EXPECT_EQ(size, 17u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\Games\\Game.EXE");
    EXPECT_EQ(std::u16string(simulated.PathFindFileNameW(buffer)), u"Game.EXE");
    simulated.CloseHandle(h);

    // Without query access, and for a process whose query fails.
    h = simulated.OpenProcess(p::PROCESS_VM_READ, 0, app.id);
    // The buffer has ample room this time, so the failure can only come from the missing access
    // right.
    size = 260;
    EXPECT_EQ(simulated.QueryFullProcessImageNameW(h, 0, buffer, &size), 0);
    simulated.CloseHandle(h);
    // The process can still be opened after this; only the query on the handle fails.
    app.image_query_fails = true;
    h = simulated.OpenProcess(0x410, 0, app.id);
    EXPECT_EQ(simulated.QueryFullProcessImageNameW(h, 0, buffer, &size), 0);
    // Index 259 is the last unit of the size passed in. A caller that read the buffer as a string
    // after a failed query would find no terminator there.
    EXPECT_EQ(buffer[259], u'?');  // left undefined, unterminated
    simulated.CloseHandle(h);
    // Failed opens and failed queries are not problems in themselves. Only handles that were
    // really given count, and each of those has been closed.
    EXPECT_EQ(world.check_clean(), Lines{});
}

// Backslash, slash and the drive colon all start a new component, but a trailing backslash does
// not: "C:\dir\" gives "dir\" and not an empty name.
TEST_F(DesktopTest, FileNameIsTheLastComponent) {
    const struct {
        const char16_t *path, *name;
    } cases[] = {
        {u"C:\\Games\\Game.EXE", u"Game.EXE"}, {u"Game.EXE", u"Game.EXE"},     {u"C:Game.EXE", u"Game.EXE"},
        {u"C:/Tools/a.exe", u"a.exe"},         {u"C:\\dir\\", u"dir\\"},       {u"\\\\srv\\share\\x.exe", u"x.exe"},
        {u"", u""},
    };
    for (auto c : cases) EXPECT_EQ(std::u16string(simulated.PathFindFileNameW(c.path)), c.name) << vcpb::utf::to_utf8(c.path);
}

TEST_F(DesktopTest, ReportsMisusedAndLeftoverHandlesAndHooks) {
    auto &app = desk.add_application(u"C:\\a.exe");
    // This handle is PROC1 and the one leaked below is PROC2: closing a handle doesn't free its
    // name, so the report can tell a stale handle from a live one.
    p::HANDLE closed = simulated.OpenProcess(0x410, 0, app.id);
    simulated.CloseHandle(closed);
    simulated.CloseHandle(closed);                                     // closed twice
    p::DWORD size = 260;
    p::WCHAR buffer[260];
    simulated.QueryFullProcessImageNameW(closed, 0, buffer, &size);    // used after closing
    simulated.CloseHandle(reinterpret_cast<p::HANDLE>(0x1234));        // never given
    p::HANDLE leaked = simulated.OpenProcess(0x410, 0, app.id);        // never closed
    p::HWINEVENTHOOK removed = simulated.SetWinEventHook(0x03, 0x17, nullptr, &first, 0, 0, 2);
    EXPECT_NE(simulated.UnhookWinEvent(removed), 0);
    EXPECT_EQ(simulated.UnhookWinEvent(removed), 0);                   // a stale hook handle
    EXPECT_EQ(simulated.UnhookWinEvent(nullptr), 0);                   // null: a plain failure
    simulated.SetWinEventHook(0x03, 0x17, nullptr, &first, 0, 0, 2);   // never removed
    Lines problems = world.check_clean();
    // An assertion, because the lines below index into the list. Misuses come first in the order
    // of the calls, then unclosed handles, then hooks still installed. Unhooking null adds no
    // entry, which keeps the count at six.
    ASSERT_EQ(problems.size(), 6u);
    EXPECT_EQ(problems[0], "CloseHandle(PROC1): closes PROC1 a second time");
    EXPECT_EQ(problems[1], "QueryFullProcessImageNameW(PROC1, 0x00, buffer, size=260): handle PROC1 was already closed");
    EXPECT_EQ(problems[2], "CloseHandle(H?0x1234): closes a handle that was never given");
    EXPECT_EQ(problems[3], "UnhookWinEvent(HOOK1): hook HOOK1 was already removed");
    EXPECT_EQ(problems[4], "process handle PROC2 of process " + std::to_string(app.id) + " (C:\\a.exe) was never closed");
    EXPECT_EQ(problems[5], "WinEvent hook HOOK2 (events 0x03 to 0x17) was never removed");
    // Closed only after the report was taken. HOOK2 is left for TearDown.
    simulated.CloseHandle(leaked);
}

TEST_F(DesktopTest, HookInstallationCanFail) {
    // Used up by the first installation, so the two after it fail because of their own arguments:
    // a reversed range and a null handler.
    world.inject("SetWinEventHook", sim::Fault::fails, 1);
    EXPECT_EQ(simulated.SetWinEventHook(0x03, 0x17, nullptr, &first, 0, 0, 2), nullptr);
    EXPECT_EQ(simulated.SetWinEventHook(0x17, 0x03, nullptr, &first, 0, 0, 2), nullptr);  // reversed range
    EXPECT_EQ(simulated.SetWinEventHook(0x03, 0x17, nullptr, nullptr, 0, 0, 2), nullptr);
    EXPECT_TRUE(desk.hooks().empty());
    // With no hook installed, switching to another application must reach no handler.
    desk.switch_to(desk.add_application(u"C:\\a.exe"));
    EXPECT_EQ(g_delivered, Lines{});
}

}  // namespace
}  // namespace vcpb::testing
