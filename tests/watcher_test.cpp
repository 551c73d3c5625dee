// The foreground watcher: installing and removing its hook, what one
// notification does in each case, the application-name callback, and
// several applications switching in a row.
#include <functional>

#include "common/utf.h"
#include "fixture.h"
#include "platform/backends.h"
#include "profiles/watcher.h"

namespace vcpb::testing {
namespace {

namespace p = platform;
// The simulated backend's own operations, called directly.
const p::Platform &simulated = p::simulated_platform;

// What the registered callback was given, "null" for a null pointer. It also
// writes a "callback(...)" line into the world's log, so a test sees it
// between the platform calls around it.
Lines g_heard;
// Switched off while reported_name asks for the name, so that asking leaves no line among the
// platform calls.
bool g_log_callbacks = true;
// Returned by hear, so a test can check that the library hands the callback's result on unchanged.
int32_t g_callback_result = 1;
// Runs inside hear, that is, while the library is still in the middle of a notification. It lets a
// test change the application table at that point; when empty, nothing extra happens.
std::function<void()> g_during_callback;

// The name is copied and logged before the extra action runs, so the "callback(...)" line stands
// ahead of whatever that action makes the library write. A plain function has no fixture to refer
// to, so it logs to the active world.
int32_t VCPB_STDCALL hear(const vcpb_wchar_t *name) {
    std::string text = name ? vcpb::utf::to_utf8(name) : "null";
    g_heard.push_back(text);
    if (g_log_callbacks) sim::World::active().record("callback", "callback(" + text + ")");
    if (g_during_callback) g_during_callback();
    return g_callback_result;
}

// The log line expected for a display-mode write, feature 0xE0. It names PM1, so it fits only
// tests in which that is the selected handle.
std::string wrote(p::DWORD mode) { return "SetVCPFeature(PM1, 0xE0, " + std::to_string(mode) + ")"; }
std::string heard(const std::string &name) { return "callback(" + name + ")"; }

class WatcherTest : public LibraryTest {
   protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // These variables are global and outlive a test, so what the previous test left in them is
        // put back before hear is registered.
        g_heard.clear();
        g_callback_result = 1;
        g_log_callbacks = true;
        g_during_callback = nullptr;
        PJT_SetCallback(&hear);
    }
    void TearDown() override {
        // Dropped before the base class tears down, so that a callback arriving from there could
        // not run a finished test's action.
        g_during_callback = nullptr;
        LibraryTest::TearDown();
    }

    // The display-mode writes and callbacks, in order.
    Lines traffic() const {
        // Filters everything logged since the last clear_log. Other features and the queries about
        // windows and processes are left out, and the log's order is kept, so the result shows
        // whether a callback came before or after a write.
        Lines out;
        for (auto &c : world.calls())
            if ((c.operation == "SetVCPFeature" && c.text.find(", 0xE0, ") != std::string::npos) ||
                c.operation == "callback")
                out.push_back(c.text);
        return out;
    }
    // What PJT_SetAppNameCallback reports now; leaves no trace in the log.
    std::string reported_name() {
        // The earlier length tells a callback that was given null ("null") from no callback at all
        // ("nothing called"), and lets the extra entry be cut off again. g_during_callback is not
        // suppressed here, so a test that set it has to clear it first.
        std::size_t before = g_heard.size();
        g_log_callbacks = false;
        PJT_SetAppNameCallback();
        g_log_callbacks = true;
        std::string name = g_heard.size() > before ? g_heard.back() : "nothing called";
        g_heard.resize(before);
        return name;
    }

    // Bound after the base class has been constructed, so world already exists.
    sim::Desktop &desk = world.desktop;
};

TEST_F(WatcherTest, InstallsOneOutOfContextHookOverTheForegroundRange) {
    EXPECT_TRUE(ovri_init_windows_evenet_hook(4));
    // 0x03 is the foreground event and 0x17 the end of minimizing. A hook covers a whole range, so
    // the events between them are delivered too and the handler has to drop them. The flag 0x02
    // makes the system skip events of the hooking process itself.
    EXPECT_EQ(world.log(), (Lines{"SetWinEventHook(0x03, 0x17, null, handler, 0, 0, 0x02)"}));
    auto hooks = desk.installed_hooks();
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].handler, &profiles::foreground_event);
    EXPECT_EQ(state().hook_handle, hooks[0].handle);
    EXPECT_EQ(state().default_display_mode, 4u);
}

