// The sun's events against the published ones, at the poles too; and the
// local calendar across the changes of summer time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>

#include "rules/clock.h"
#include "rules/sun.h"

namespace {

using namespace vcpctl::rules;

int64_t utc(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
    return days_from_civil(y, m, d) * 86400 + h * 3600 + min * 60;
}

struct Event {
    const char *where;
    double latitude, longitude;
    int y;
    unsigned m, d;
    double degrees;
    sun::Crossing direction;
    int hour, minute;  // UTC, as NOAA's solar calculator gives it; -1: none that day; -2: one, at any time
};

// From NOAA's solar calculator (sunrise and sunset at the apparent horizon).
const std::vector<Event> kEvents = {
    {"Greenwich, midsummer sunrise", 51.4769, -0.0005, 2024, 6, 21, sun::kHorizon, sun::Crossing::rising, 3, 43},
    {"Greenwich, midsummer sunset", 51.4769, -0.0005, 2024, 6, 21, sun::kHorizon, sun::Crossing::setting, 20, 21},
    {"Greenwich, midwinter sunrise", 51.4769, -0.0005, 2024, 12, 21, sun::kHorizon, sun::Crossing::rising, 8, 4},
    {"Greenwich, midwinter sunset", 51.4769, -0.0005, 2024, 12, 21, sun::kHorizon, sun::Crossing::setting, 15, 53},
    {"New York, spring sunrise", 40.7128, -74.006, 2024, 3, 20, sun::kHorizon, sun::Crossing::rising, 10, 59},
    {"Sydney, summer sunset", -33.8688, 151.2093, 2024, 12, 21, sun::kHorizon, sun::Crossing::setting, 9, 5},
    {"Tromso, midsummer: no sunset", 69.6492, 18.9553, 2024, 6, 21, sun::kHorizon, sun::Crossing::setting, -1, 0},
    {"Tromso, midsummer: no sunrise", 69.6492, 18.9553, 2024, 6, 21, sun::kHorizon, sun::Crossing::rising, -1, 0},
    {"Tromso, midwinter: no sunrise", 69.6492, 18.9553, 2024, 12, 21, sun::kHorizon, sun::Crossing::rising, -1, 0},
    {"Tromso, midwinter: a civil dawn all the same", 69.6492, 18.9553, 2024, 12, 21, sun::kCivilTwilight, sun::Crossing::rising, -2, 0},
    {"McMurdo, December: no sunset", -77.846, 166.676, 2024, 12, 21, sun::kHorizon, sun::Crossing::setting, -1, 0},
    {"McMurdo, June: no sunrise", -77.846, 166.676, 2024, 6, 21, sun::kHorizon, sun::Crossing::rising, -1, 0},
    {"North pole, June: no sunset", 90.0, 0.0, 2024, 6, 21, sun::kHorizon, sun::Crossing::setting, -1, 0},
    {"Greenwich, midwinter: the sun never at 20 degrees", 51.4769, 0, 2024, 12, 21, 20, sun::Crossing::rising, -1, 0},
};

TEST(Sun, EventsAsNoaaGivesThemAndNoneInPolarDayAndNight) {
    for (auto &e : kEvents) {
        SCOPED_TRACE(e.where);
        int64_t day = utc(e.y, e.m, e.d);
        auto at = sun::crossing(e.latitude, e.longitude, e.degrees, e.direction, day, day + 86400);
        if (e.hour == -1) {
            EXPECT_FALSE(at) << "at " << (at ? (*at - day) / 60 : 0) << " min";
            continue;
        }
        ASSERT_TRUE(at);
        if (e.hour == -2) continue;
        double minutes = double(*at - day) / 60.0;
        EXPECT_NEAR(minutes, e.hour * 60 + e.minute, 3.0);
    }
}

TEST(Sun, ACrossingIsWhereTheElevationIs) {
    for (double degrees : {-6.0, 0.0, 10.0, 30.0}) {
        int64_t day = utc(2027, 4, 10);
        for (auto direction : {sun::Crossing::rising, sun::Crossing::setting}) {
            auto at = sun::crossing(45.0, 7.0, degrees, direction, day, day + 86400);
            ASSERT_TRUE(at);
            // The elevation given has the refraction, a fraction of a
            // degree near the horizon.
            EXPECT_NEAR(sun::elevation(45.0, 7.0, *at), degrees, degrees > 5 ? 0.15 : 0.8);
            double later = sun::elevation(45.0, 7.0, *at + 600);
            EXPECT_EQ(later > sun::elevation(45.0, 7.0, *at), direction == sun::Crossing::rising);
        }
    }
    // At the pole the sun rises once a year, near the March equinox.
    int64_t march = utc(2027, 3, 10);
    auto first = sun::crossing(90.0, 0, sun::kHorizon, sun::Crossing::rising, march, march + 20 * 86400);
    ASSERT_TRUE(first);
    EXPECT_NEAR(double(*first - march) / 86400, 8.5, 2.0);
    EXPECT_FALSE(sun::crossing(90.0, 0, sun::kHorizon, sun::Crossing::setting, march, march + 20 * 86400));
    // At the equator at the equinox, the sun is overhead at noon.
    int64_t equinox = utc(2024, 3, 20);
    auto noon = sun::noon(0, 0, equinox, equinox + 86400);
    ASSERT_TRUE(noon);
    EXPECT_NEAR(double(*noon - equinox) / 60, 12 * 60 + 7, 2.0);
    EXPECT_GT(sun::elevation(0, 0, *noon), 89.0);
}

struct ZoneCase {
    const char *what;
    const char *local;
    int64_t utc;  // what it is; 0 when no such time
};

TEST(LocalClock, SummerTimeSkipsAnHourAndRepeatsOne) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    SystemClock clock;
    const std::vector<ZoneCase> cases = {
        {"winter", "2027-01-15 12:00", utc(2027, 1, 15, 11)},
        {"summer", "2027-07-15 12:00", utc(2027, 7, 15, 10)},
        {"skipped: just past the change", "2027-03-28 02:30", utc(2027, 3, 28, 1, 30)},
        {"the last minute before", "2027-03-28 01:59", utc(2027, 3, 28, 0, 59)},
        {"shown twice: the first time", "2027-10-31 02:30", utc(2027, 10, 31, 0, 30)},
        {"31 June", "2027-06-31 12:00", 0},
        {"hour 24", "2027-06-30 24:00", 0},
        {"no time", "2027-06-30", 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        int64_t when = 0;
        bool ok = parse_local_time(clock, c.local, &when);
        EXPECT_EQ(ok, c.utc != 0);
        if (ok) {
            EXPECT_EQ(when, c.utc);
        }
    }
    // The day of the change is 23 hours long, and the one back 25.
    LocalDay spring = local_day(clock, utc(2027, 3, 28, 12));
    EXPECT_EQ(spring.end - spring.start, 23 * 3600);
    LocalDay autumn = local_day(clock, utc(2027, 10, 31, 12));
    EXPECT_EQ(autumn.end - autumn.start, 25 * 3600);
    EXPECT_EQ(format_local_time(clock, utc(2027, 7, 15, 10)), "2027-07-15 12:00:00");
    unsetenv("TZ");
    tzset();
}

}  // namespace
