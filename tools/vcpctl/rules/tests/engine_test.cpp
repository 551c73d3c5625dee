// The engine on a clock of the test's own and monitors in memory: what
// reaches the monitors, when, and how often the engine asks to be woken.
#include <gtest/gtest.h>

#include "test_world.h"

namespace {

using namespace rules_test;

// Munich in summer time: sunrise about 05:14, sunset about 21:17.
const char *kDay = R"(
[place]
latitude = 48.14
longitude = 11.58

[[schedule]]
name = "morning"
at = "sunrise"
brightness = 80

[[schedule]]
name = "noon"
at = "12:00"
brightness = 70

[[schedule]]
name = "evening"
at = "sunset - 30m"
brightness = 40

[[schedule]]
name = "night"
at = "22:30"
brightness = 15
)";

struct World {
    TestClock clock;
    TestHost host;
    Engine engine{clock, host};
    std::vector<std::string> notes;

    explicit World(const std::string &rules, const std::string &start, int offset_hours = 2) {
        clock.offset = offset_hours * 3600;
        clock.set(start);
        host.clock = &clock;
        host.add("m1", "card0-DP-1", "ZZA", "LEFT", "1");
        host.add("m2", "card0-DP-2", "ZZB", "RIGHT", "2");
        engine.on_note = [this](const std::string &n) { notes.push_back(n); };
        engine.load(rules_from(rules));
    }
    void at(const std::string &local) {
        int64_t t = 0;
        parse_local_time(clock, local, &t);
        run_until(engine, clock, t * 1000);
    }
    unsigned woken_until(const std::string &local) {
        int64_t t = 0;
        parse_local_time(clock, local, &t);
        return run_until(engine, clock, t * 1000);
    }
    // The values written to one code of m1, in order.
    std::vector<uint16_t> written(uint8_t code = 0x10, const std::string &monitor = "m1") {
        std::vector<uint16_t> out;
        for (auto &w : host.take())
            if (w.code == code && w.monitor == monitor) out.push_back(w.value);
        return out;
    }
    std::string hhmm(TimeMs t) { return format_local_time(clock, t / 1000).substr(11, 5); }
};

TEST(Schedule, ADayOfTimeAndSunStepsWakesOnlyForThem) {
    World w(kDay, "2027-06-21 03:00");
    w.engine.start();
    // What applies at 03:00 is the night step of the evening before.
    EXPECT_EQ(w.written(), (std::vector<uint16_t>{15}));
    unsigned woke = w.woken_until("2027-06-22 03:00");
    std::vector<std::pair<std::string, uint16_t>> seen;
    for (auto &write : w.host.take())
        if (write.monitor == "m1") seen.emplace_back(w.hhmm(write.at), write.value);
    std::vector<std::pair<std::string, uint16_t>> expected = {{"05:14", 80}, {"12:00", 70}, {"20:47", 40}, {"22:30", 15}};
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].second, expected[i].second);
        // The sun's steps within a couple of minutes of the published times.
        int got = std::stoi(seen[i].first.substr(0, 2)) * 60 + std::stoi(seen[i].first.substr(3));
        int want = std::stoi(expected[i].first.substr(0, 2)) * 60 + std::stoi(expected[i].first.substr(3));
        EXPECT_NEAR(got, want, 3) << seen[i].first;
    }
    // No tick: one wake-up per step.
    EXPECT_EQ(woke, 4u);
    // Both monitors, since the steps name all.
    EXPECT_EQ(w.host.value("m2", 0x10), 15);
}

struct Sleep {
    const char *what;
    const char *sleeps, *wakes;
    std::vector<uint16_t> at_wake;  // written when it wakes
};