TEST_F(WatcherTest, FailedInstallationStillSetsTheDefault) {
    // The default mode is stored although no hook results, and the handle stays null, which is how
    // the later removal knows that it has nothing to give back.
    world.inject("SetWinEventHook", Fault::fails);
    EXPECT_FALSE(ovri_init_windows_evenet_hook(7));
    EXPECT_EQ(state().hook_handle, nullptr);
    EXPECT_EQ(state().default_display_mode, 7u);
    world.clear_log();
    EXPECT_EQ(ovri_unhook_windows_event(), 0);
    EXPECT_EQ(world.log(), Lines{});  // no hook held: nothing to hand back
}

// The cases of one notification. Before it, prev.exe has been identified and
// the matched flag holds matched_before; the default display mode is 1.
struct NotificationCase {
    const char *name;
    p::DWORD event;
    // Each value makes the notification stop at a different step of identifying the application;
    // "opens" lets it run through.
    enum Process { opens, no_foreground_window, cannot_open, query_fails, path_too_long, window_gone } process;
    // Entered in this order through ovri_set_app_string, as name and display mode.
    std::vector<std::pair<std::u16string, p::DWORD>> table;
    bool callback_empties_table;
    Lines traffic;
    // Whether the reported name moves from prev.exe to Game.EXE.
    bool name_replaced;
    // Where both are equal, the case shows that the flag is left alone or set to the value it had;
    // where they differ, that the notification changes it.
    bool matched_before, matched_after;
};

// An application that cannot be identified gets the default mode 1, and name and flag stay as they
// were, even with an empty table. One that is identified replaces the name; an empty table then
// ends the matter without a write. A matching entry writes its mode, sets the flag and calls the
// callback with the name as the file spells it, so "game.exe" matches and "Game.EXE" is heard. No
// match writes 1 and clears the flag.
const NotificationCase kNotificationCases[] = {
    {"EventOtherThanForegroundOrMinimizeEnd", 0x0A, NotificationCase::opens, {{u"game.exe", 4}}, false,
     {}, false, true, true},
    {"NoForegroundWindow", 0x03, NotificationCase::no_foreground_window, {{u"game.exe", 4}}, false,
     {}, false, true, true},
    {"ProcessCannotBeOpenedEmptyTable", 0x03, NotificationCase::cannot_open, {}, false,
     {wrote(1)}, false, true, true},
    {"ProcessCannotBeOpenedThoughInTheTable", 0x03, NotificationCase::cannot_open, {{u"game.exe", 4}}, false,
     {wrote(1)}, false, false, false},
    {"ProcessOpenedEmptyTable", 0x03, NotificationCase::opens, {}, false,
     {}, true, true, true},
    {"EntryMatches", 0x03, NotificationCase::opens, {{u"other.exe", 2}, {u"game.exe", 4}}, false,
     {wrote(4), heard("Game.EXE")}, true, false, true},
    {"EntryMatchesAndCallbackEmptiesTheTable", 0x03, NotificationCase::opens, {{u"game.exe", 4}}, true,
     {wrote(4), heard("Game.EXE"), wrote(1)}, true, true, false},
    {"NoEntryMatches", 0x03, NotificationCase::opens, {{u"other.exe", 2}}, false,
     {wrote(1)}, true, true, false},
    {"MinimizeEndLikeForeground", 0x17, NotificationCase::opens, {{u"game.exe", 4}}, false,
     {wrote(4), heard("Game.EXE")}, true, false, true},
    // Behaves as for a process that cannot be opened.
    {"ImagePathQueryFails", 0x03, NotificationCase::query_fails, {{u"game.exe", 4}}, false,
     {wrote(1)}, false, true, true},
    {"ImagePathLongerThanTheBuffer", 0x03, NotificationCase::path_too_long, {{u"game.exe", 4}}, false,
     {wrote(1)}, false, true, true},
    // The window went away between the two questions: nothing to identify.
    {"WindowGoneBeforeItsProcessIsKnown", 0x03, NotificationCase::window_gone, {{u"game.exe", 4}}, false,
     {}, false, true, true},
};

