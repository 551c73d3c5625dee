/*
 * Converts between Unix seconds, local calendar days and written local times, using the offset
 * from UTC that a Clock gives. Dates go through a plain day count: days_from_civil and
 * civil_from_days do the calendar arithmetic without a zone, and at_local_time then finds the
 * instant at which that day and time are shown. Parsing and formatting are built on these, and
 * SystemClock supplies the host's time and offsets. Day counts and seconds may be negative, hence
 * the divisions that round down.
 */
#include "rules/clock.h"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace vcpctl::rules {

namespace {

// Rounds towards minus infinity where / rounds towards zero: -1 over 86400 gives -1, so the second
// before 1970 falls on day -1 and not on day 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

TimeMs SystemClock::now() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int SystemClock::utc_offset(int64_t when) const {
    time_t t = static_cast<time_t>(when);
    struct tm local {};
    if (!localtime_r(&t, &local)) return 0;
    return static_cast<int>(local.tm_gmtoff);
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so the leap day comes last and shifts no month's start. For
    // 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 +
    // 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t *year, unsigned *month, unsigned *day) {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = y + (*month <= 2);
}

int64_t at_local_time(const Clock &clock, int64_t day_number, int seconds_of_day) {
    int64_t local = day_number * 86400 + seconds_of_day;
    // The offsets in force well before and well after: a change of offset
    // happens at most once within a day or so.
    int before = clock.utc_offset(local - 86400);
    int after = clock.utc_offset(local + 86400);
    // Where the offset falls from 7200 to 3600 and 02:30 is shown twice, both candidates hold, and
    // the smaller is the first showing.
    int64_t first = local - before, second = local - after;
    bool first_holds = clock.utc_offset(first) == before;
    bool second_holds = clock.utc_offset(second) == after;
    if (first_holds && second_holds) return std::min(first, second);
    if (first_holds) return first;
    if (second_holds) return second;
    return first;  // skipped: the old offset puts it just past the change
}

LocalDay local_day_number(const Clock &clock, int64_t number) {
    // The end is the next day's own start and not start + 86400, as a day with a change of offset
    // is longer or shorter.
    return {number, at_local_time(clock, number, 0), at_local_time(clock, number + 1, 0)};
}

LocalDay local_day(const Clock &clock, int64_t when) {
    int64_t number = floor_div(when + clock.utc_offset(when), 86400);
    return local_day_number(clock, number);
}

bool parse_local_time(const Clock &clock, const std::string &text, int64_t *when) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    char separator = 0;
    int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &year, &month, &day, &separator, &hour, &minute, &used);
    if (n < 6 || (separator != ' ' && separator != 'T')) return false;
    std::string rest = text.substr(static_cast<std::size_t>(used));
    if (!rest.empty()) {
        int more = 0;
        if (std::sscanf(rest.c_str(), ":%2d%n", &second, &more) != 1 || static_cast<std::size_t>(more) != rest.size())
            return false;
    }
    // %2d also takes a minus sign, hence the tests below 0. The day has no upper bound here: the
    // round trip through the day count catches that.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 ||
        second < 0)
        return false;
    int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    int64_t y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    if (d != static_cast<unsigned>(day)) return false;  // 31 June
    *when = at_local_time(clock, days, hour * 3600 + minute * 60 + second);
    return true;
}

std::string format_local_time(const Clock &clock, int64_t when) {
    int64_t local = when + clock.utc_offset(when);
    int64_t days = floor_div(local, 86400);
    int64_t s = local - days * 86400;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    char out[40];
    std::snprintf(out, sizeof out, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return out;
}

}  // namespace vcpctl::rules