TEST(Schedule, AStepMissedAsleepIsAppliedOnceAtWakeNeverReplayed) {
    const std::vector<Sleep> cases = {
        {"over noon", "2027-06-21 11:00", "2027-06-21 13:00", {70}},
        {"over noon and the evening", "2027-06-21 11:00", "2027-06-21 21:00", {40}},
        {"over three steps", "2027-06-21 11:00", "2027-06-21 23:00", {15}},
        {"over no step", "2027-06-21 12:10", "2027-06-21 12:20", {}},
        {"through the night to the next morning", "2027-06-21 22:00", "2027-06-22 07:00", {80}},
        {"for three days", "2027-06-21 13:00", "2027-06-24 23:59", {15}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        World w(kDay, "2027-06-21 06:00");
        w.engine.start();
        w.at(c.sleeps);
        w.host.take();
        // Asleep: the engine hears nothing and the clock jumps.
        int64_t t = 0;
        parse_local_time(w.clock, c.wakes, &t);
        w.clock.now_ms = t * 1000;
        w.engine.woke();
        EXPECT_EQ(w.written(), c.at_wake);
        // And nothing more until the next step.
        auto next = w.engine.next_wake();
        ASSERT_TRUE(next);
        EXPECT_GT(*next, w.clock.now_ms);
        w.engine.timer();
        EXPECT_TRUE(w.written().empty());
    }
}

TEST(Schedule, AStartInTheMiddleOfATransitionTakesItUpWhereTheTimePutsIt) {
    std::string rules = R"(
[[schedule]]
name = "day"
at = "08:00"
brightness = 100
[[schedule]]
name = "dim"
at = "20:00"
brightness = 0
transition = "20m"
)";
    // 20 steps of 5 over 20 minutes, one a minute; at 20:10, 10 have gone.
    World w(rules, "2027-06-21 20:10:30");
    w.engine.start();
    EXPECT_EQ(w.written(), (std::vector<uint16_t>{45}));
    unsigned woke = w.woken_until("2027-06-21 21:00");
    auto rest = w.written();
    EXPECT_EQ(rest.size(), 9u);
    EXPECT_EQ(rest.back(), 0);
    EXPECT_EQ(woke, 9u);
    // From the start: 20 writes, never two within 50 ms, never more than
    // the file's steps.
    World whole(rules + "[limits]\ntransition_steps = 8\n", "2027-06-21 19:59");
    whole.engine.start();
    whole.host.take();
    whole.at("2027-06-21 20:30");
    std::vector<Write> writes = whole.host.take();
    std::vector<Write> m1;
    for (auto &x : writes)
        if (x.monitor == "m1") m1.push_back(x);
    ASSERT_EQ(m1.size(), 8u);
    for (std::size_t i = 1; i < m1.size(); ++i) EXPECT_GE(m1[i].at - m1[i - 1].at, 50);
    EXPECT_EQ(m1.back().value, 0);
}

TEST(Order, AChangeByHandHoldsUntilTheNextStep) {
    World w(kDay, "2027-06-21 13:00");
    w.engine.start();
    EXPECT_EQ(w.written(), (std::vector<uint16_t>{70}));
    // The person turns m1 down; the monitor has it already.
    w.clock.now_ms += 60'000;
    w.host.find("m1")->values[0x10].current = 55;
    w.engine.hand("m1", 0x10, 55);
    EXPECT_TRUE(w.written().empty());
    auto status = w.engine.status();
    EXPECT_EQ(status["monitors"][0]["codes"][0]["layer"], "hand");
    EXPECT_EQ(status["monitors"][0]["codes"][0]["over"][0]["rule"], "noon");
    // A wake does not undo it, nor does a replug.
    w.at("2027-06-21 18:00");
    w.engine.woke();
    w.engine.monitors_changed();
    EXPECT_TRUE(w.written().empty());
    EXPECT_EQ(w.host.value("m1", 0x10), 55);
    // The next step takes over.
    w.at("2027-06-21 21:00");
    EXPECT_EQ(w.written(), (std::vector<uint16_t>{40}));
    // m2 was never touched by hand: it followed the schedule all along.
    EXPECT_EQ(w.host.value("m2", 0x10), 40);
    // The engine's own value seen again in a read is no change by hand.
    w.engine.hand("m1", 0x10, 40);
    w.at("2027-06-21 22:40");
    EXPECT_EQ(w.written(), (std::vector<uint16_t>{15}));
}

