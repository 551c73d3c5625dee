// The tray's decisions on their own: the coalescing of one monitor's
// exchanges, the link and the hotkeys' steps, hotkey texts, the settings
// file's form, and the tries after a wake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/hotkeys.h"
#include "policy/jobs.h"
#include "policy/levels.h"
#include "policy/restore.h"
#include "policy/settings.h"

namespace tray {
namespace {

// ---- Coalescing -------------------------------------------------------------

// Runs the jobs as a worker would, each exchange taking `takes` ms, until
// none waits; the jobs in the order they started, with their start times.
struct Ran {
    // Time of the start and not of the end, so the difference between two entries is the gap that
    // MonitorJobs keeps.
    Millis at;
    Job job;
};
// wait() gives the time until the next job may start, and no value once no job waits, which ends
// the loop. The clock moves on by exactly that wait, so start() has to hand out a job then. `now`
// is the caller's clock and is left at the end of the last exchange, so a test can go on from
// there.
std::vector<Ran> drain(MonitorJobs &jobs, Millis &now, Millis takes = 0) {
    std::vector<Ran> ran;
    while (auto wait = jobs.wait(now)) {
        now += *wait;
        auto job = jobs.start(now);
        EXPECT_TRUE(job.has_value());
        // EXPECT_TRUE only records the failure, so without this break the next line would read an
        // empty optional.
        if (!job) break;
        ran.push_back({now, *job});
        EXPECT_FALSE(jobs.start(now)) << "a second exchange while one is in flight";
        now += takes;
        // Has to come before the next turn, because start() hands out nothing while an exchange is
        // in flight.
        jobs.finished();
    }
    return ran;
}

TEST(Coalescing, WhileOneWriteIsInFlightLaterValuesReplaceEachOtherAndTheLastGoesNext) {
    MonitorJobs jobs;
    Millis now = 0;
    jobs.set(0x10, 10);
    auto first = jobs.start(now);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (Job{Job::write, 0x10, 10}));
    // Thirty values: 11 becomes the waiting one and each of the other 29 takes its place, hence
    // the 29 that replaced() gives below. The 10 on the wire is not touched.
    for (uint32_t v = 11; v <= 40; ++v) jobs.set(0x10, v);  // a drag while the first is on the wire
    EXPECT_EQ(jobs.pending_value(0x10), 40u);
    EXPECT_FALSE(jobs.start(now + 100)) << "one exchange in flight";
    now += 30;
    jobs.finished();
    // The first exchange started at 0 and ended at 30, so drain() waits 20 ms more and starts the
    // last value at 50.
    auto ran = drain(jobs, now);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].job, (Job{Job::write, 0x10, 40}));
    EXPECT_EQ(ran[0].at, 50) << "the next start waits for the gap after the last start";
    EXPECT_EQ(jobs.replaced(), 29u);
    EXPECT_FALSE(jobs.wait(now)) << "nothing waits: the worker sleeps until asked";
}

TEST(Coalescing, ASlowMonitorAddsNoWaitAndAFastOneKeepsTheGap) {
    // The gap runs from start to start. Exchanges of 0 and 20 ms are over before the 50 ms gap is,
    // so starts lie 50 ms apart; one of 80 ms has used the gap up, so the next starts at once, 80
    // ms after the one before.
    for (Millis takes : {0, 20, 80}) {
        SCOPED_TRACE(takes);
        MonitorJobs jobs;
        Millis now = 0;
        jobs.set(0x10, 1);
        jobs.set(0x12, 2);
        jobs.want_read(0x60);
        auto ran = drain(jobs, now, takes);
        ASSERT_EQ(ran.size(), 3u);
        for (std::size_t i = 1; i < ran.size(); ++i) EXPECT_EQ(ran[i].at - ran[i - 1].at, std::max(kExchangeGap, takes));
    }
}