void PrintTo(const NotificationCase &c, std::ostream *os) { *os << c.name; }

class NotificationTest : public WatcherTest, public ::testing::WithParamInterface<NotificationCase> {};

TEST_P(NotificationTest, DoesWhatItsCaseRequires) {
    const NotificationCase &c = GetParam();
    select_one();
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
    // This gives the library a known earlier name, without which an unchanged name could not be
    // told from none. It has to happen while the table is still empty, or the switch would write a
    // mode and touch the flag.
    desk.switch_to(desk.add_application(u"C:\\Apps\\prev.exe"));  // empty table: identified, nothing written
    // The long path has 3 + 250 + 9 = 262 characters, more than the 260 the library offers for it.
    auto &game = desk.add_application(c.process == NotificationCase::path_too_long
                                          ? u"C:\\" + std::u16string(250, u'd') + u"\\Game.EXE"
                                          : u"C:\\Games\\Game.EXE");
    game.openable = c.process != NotificationCase::cannot_open;
    game.image_query_fails = c.process == NotificationCase::query_fails;
    // Injected after the switch to prev.exe, so that the single failure falls on the notification
    // under test.
    if (c.process == NotificationCase::window_gone) world.inject("GetWindowThreadProcessId", Fault::fails, 1);
    for (auto &[name, mode] : c.table) ovri_set_app_string(name.c_str(), mode, 0);
    if (c.callback_empties_table) g_during_callback = [] { init_AppSync(); };
    // Set directly and after the library calls above, so nothing they do can alter the value the
    // case starts from.
    state().matched_flag = c.matched_before;
    // Changes the foreground window without raising an event; the event follows separately below.
    // This lets a case pair any event with any foreground window, or with none.
    desk.set_foreground(c.process == NotificationCase::no_foreground_window ? nullptr : game.main_window);
    world.clear_log();
    g_heard.clear();

    desk.raise_event(c.event, game.main_window);

    EXPECT_EQ(traffic(), c.traffic);
    EXPECT_EQ(state().matched_flag, c.matched_after);
    // reported_name calls hear too, and a leftover action would empty the table once more.
    g_during_callback = nullptr;
    EXPECT_EQ(reported_name(), c.name_replaced ? "Game.EXE" : "prev.exe");
    // Holds for the cases that fail after the process was opened as well: the handle is closed on
    // those ways out too.
    EXPECT_EQ(desk.open_process_handles(), 0u);
}

// The case names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Watcher, NotificationTest, ::testing::ValuesIn(kNotificationCases),
                         [](const ::testing::TestParamInfo<NotificationCase> &info) { return info.param.name; });

TEST_F(WatcherTest, ANotificationAsksThePlatformInOrder) {
    select_one();
    ovri_init_windows_evenet_hook(1);
    ovri_set_app_string(u"game.exe", 4, 0);
    auto &game = desk.add_application(u"C:\\Games\\Game.EXE");
    world.clear_log();
    std::size_t allocations = world.allocations();
    desk.switch_to(game);
    // The process handle is closed as soon as the file name has been found, before the write and
    // the callback, so it is not held while foreign code runs. The name passed on is the last part
    // of the path, with its spelling kept.
    EXPECT_EQ(world.log(), (Lines{
                               "GetForegroundWindow()",
                               "GetWindowThreadProcessId(HWND2, pid)",
                               "OpenProcess(0x410, 0, " + std::to_string(game.id) + ")",
                               "QueryFullProcessImageNameW(PROC1, 0x00, buffer, size=260)",
                               "PathFindFileNameW(\"C:\\Games\\Game.EXE\")",
                               "CloseHandle(PROC1)",
                               wrote(4),
                               heard("Game.EXE"),
                           }));
    // A notification takes no memory from the platform; the path goes into a buffer of fixed size.
    EXPECT_EQ(world.allocations(), allocations);
}