const char *kGames = R"(
[[schedule]]
name = "day"
at = "09:00"
brightness = 70
[[schedule]]
name = "evening"
at = "19:00"
brightness = 40

[[app]]
name = "games"
match = ["steam_app_*", "supertuxkart"]
brightness = 100
display_mode = 5
)";

TEST(Order, AnApplicationRuleOverTheScheduleAndItsRevert) {
    World w(kGames, "2027-06-21 12:00");
    w.host.find("m1")->values[0xE0].current = 2;
    w.engine.start();
    EXPECT_EQ(w.written(), (std::vector<uint16_t>{70}));
    w.engine.foreground({"steam_app_440", "", ""});
    // Nothing before it settles.
    EXPECT_TRUE(w.host.writes.empty());
    w.clock.now_ms += 600;
    w.engine.timer();
    auto in = w.host.take();
    ASSERT_EQ(in.size(), 4u);  // both monitors, brightness and display mode
    EXPECT_EQ(w.host.value("m1", 0x10), 100);
    EXPECT_EQ(w.host.value("m1", 0xE0), 5);
    for (auto &x : in) EXPECT_EQ(x.context, "rule:games");
    // A step while the game is in front changes nothing on the screen.
    w.at("2027-06-21 19:30");
    EXPECT_TRUE(w.host.writes.empty());
    // The game leaves the front: the schedule's value of now, and the
    // display mode it found.
    w.engine.foreground({"firefox-esr", "firefox-esr", "firefox-esr"});
    w.at("2027-06-21 19:31");
    EXPECT_EQ(w.host.value("m1", 0x10), 40);
    EXPECT_EQ(w.host.value("m1", 0xE0), 2);
    EXPECT_EQ(w.host.value("m2", 0xE0), 0);
    auto out = w.host.take();
    EXPECT_EQ(out.size(), 4u);
}

TEST(Order, AnAltTabThroughWindowsWritesNothing) {
    World w(kGames, "2027-06-21 12:00");
    w.engine.start();
    w.host.take();
    // Past a game and back, each within the settle time.
    for (const char *app : {"steam_app_1", "nautilus", "supertuxkart", "firefox"}) {
        w.engine.foreground({app, "", ""});
        w.clock.now_ms += 150;
        w.engine.timer();
    }
    w.engine.foreground({"", "", ""});
    w.at("2027-06-21 12:01");
    EXPECT_TRUE(w.host.writes.empty());
    // The same with a settled game at the start: the switch back happens,
    // once, after the last.
    w.engine.foreground({"steam_app_1", "", ""});
    w.at("2027-06-21 12:02");
    EXPECT_EQ(w.host.value("m1", 0x10), 100);
    w.host.take();
    for (const char *app : {"nautilus", "supertuxkart", "gedit", "steam_app_1"}) {
        w.engine.foreground({app, "", ""});
        w.clock.now_ms += 150;
        w.engine.timer();
    }
    w.at("2027-06-21 12:03");
    EXPECT_TRUE(w.host.writes.empty());
}

TEST(Order, AChangeByHandOverAnApplicationRuleEndsWithIt) {
    World w(kGames, "2027-06-21 12:00");
    w.engine.start();
    w.engine.foreground({"", "", "supertuxkart"});  // by X11 class
    w.at("2027-06-21 12:01");
    EXPECT_EQ(w.host.value("m1", 0x10), 100);
    w.host.take();
    w.host.find("m1")->values[0x10].current = 85;
    w.engine.hand("m1", 0x10, 85);
    w.at("2027-06-21 12:30");
    EXPECT_TRUE(w.host.writes.empty());
    w.engine.foreground({"bash", "", ""});
    w.at("2027-06-21 12:31");
    // The hold ended with the game: the schedule's value again.
    EXPECT_EQ(w.host.value("m1", 0x10), 70);
}