// 0x10 was asked for first, as a read, so both its write and its read go before 0x60, although the
// ensure of 0x60 was asked before that write. The ensure of 0x10 with 70 leaves no job behind,
// since the person's 55 already waits. Of the two ensures of 0x60 only the later value, 0x0F, is
// sent.
TEST(Coalescing, CapabilitiesFirstThenCodesInTheOrderFirstAskedAndAPersonsWriteBeatsAnEnsure) {
    MonitorJobs jobs;
    Millis now = 0;
    jobs.want_read(0x10);
    jobs.ensure(0x60, 0x11);
    jobs.want_capabilities();
    jobs.set(0x10, 55);  // goes before the read of its code
    jobs.ensure(0x10, 70);  // a value brought back never replaces the person's newer one
    jobs.ensure(0x60, 0x0F);  // but replaces an older ensure
    auto ran = drain(jobs, now);
    std::vector<Job> order;
    for (auto &r : ran) order.push_back(r.job);
    EXPECT_EQ(order, (std::vector<Job>{{Job::capabilities, 0, 0},
                                       {Job::write, 0x10, 55},
                                       {Job::read, 0x10, 0},
                                       {Job::ensure, 0x60, 0x0F}}));
}

TEST(Coalescing, ADragOfOneHundredMovesTenMillisecondsApartReachesTheMonitorAsAFewWrites) {
    // The clock goes on by 1 ms a turn and no worker is involved. Moves at 0, 10, up to 990 ms ask
    // for the values 0 to 99, and the loop runs on for 210 ms more, so that the value still
    // waiting after the last move can go out.
    MonitorJobs jobs;
    std::vector<uint32_t> written;
    bool busy = false;
    Millis busy_until = 0;
    for (Millis t = 0; t <= 1200; ++t) {
        if (t <= 990 && t % 10 == 0) jobs.set(0x10, static_cast<uint32_t>(t / 10));
        // The end of an exchange is handled before start() is asked in the same millisecond, or
        // the next job would start one turn late.
        if (busy && t >= busy_until) {
            jobs.finished();
            busy = false;
        }
        if (auto job = jobs.start(t)) {
            written.push_back(job->value);
            busy = true;
            busy_until = t + 40;  // an exchange of dxva2's length
        }
    }
    // The goal of the service: 1 + drag / 50 ms + 2.
    EXPECT_LE(written.size(), 1u + 990 / 50 + 2);
    // The limit above is 1 + 19 + 2 = 22 writes for 100 moves, as 990 / 50 is a whole-number
    // division. This check is an ASSERT because back() needs at least one element.
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), 99u) << "the last value asked lands";
}

// ---- Link and steps ------------------------------------------------------------

TEST(Levels, TheLinkMovesEachMonitorThroughItsOwnRange) {
    // link_position() turns a value into a place from 0 to 100 inside `from`, and link_value()
    // puts that place into `to` on the other monitor's scale. Place 50 in 20 to 80 is 20 + 30 =
    // 50. 30 percent of 255 is 76.5, so the expected 77 shows rounding rather than cutting.
    struct Case {
        uint32_t value, maximum;
        LinkRange from;
        uint32_t other_maximum;
        LinkRange to;
        uint32_t expected;
    } cases[] = {
        {50, 100, {0, 100}, 100, {0, 100}, 50},
        {50, 100, {0, 100}, 100, {20, 80}, 50},   // the middle stays the middle
        {100, 100, {0, 100}, 100, {20, 80}, 80},  // the top of one is the top of the other's range
        {0, 100, {0, 100}, 100, {20, 80}, 20},
        {30, 100, {0, 100}, 255, {0, 100}, 77},   // another scale
        {10, 100, {20, 80}, 100, {0, 100}, 0},    // below its range: the other's bottom
        {40, 50, {0, 100}, 0, {0, 100}, 0},       // a monitor that reports no scale
        {1, 1, {0, 100}, 1, {0, 100}, 1},         // a scale of one step
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.value);
        uint32_t position = link_position(c.value, c.maximum, c.from);
        // The position is unsigned, so a value under the range's low end, like 10 in 20 to 80,
        // must stop at 0 and not wrap round to a huge number.
        EXPECT_LE(position, 100u);
        EXPECT_EQ(link_value(position, c.other_maximum, c.to), c.expected);
    }
}