TEST_F(WatcherTest, OtherEventsOfTheHookedRangeEndAtOnce) {
    select_one();
    ovri_init_windows_evenet_hook(1);
    ovri_set_app_string(u"game.exe", 4, 0);
    auto &game = desk.add_application(u"C:\\Games\\Game.EXE");
    // The foreground application is in the table, so an event that slipped through would show up
    // as a write of 4.
    desk.set_foreground(game.main_window);
    world.clear_log();
    // The events strictly between the two that are handled. The log stays empty, so they are
    // dropped before the foreground window is even asked for.
    for (p::DWORD event = 0x04; event <= 0x16; ++event) {
        desk.raise_event(event, game.main_window);
        EXPECT_EQ(world.log(), Lines{}) << sim::hex(event);
    }
    EXPECT_EQ(g_heard, Lines{});
}

TEST_F(WatcherTest, MinimizeEndLooksAtTheForegroundWindowNotTheRestoredOne) {
    select_one();
    ovri_init_windows_evenet_hook(1);
    ovri_set_app_string(u"game.exe", 4, 0);
    auto &game = desk.add_application(u"C:\\Games\\game.exe");
    auto &editor = desk.add_application(u"C:\\Tools\\editor.exe");
    desk.set_foreground(game.main_window);
    world.clear_log();
    // The event names the editor's window, but the game is in front: its mode 4 is written and its
    // name is heard.
    desk.raise_event(p::EVENT_SYSTEM_MINIMIZEEND, editor.main_window);
    EXPECT_EQ(traffic(), (Lines{wrote(4), heard("game.exe")}));
}

TEST_F(WatcherTest, TheHostsOwnWindowsBringNoNotification) {
    select_one();
    ovri_init_windows_evenet_hook(1);
    // The host is in the table on purpose: if its events were delivered, a write and a callback
    // would appear.
    ovri_set_app_string(u"host.exe", 4, 0);
    world.clear_log();
    desk.switch_to(desk.host());
    desk.raise_event(p::EVENT_SYSTEM_MINIMIZEEND, desk.host().main_window);
    EXPECT_EQ(world.log(), Lines{});
}

TEST_F(WatcherTest, AppNameCallbackReportsTheLastIdentifiedApplication) {
    select_one();
    EXPECT_EQ(reported_name(), "null");  // nothing identified yet
    ovri_init_windows_evenet_hook(1);
    auto &game = desk.add_application(u"D:\\Games\\Game.EXE");
    auto &locked = desk.add_application(u"C:\\Admin\\locked.exe");
    locked.openable = false;

    desk.switch_to(game);  // empty table: no callback of its own
    EXPECT_EQ(g_heard, Lines{});
    EXPECT_EQ(reported_name(), "Game.EXE");
    // The process cannot be opened, so the last name that was found stays in place.
    desk.switch_to(locked);
    EXPECT_EQ(reported_name(), "Game.EXE");

    // A negative and a large value show that the result is passed through in full instead of being
    // reduced to 0 or 1.
    g_callback_result = -7;
    EXPECT_EQ(PJT_SetAppNameCallback(), -7);  // the callback's result, unchanged
    g_callback_result = 0x12345678;
    EXPECT_EQ(PJT_SetAppNameCallback(), 0x12345678);

    EXPECT_NE(ovri_unhook_windows_event(), 0);
    // Removing the hook forgets the name. The callback is still called, now with null.
    EXPECT_EQ(reported_name(), "null");

    g_heard.clear();
    PJT_SetCallback(nullptr);
    EXPECT_EQ(PJT_SetAppNameCallback(), 0);  // no callback: nothing called, 0
    EXPECT_EQ(g_heard, Lines{});
}