TEST(Order, AnApplicationRuleWithNothingBelowPutsBackWhatItFound) {
    std::string rules = R"(
[[app]]
name = "film"
match = "mpv"
brightness = 90
contrast = 80
transition = "1s"
)";
    World w(rules, "2027-06-21 12:00");
    w.host.find("m1")->values[0x10].current = 33;
    w.host.find("m1")->values[0x12].current = 50;
    w.engine.start();
    EXPECT_TRUE(w.host.writes.empty());
    w.engine.foreground({"mpv", "mpv", ""});
    w.at("2027-06-21 12:00:05");
    auto in = w.written(0x10);
    // In steps over the second, bounded, ending at the rule's value.
    EXPECT_GE(in.size(), 2u);
    EXPECT_LE(in.size(), 20u);
    EXPECT_EQ(in.back(), 90);
    w.engine.foreground({"bash", "", ""});
    w.at("2027-06-21 12:00:10");
    EXPECT_EQ(w.host.value("m1", 0x10), 33);
    EXPECT_EQ(w.host.value("m1", 0x12), 50);
    // The app's values are never taken as the person's: the status says
    // nothing holds by hand.
    auto status = w.engine.status();
    for (auto &c : status["monitors"][0]["codes"]) EXPECT_NE(c["layer"], "hand");
}

const char *kLight = R"(
[light]
smoothing = "20s"
dead_band = 5
[[light.curve]]
points = [[0, 10], [1000, 90]]
)";

TEST(Light, ATraceOverTheBudgetWritesNoMoreThanItAllows) {
    World w(kLight, "2027-06-21 12:00");
    w.engine.start();
    // Clouds: the light swings between dark and bright every 30 s for two
    // hours, a reading every second.
    unsigned readings = 0, woke = 0;
    TimeMs start = w.clock.now_ms;
    for (TimeMs t = start; t < start + 2 * 3'600'000; t += 1000) {
        woke += run_until(w.engine, w.clock, t);
        bool bright = (t - start) / 30'000 % 2 == 1;
        w.engine.light(bright ? 1000 : 50, "lux");
        ++readings;
    }
    std::vector<TimeMs> times;
    for (auto &x : w.host.take())
        if (x.monitor == "m1") times.push_back(x.at);
    // At most 12 in any hour.
    for (std::size_t i = 0; i + 12 < times.size(); ++i) EXPECT_GE(times[i + 12] - times[i], 3'600'000);
    EXPECT_GE(times.size(), 12u);
    EXPECT_LE(times.size(), 24u);
    // Woken by the readings alone: no timer of its own while they come.
    EXPECT_EQ(woke, 0u);
    EXPECT_EQ(w.engine.counters().readings, readings);
}

TEST(Light, SmallMovesAndUselessReadingsWriteNothing) {
    World w(kLight, "2027-06-21 12:00");
    w.engine.start();
    w.engine.light(500, "lux");
    w.at("2027-06-21 12:05");
    EXPECT_EQ(w.written(), (std::vector<uint16_t>{50}));
    // Within the dead band: 500 lux +- 50 moves the level by 4.
    for (int i = 0; i < 600; ++i) {
        w.clock.now_ms += 1000;
        w.engine.light(i % 2 ? 550 : 450, "lux");
    }
    w.at("2027-06-21 12:30");
    EXPECT_TRUE(w.host.writes.empty());
    // Nonsense and another unit: ignored, and said once each.
    for (int i = 0; i < 3; ++i) {
        w.engine.light(std::nan(""), "lux");
        w.engine.light(-5, "lux");
        w.engine.light(3000, "vendor");
    }
    w.at("2027-06-21 12:40");
    EXPECT_TRUE(w.host.writes.empty());
    EXPECT_EQ(w.notes.size(), 2u);
    // A sensor that floods is merged: readings far outnumber the times the
    // engine works through them, and the last one still lands.
    w.notes.clear();
    auto before = w.engine.counters().evaluations;
    for (int i = 0; i < 1000; ++i) {
        w.clock.now_ms += 1;
        w.engine.light(i < 999 ? 100 : 1000, "lux");
    }
    EXPECT_LT(w.engine.counters().evaluations - before, 10u);
    EXPECT_EQ(w.notes.size(), 1u);
    w.at("2027-06-21 12:50");
    EXPECT_EQ(w.host.value("m1", 0x10), 90);
}