TEST(Levels, StepsAreAPercentOfTheScaleAtLeastOneUnitAndStayInIt) {
    // The percent is taken of `maximum` and not of `base`: 10 percent of 100 moves 50 to 60. The
    // result stops at both ends, 95 + 10 at 100 and 5 - 10 at 0. With a maximum of 0 there is no
    // scale and the result is 0.
    struct Case {
        uint32_t base, maximum;
        int percent;
        uint32_t expected;
    } cases[] = {
        {50, 100, 10, 60}, {50, 100, -10, 40}, {95, 100, 10, 100}, {5, 100, -10, 0},
        {3, 10, 5, 4},      // half a unit rounds to one
        {3, 10, -1, 2},     // less than a unit is still a unit
        {120, 100, -10, 90},  // a value above the scale is taken as its top
        {0, 0, 10, 0},
    };
    for (auto &c : cases) EXPECT_EQ(stepped(c.base, c.maximum, c.percent), c.expected) << c.base << " " << c.percent;
}

// ---- Hotkeys ---------------------------------------------------------------------

TEST(Hotkeys, TextsReadIntoWhatRegisterHotKeyTakesAndBack) {
    // `written` is the one form that hotkey_text() gives: fixed spelling, no spaces, modifiers in
    // a fixed order, whatever the person typed. The numbers are Windows virtual-key codes: F1 is
    // 0x70, so F12 is 0x70 + 11 = 0x7B and F24 is 0x87. Letters and digits have their character as
    // code.
    struct Case {
        const char *text;
        Hotkey hotkey;
        const char *written;
    } cases[] = {
        {"Ctrl+Alt+PageUp", {kControl | kAlt, 0x21}, "Ctrl+Alt+PageUp"},
        {"alt + shift + f12", {kAlt | kShift, 0x7B}, "Alt+Shift+F12"},
        {"Win+Control+B", {kWin | kControl, 'B'}, "Ctrl+Win+B"},
        {"Ctrl+Num7", {kControl, 0x67}, "Ctrl+Num7"},
        {"Ctrl+Minus", {kControl, 0xBD}, "Ctrl+Minus"},
        {"Alt+F24", {kAlt, 0x87}, "Alt+F24"},
        {"Ctrl+0", {kControl, '0'}, "Ctrl+0"},
    };
    for (auto &c : cases) {
        auto read = parse_hotkey(c.text);
        // An ASSERT, since the lines below dereference the optional.
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(*read, c.hotkey) << c.text;
        EXPECT_EQ(hotkey_text(*read), c.written);
        // What is written must read back as the same hotkey, or a saved settings file would not
        // give the keys it was saved with.
        EXPECT_EQ(parse_hotkey(hotkey_text(*read)), read);
    }
}

TEST(Hotkeys, WhatCannotBeAHotkeyIsRefusedWithTheReason) {
    // `reason` is only a piece of the message, so the words around it may change. Shift alone does
    // not count as a modifier that makes a hotkey, and function keys run from F1 to F24 with no
    // leading zero.
    struct Case {
        const char *text, *reason;
    } cases[] = {
        {"PageUp", "needs Ctrl, Alt or Win"},
        {"Shift+A", "needs Ctrl, Alt or Win"},
        {"Ctrl+Alt+", "no key after the modifiers"},
        {"Ctrl+Ctrl+A", "given twice"},
        {"Hyper+A", "not a modifier"},
        {"Ctrl+F25", "not a key"},
        {"Ctrl+F0", "not a key"},
        {"Ctrl+F01", "not a key"},
        {"Ctrl+Num10", "not a key"},
        {"Ctrl+AB", "not a key"},
        {"", "no key"},
    };
    for (auto &c : cases) {
        // A fresh string for each case, so a reason left from the case before cannot satisfy the
        // check.
        std::string why;
        EXPECT_FALSE(parse_hotkey(c.text, &why)) << c.text;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << ": " << why;
    }
}