TEST_F(WatcherTest, CallbackCanBeRemovedWhileTheWatcherRuns) {
    select_one();
    ovri_init_windows_evenet_hook(1);
    ovri_set_app_string(u"game.exe", 4, 0);
    auto &game = desk.add_application(u"C:\\Games\\game.exe");
    PJT_SetCallback(nullptr);
    // Without a callback the match still writes the mode and sets the flag; just the call is left
    // out.
    desk.switch_to(game);
    EXPECT_EQ(traffic(), (Lines{wrote(4)}));
    EXPECT_TRUE(state().matched_flag);
    PJT_SetCallback(&hear);
    world.clear_log();
    // Switching to the application already in front is handled in full again, so the restored
    // callback hears of it at once.
    desk.switch_to(game);
    EXPECT_EQ(traffic(), (Lines{wrote(4), heard("game.exe")}));
}

TEST_F(WatcherTest, NinetyNineIsAnOrdinaryDefault) {
    select_one();
    ovri_init_windows_evenet_hook(99);
    // As an entry's mode, 99 stands for the default. With a default of 99 the entry gives 99 as
    // well, so the matching and the unmatched application both write 99 and differ only in the
    // callback.
    ovri_set_app_string(u"game.exe", 99, 0);  // resolves to the default, 99
    desk.switch_to(desk.add_application(u"C:\\Tools\\editor.exe"));
    desk.switch_to(desk.add_application(u"C:\\Games\\game.exe"));
    EXPECT_EQ(traffic(), (Lines{wrote(99), wrote(99), heard("game.exe")}));
}

TEST_F(WatcherTest, ReinstallingRemovesTheHookItReplaces) {
    select_one();
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
    ASSERT_TRUE(ovri_init_windows_evenet_hook(2));
    // The earlier hook is removed before the new one is installed, so there is no moment at which
    // two hooks would deliver the same event.
    EXPECT_EQ(world.log(), (Lines{"SetWinEventHook(0x03, 0x17, null, handler, 0, 0, 0x02)", "UnhookWinEvent(HOOK1)",
                                  "SetWinEventHook(0x03, 0x17, null, handler, 0, 0, 0x02)"}));
    ASSERT_EQ(desk.installed_hooks().size(), 1u);
    EXPECT_EQ(desk.installed_hooks()[0].handle, state().hook_handle);

    world.clear_log();
    // Nothing is written here because the table is empty, nor for the host, whose events are not
    // delivered. Once x.exe is in the table, other.exe matches nothing and the default 2 is
    // written; a second hook would have doubled that write.
    desk.switch_to(desk.add_application(u"C:\\Tools\\editor.exe"));
    desk.switch_to(desk.host());
    ovri_set_app_string(u"x.exe", 3, 0);
    desk.switch_to(desk.add_application(u"C:\\Tools\\other.exe"));
    EXPECT_EQ(traffic(), (Lines{wrote(2)}));  // handled once, with the newest default

    EXPECT_NE(ovri_unhook_windows_event(), 0);
    EXPECT_EQ(desk.installed_hooks().size(), 0u);
}

TEST_F(WatcherTest, FailedReinstallationStillRemovesTheEarlierHook) {
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
    // Since the old hook is removed first, a failed installation leaves no hook at all. The handle
    // has to be null then, or a later removal would hand back one that is already gone.
    world.inject("SetWinEventHook", Fault::fails);
    EXPECT_FALSE(ovri_init_windows_evenet_hook(2));
    EXPECT_EQ(desk.installed_hooks().size(), 0u);
    EXPECT_EQ(state().hook_handle, nullptr);
}