TEST(Light, AQuietSensorIsWorkedOnOnceWhenTheLightHasSettled) {
    World w(kLight, "2027-06-21 12:00");
    w.engine.start();
    w.engine.light(0, "lux");
    w.at("2027-06-21 12:02");
    w.host.take();
    // One reading, then silence, as iio-sensor-proxy signals on change.
    w.engine.light(1000, "lux");
    unsigned woke = w.woken_until("2027-06-21 13:00");
    EXPECT_EQ(woke, 1u);
    auto values = w.written();
    ASSERT_FALSE(values.empty());
    EXPECT_GE(values.back(), 85);
}

TEST(Order, TimeWinsOverLightUnlessTheFileSaysOtherwise) {
    std::string rules = std::string(kLight) + "[[schedule]]\nat = \"08:00\"\nbrightness = 30\n";
    for (bool over : {false, true}) {
        SCOPED_TRACE(over);
        std::string text = rules;
        if (over) text.replace(text.find("[light]"), 7, "[light]\nover_time = true");
        World w(text, "2027-06-21 12:00");
        w.engine.start();
        w.engine.light(1000, "lux");
        w.at("2027-06-21 12:10");
        EXPECT_EQ(w.host.value("m1", 0x10), over ? 90 : 30);
    }
}

TEST(Panel, TheKeysMoveTwoMonitorsThroughTheirRanges) {
    std::string rules = R"(
[monitors.left]
select = "ZZA:LEFT:"
brightness = { min = 10, max = 90 }
[monitors.right]
select = "card0-DP-2"
[panel]
monitors = ["left", "right"]
)";
    World w(rules, "2027-06-21 12:00");
    w.host.find("m2")->values[0x10].maximum = 50;  // a monitor whose range ends at 50
    w.host.find("m2")->info.maximums[0x10] = 50;
    w.engine.start();
    w.engine.panel(50);  // the level when it starts
    struct Press {
        double percent;
        uint16_t left, right;
    };
    const std::vector<Press> presses = {{50, 50, 25}, {60, 58, 30}, {70, 66, 35}, {100, 90, 50}, {0, 10, 0}, {5, 14, 3}};
    for (auto &p : presses) {
        SCOPED_TRACE(p.percent);
        w.engine.panel(p.percent);
        w.clock.now_ms += 200;
        w.engine.timer();
        EXPECT_EQ(w.host.value("m1", 0x10), p.left);
        EXPECT_EQ(w.host.value("m2", 0x10), p.right);
    }
    for (auto &x : w.host.take()) EXPECT_EQ(x.context, "rule:panel");
}

TEST(Groups, AChangeByHandToOneMemberMovesTheOthersAtTheSameLevel) {
    std::string rules = R"(
[monitors.left]
select = "ZZA:LEFT:"
brightness = { min = 20, max = 100 }
[monitors.right]
select = "ZZB:RIGHT:"
brightness = { min = 0, max = 60 }
[groups]
desk = ["left", "right"]
[[schedule]]
at = "08:00"
monitors = "desk"
brightness = 50
)";
    World w(rules, "2027-06-21 12:00");
    w.engine.start();
    // Level 50 through each range.
    EXPECT_EQ(w.host.value("m1", 0x10), 60);
    EXPECT_EQ(w.host.value("m2", 0x10), 30);
    w.host.take();
    w.host.find("m1")->values[0x10].current = 100;
    w.engine.hand("m1", 0x10, 100);
    auto follow = w.host.take();
    ASSERT_EQ(follow.size(), 1u);
    EXPECT_EQ(follow[0].monitor, "m2");
    EXPECT_EQ(follow[0].value, 60);
    EXPECT_EQ(follow[0].context, "rule:group:desk");
}