// ---- The settings file ---------------------------------------------------------------

TEST(SettingsFile, AnEmptyObjectGivesTheDefaultsAndAFileReadsBackAsItWasWritten) {
    auto empty = parse_settings("{}", "tray.json");
    ASSERT_TRUE(empty.settings) << empty.error;
    // Refers into `empty`, which has to live as long as `d` is used further down.
    const Settings &d = *empty.settings;
    EXPECT_EQ(d.hotkey(HotkeyAction::up), parse_hotkey("Ctrl+Alt+PageUp"));
    EXPECT_EQ(d.hotkey(HotkeyAction::all_down), parse_hotkey("Ctrl+Alt+Shift+PageDown"));
    EXPECT_EQ(d.step, 10);
    EXPECT_FALSE(d.link);

    auto full = parse_settings(R"({
        "hotkeys": {"up": "Alt+F1", "down": "", "step": 5},
        "link": true,
        "monitors": [{"id": "0011223344556677", "link_range": [20, 80]}, {"id": "Generic PnP Monitor #2"}],
        "applications": {"default_mode": 2, "profiles": [{"executable": "Game.exe", "mode": 3},
                                                         {"executable": "movie.exe", "mode": "default"}]}})",
                               "tray.json");
    ASSERT_TRUE(full.settings) << full.error;
    const Settings &s = *full.settings;
    EXPECT_EQ(s.hotkey(HotkeyAction::up), parse_hotkey("Alt+F1"));
    EXPECT_FALSE(s.hotkey(HotkeyAction::down));
    EXPECT_EQ(s.hotkey(HotkeyAction::all_up), d.hotkey(HotkeyAction::all_up)) << "keys not given keep their defaults";
    EXPECT_EQ(s.link_range("0011223344556677"), (LinkRange{20, 80}));
    // A listed monitor without a link_range and a monitor that is not listed get the same answer,
    // the default range.
    EXPECT_EQ(s.link_range("Generic PnP Monitor #2"), LinkRange{});
    EXPECT_EQ(s.link_range("unknown"), LinkRange{});
    EXPECT_EQ(s.mode_for("GAME.EXE"), 3u) << "matched as the library matches: A to Z folded";
    EXPECT_EQ(s.mode_for("movie.exe"), 2u) << "\"default\" is the default mode";
    EXPECT_EQ(s.mode_for("other.exe"), 2u);

    // Written, read and written again: the reader must accept what the writer produces, and the
    // second text must equal the first.
    auto again = parse_settings(settings_text(s), "tray.json");
    ASSERT_TRUE(again.settings) << again.error;
    EXPECT_EQ(settings_text(*again.settings), settings_text(s));
}