TEST_F(WatcherTest, UnhookHandsEachHandleBackOnce) {
    EXPECT_EQ(ovri_unhook_windows_event(), 0);  // never installed
    EXPECT_EQ(world.log("UnhookWinEvent"), Lines{});

    ovri_init_windows_evenet_hook(1);
    // A nonzero value other than 1 shows that the platform's answer is returned as it came. The
    // second removal finds no handle and returns 0 without a platform call.
    world.inject("UnhookWinEvent", Fault::returns_other_nonzero, 1);
    EXPECT_EQ(ovri_unhook_windows_event(), sim::kOtherNonzero);  // the platform's BOOL, unchanged
    EXPECT_EQ(ovri_unhook_windows_event(), 0);
    EXPECT_EQ(world.log("UnhookWinEvent"), (Lines{"UnhookWinEvent(HOOK1)"}));

    // A removal the platform refuses is not retried with the same handle.
    ovri_init_windows_evenet_hook(1);
    // The library forgets the handle even when removal fails, so the next call returns 0 without
    // asking the platform and HOOK2 appears once in the log.
    world.inject("UnhookWinEvent", Fault::fails, 1);
    EXPECT_EQ(ovri_unhook_windows_event(), 0);
    EXPECT_EQ(ovri_unhook_windows_event(), 0);
    EXPECT_EQ(world.log("UnhookWinEvent"), (Lines{"UnhookWinEvent(HOOK1)", "UnhookWinEvent(HOOK2)"}));
    // Called on the backend directly, because the library no longer knows the handle of the hook
    // that is still installed.
    simulated.UnhookWinEvent(desk.installed_hooks().at(0).handle);  // what the platform kept, for the hygiene check
}

TEST_F(WatcherTest, UnhookForgetsOnlyTheName) {
    select_one();
    ovri_init_windows_evenet_hook(3);
    ovri_set_app_string(u"game.exe", 4, 0);
    desk.switch_to(desk.add_application(u"C:\\Games\\game.exe"));
    world.clear_log();
    g_heard.clear();

    EXPECT_NE(ovri_unhook_windows_event(), 0);
    EXPECT_EQ(world.log(), (Lines{"UnhookWinEvent(HOOK1)"}));  // no display mode written
    // The callback stays registered after the removal, and so do the default mode and the table
    // entry; the name is what is gone.
    EXPECT_EQ(reported_name(), "null");
    EXPECT_EQ(state().default_display_mode, 3u);
    EXPECT_EQ(state().entry_count, 1);
    // Without a hook no event arrives, so neither a write nor a callback follows although the
    // table is not empty.
    desk.switch_to(desk.add_application(u"C:\\Tools\\editor.exe"));
    EXPECT_EQ(traffic(), Lines{});
}

TEST_F(WatcherTest, WithoutASelectionOnlyTheWriteIsSkipped) {
    ovri_init_windows_evenet_hook(1);
    ovri_set_app_string(u"game.exe", 4, 0);
    auto &game = desk.add_application(u"C:\\Games\\game.exe");
    auto &editor = desk.add_application(u"C:\\Tools\\editor.exe");
    auto &locked = desk.add_application(u"C:\\Admin\\locked.exe");
    locked.openable = false;
    // The game matches: flag set and callback made. The editor does not: flag cleared and name
    // replaced. The locked process cannot be identified, so the name stays editor.exe. The log and
    // the heard names are emptied at the start because the sequence runs twice.
    auto run = [&] {
        world.clear_log();
        g_heard.clear();
        desk.switch_to(game);
        EXPECT_TRUE(state().matched_flag);
        desk.switch_to(editor);
        EXPECT_FALSE(state().matched_flag);
        desk.switch_to(locked);
        EXPECT_EQ(traffic(), (Lines{heard("game.exe")}));
        EXPECT_EQ(world.log("SetVCPFeature"), Lines{});
        EXPECT_EQ(reported_name(), "editor.exe");
    };
    {
        SCOPED_TRACE("before any selection");
        run();
    }
    // A monitor is selected and released again, which has to leave the watcher behaving as if
    // there had never been one.
    display(1);
    ASSERT_TRUE(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0));
    FreePhysicalMonitor();
    {
        SCOPED_TRACE("after the selection was released");
        run();
    }
}

