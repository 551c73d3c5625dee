// The engine's clock: the wall time and the local time zone, from the host
// (the system's, SystemClock) or from a test (which sets the time as it
// likes: no test waits for the sun). Times are Unix milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace vcpctl::rules {

using TimeMs = int64_t;

class Clock {
   public:
    virtual ~Clock() = default;
    virtual TimeMs now() const = 0;
    // Seconds east of UTC in force at that Unix time (second).
    virtual int utc_offset(int64_t when) const = 0;
};

// The system's wall clock and the zone of TZ (the system's when unset).
class SystemClock : public Clock {
   public:
    TimeMs now() const override;
    int utc_offset(int64_t when) const override;
};

// Local days and times of day, over a clock's zone.
struct LocalDay {
    int64_t number = 0;  // days since 1970-01-01 on the local calendar
    int64_t start = 0;   // Unix seconds of its first instant
    int64_t end = 0;     // of the next day's first instant
};

LocalDay local_day(const Clock &clock, int64_t when);
LocalDay local_day_number(const Clock &clock, int64_t number);
// The Unix time of a local time of day on that day. A time the clock skips
// (the hour lost when summer time starts) is taken with the offset before
// the change, which lands it just after the change; a time the clock shows
// twice, the first time.
int64_t at_local_time(const Clock &clock, int64_t day_number, int seconds_of_day);

// "2027-06-21 05:00" (or with ":SS", or "T" between) on the clock's local
// calendar; false when it is no such time.
bool parse_local_time(const Clock &clock, const std::string &text, int64_t *when);
// The same form back: "2027-06-21 05:00:00".
std::string format_local_time(const Clock &clock, int64_t when);

// Days from the civil date (proleptic Gregorian), and back.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
void civil_from_days(int64_t days, int64_t *year, unsigned *month, unsigned *day);

}  // namespace vcpctl::rules