TEST(SettingsFile, AnythingWrongAnywhereRefusesTheWholeFileAndSaysWhere) {
    // `words` is a piece of the error, and where it can it includes the path to the faulty entry,
    // such as hotkeys.down or monitors[1].id, with entries counted from 0.
    struct Case {
        const char *text, *words;
    } cases[] = {
        {R"({"link": true, "link": false})", "the key is given twice"},
        {R"({"hotkeys": {"up": "Ctrl+Alt+PageUp", "down": "Ctrl+Alt+PageUp"}})", "hotkeys.down: the same keys as \"up\""},
        {R"({"hotkeys": {"up": "PageUp"}})", "hotkeys.up: a hotkey needs Ctrl"},
        {R"({"hotkeys": {"step": 0}})", "hotkeys.step: expected a step from 1 to 50"},
        {R"({"hotkeys": {"left": "Ctrl+A"}})", "unknown key 'left'"},
        {R"({"monitors": [{"id": "a"}, {"id": "a"}]})", "monitors[1].id: the monitor 'a' is given twice"},
        {R"({"monitors": [{"id": "a", "link_range": [80, 20]}]})", "monitors[0].link_range: expected 0 <= low < high"},
        {R"({"monitors": [{"id": "a", "link_range": [0, 101]}]})", "expected 0 <= low < high <= 100"},
        {R"({"applications": {"profiles": [{"executable": "C:\\games\\a.exe", "mode": 1}]}})",
         "tray.json: applications: profiles[0].executable: 'C:\\games\\a.exe' is a path"},
        {R"({"applications": {"profiles": [{"executable": "a.exe", "mode": 1}, {"executable": "A.EXE", "mode": 2}]}})",
         "applications.profiles[1]: 'A.EXE' is listed twice"},
        {R"({"link": "yes"})", "link: expected"},
        {"[1, 2", "not valid JSON"},
        {"", "not valid JSON"},
    };
    for (auto &c : cases) {
        auto parsed = parse_settings(c.text, "tray.json");
        EXPECT_FALSE(parsed.settings) << c.text;
        EXPECT_NE(parsed.error.find(c.words), std::string::npos) << c.text << "\n" << parsed.error;
        // rfind() with position 0 can match only at the start, so this checks that the error
        // begins with the file's name.
        EXPECT_EQ(parsed.error.rfind("tray.json", 0), 0u) << parsed.error;
    }
    // The text also lacks its closing brackets, but the depth limit has to be the reason given, so
    // it is met before the end of the text.
    std::string deep(100, '[');
    EXPECT_NE(parse_settings(deep, "tray.json").error.find("nested deeper"), std::string::npos);
}

// With an EDID text the id is that text, and description and place play no part. Without one the
// place, counted from 0, is shown counted from 1: place 1 gives "#2".
TEST(SettingsFile, AMonitorIsKnownByItsEdidElseByItsDescriptionAndPlace) {
    EXPECT_EQ(monitor_id(std::string("0123456789abcdef"), "DELL P2317H", 3), "0123456789abcdef");
    EXPECT_EQ(monitor_id(std::nullopt, "Generic PnP Monitor", 1), "Generic PnP Monitor #2");
}

// ---- After a wake ------------------------------------------------------------------------

TEST(Restore, TriesAtOnceThenAfterEachPauseUntilTheWindowCloses) {
    RestoreTries tries;
    EXPECT_FALSE(tries.failed(0)) << "no tries before a start";
    tries.start(1000);
    EXPECT_TRUE(tries.active());
    EXPECT_EQ(tries.next_try(), 1000);
    std::vector<Millis> at;
    Millis now = 1000;
    // failed() tells whether another try is left and sets its time, which next_try() then gives.
    // Each turn plays a try that fails exactly when it was due, and `at` keeps the offsets from
    // the start at 1000. The first pause is 500 ms and the next two are 750 ms, giving 500, 1250
    // and 2000.
    while (tries.failed(now)) {
        now = tries.next_try();
        at.push_back(now - 1000);
    }
    ASSERT_GE(at.size(), 3u);
    EXPECT_EQ(at[0], 500);
    EXPECT_EQ(at[1], 1250);
    EXPECT_EQ(at[2], 2000);
    EXPECT_LE(at.back(), kRestoreWindow);
    EXPECT_FALSE(tries.active()) << "given up after the window";

    // The same object can be started again after it has given up, and a success ends the tries at
    // once.
    tries.start(0);
    tries.succeeded();
    EXPECT_FALSE(tries.active());
}

TEST(Restore, OnlyThePersonsValuesOfEachMonitorComeBack) {
    PersonValues person;
    person.set("a", 0x10, 70);
    person.set("a", 0x10, 75);  // the last one counts
    person.set("a", 0xE0, 2);
    person.set("b", 0x12, 40);
    // One entry for each code, holding the value set last: 75 has taken the place of 70.
    EXPECT_EQ(person.of("a"), (std::vector<std::pair<uint8_t, uint32_t>>{{0x10, 75}, {0xE0, 2}}));
    EXPECT_EQ(person.get("b", 0x12), 40u);
    EXPECT_FALSE(person.get("b", 0x10));
    EXPECT_TRUE(person.of("c").empty());
}

}  // namespace
}  // namespace tray