TEST_F(WatcherTest, FailedWritesChangeNothingThatFollows) {
    select_one();
    ovri_init_windows_evenet_hook(1);
    ovri_set_app_string(u"game.exe", 4, 0);
    // Emptying the table during the callback makes the library write the default 1. With this the
    // test covers a second write after the first has failed.
    g_during_callback = [] { init_AppSync(); };
    world.inject("SetVCPFeature", Fault::fails);
    desk.switch_to(desk.add_application(u"C:\\Games\\game.exe"));
    // The attempts are logged although they fail: the callback still follows the failed 4, and the
    // write of 1 is still tried.
    EXPECT_EQ(traffic(), (Lines{wrote(4), heard("game.exe"), wrote(1)}));
}

TEST_F(WatcherTest, TheSpareSlotIsNeverMatched) {
    select_one();
    ovri_init_windows_evenet_hook(1);
    for (int i = 0; i < 255; ++i) {
        // Two letters make each name different: i = 0 gives appAA.exe, 26 gives appAB.exe and 254
        // gives appUJ.exe. Equal names would update an existing entry instead of filling the
        // table.
        std::u16string name = u"app" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                              std::u16string(1, static_cast<char16_t>(u'A' + i / 26)) + u".exe";
        ovri_set_app_string(name.c_str(), 2, 0);
    }
    // The 256th name. It is not found by the lookup, so its application gets the default 1 and no
    // callback.
    ovri_set_app_string(u"spare.exe", 9, 0);
    desk.switch_to(desk.add_application(u"C:\\Games\\spare.exe"));
    EXPECT_EQ(traffic(), (Lines{wrote(1)}));
}

TEST_F(WatcherTest, ApplicationsSwitchingInARow) {
    select_one();
    // Entries made before the hook exists count just as well as later ones.
    ovri_set_app_string(u"game.exe", 3, 0);
    ovri_set_app_string(u"Movie.exe", 2, 0);
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
    auto &game = desk.add_application(u"C:\\Games\\Racer\\Game.exe");
    auto &movie = desk.add_application(u"C:\\Video\\movie.EXE");
    auto &editor = desk.add_application(u"C:\\Tools\\editor.exe");
    auto &locked = desk.add_application(u"C:\\Windows\\System32\\locked.exe");
    locked.openable = false;
    world.clear_log();

    desk.switch_to(game);
    desk.switch_to(editor);
    desk.switch_to(movie);
    desk.switch_to(desk.host());  // not delivered: the mode stays
    desk.switch_to(game);         // written again although the monitor already has it
    desk.switch_to(game);
    desk.switch_to(locked);
    // In order: game 3, editor 1, movie 2, nothing for the host, game 3 twice, and 1 for the
    // locked process. The three matched switches after the editor and the one before it are each
    // followed by a callback, those that write the default are not.
    EXPECT_EQ(traffic(), (Lines{wrote(3), heard("Game.exe"), wrote(1), wrote(2), heard("movie.EXE"), wrote(3),
                                heard("Game.exe"), wrote(3), heard("Game.exe"), wrote(1)}));
    EXPECT_EQ(world.display(0).monitor(0).vcp.at(0xE0).current, 1u);

    // Edits reach the monitor at the next notification, not before.
    world.clear_log();
    // Names are compared without regard to case, so this changes the existing game.exe entry from
    // 3 to 5 instead of adding another.
    ovri_set_app_string(u"GAME.EXE", 5, 0);
    // 99 resolves to the default, which is 1 here. The editor therefore gets the same mode as an
    // unlisted application, but as an entry it is announced through the callback.
    ovri_set_app_string(u"editor.exe", 99, 0);
    ovri_delete_AppfromList(u"Movie.exe");
    EXPECT_EQ(world.log(), Lines{});
    desk.switch_to(game);
    desk.switch_to(movie);
    desk.switch_to(editor);
    // The movie was deleted from the table, so it gets the default 1 and no callback; the editor's
    // 1 comes from its entry and is followed by one.
    EXPECT_EQ(traffic(), (Lines{wrote(5), heard("Game.exe"), wrote(1), wrote(1), heard("editor.exe")}));
}

}  // namespace
}  // namespace vcpb::testing