struct Polar {
    const char *where;
    double latitude, longitude;
    int offset_hours;
    const char *when;
    uint16_t brightness;
};

TEST(Schedule, PolarDayAndNightHoldTheStepBefore) {
    const std::vector<Polar> cases = {
        {"Tromso, midsummer: the sun rose weeks ago", 69.65, 18.96, 2, "2027-06-21 12:00", 80},
        {"Tromso, midsummer night: still day", 69.65, 18.96, 2, "2027-06-21 01:00", 80},
        {"Tromso, midwinter: it set weeks ago", 69.65, 18.96, 1, "2027-12-21 12:00", 20},
        {"Longyearbyen, April: rises and sets", 78.22, 15.65, 2, "2027-04-05 12:00", 80},
        {"McMurdo, December: polar day in the south", -77.85, 166.67, 13, "2027-12-21 03:00", 80},
        {"The pole in June", 90.0, 0.0, 0, "2027-06-21 12:00", 80},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.where);
        std::string rules = "[place]\nlatitude = " + std::to_string(c.latitude) + "\nlongitude = " +
                            std::to_string(c.longitude) +
                            "\n[[schedule]]\nat = \"sunrise\"\nbrightness = 80\n[[schedule]]\nat = \"sunset\"\nbrightness = 20\n";
        World w(rules, c.when, c.offset_hours);
        w.engine.start();
        EXPECT_EQ(w.host.value("m1", 0x10), c.brightness);
        // No wake-up before the sun does something again.
        auto next = w.engine.next_wake();
        if (next && std::string(c.where).find("April") == std::string::npos) {
            EXPECT_GT(*next - w.clock.now_ms, 86'400'000);
        }
    }
}

TEST(Budget, NoMoreWritesAnHourThanTheFileAllows) {
    std::string rules = R"(
[limits]
writes_per_hour = 5
[[app]]
match = "a"
brightness = 100
[[app]]
match = "b"
brightness = 0
)";
    World w(rules, "2027-06-21 12:00");
    w.host.find("m1")->values[0x10].current = 50;  // each value wanted differs from the one before
    w.engine.start();
    for (int i = 0; i < 20; ++i) {
        w.engine.foreground({i % 2 ? "a" : "b", "", ""});
        w.at(format_local_time(w.clock, w.clock.now_ms / 1000 + 60));
    }
    auto first = w.written();
    EXPECT_EQ(first.size(), 5u);
    // The last one wanted lands when the hour makes room.
    w.at("2027-06-21 13:30");
    auto later = w.written();
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(w.host.value("m1", 0x10), 100);  // "a" (i = 19) is in front
}

TEST(Engine, AReloadOrAReplugOfTheSameRulesWritesNothingNew) {
    World w(kDay, "2027-06-21 13:00");
    w.engine.start();
    w.host.take();
    w.engine.load(rules_from(kDay));
    w.engine.monitors_changed();
    EXPECT_TRUE(w.host.writes.empty());
    // A monitor that comes back gets what applies now.
    auto kept = w.host.screens.back();
    w.host.screens.pop_back();
    w.engine.monitors_changed();
    kept.values[0x10].current = 100;  // in its power-on state
    w.host.screens.push_back(kept);
    w.engine.monitors_changed();
    auto back = w.host.take();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].monitor, "m2");
    EXPECT_EQ(back[0].value, 70);
    // A code that a monitor does not list is never written.
    w.host.find("m1")->info.features = std::vector<uint8_t>{0x12};
    w.engine.monitors_changed();
    w.engine.woke();
    w.at("2027-06-21 21:00");
    for (auto &x : w.host.take()) EXPECT_NE(x.monitor, "m1");
}

}  // namespace
