/*
 * Works out the moment a schedule step falls on a given day, from the local clock or from the
 * sun's course at the file's place.
 */
#include "rules/schedule.h"

#include "rules/sun.h"

namespace vcpctl::rules {

std::optional<int64_t> Schedule::on_day(std::size_t index, int64_t day_number) const {
    const StepTime &t = rules_.schedule[index].at;
    // The offset goes on last and may leave the day: 1800 (00:30) with -3600 gives 23:30 the day
    // before.
    if (t.kind == StepTime::Kind::clock) return at_local_time(clock_, day_number, t.seconds_of_day) + t.offset_seconds;
    LocalDay day = local_day_number(clock_, day_number);
    const Place &p = rules_.place;
    std::optional<int64_t> event;
    switch (t.kind) {
        case StepTime::Kind::noon:
            event = sun::noon(p.latitude, p.longitude, day.start, day.end);
            break;
        // Sunrise and sunset search by t.elevation too, so it must be set for them as well.
        case StepTime::Kind::sunrise:
        case StepTime::Kind::elevation_rising:
            event = sun::crossing(p.latitude, p.longitude, t.elevation, sun::Crossing::rising, day.start, day.end);
            break;
        case StepTime::Kind::sunset:
        case StepTime::Kind::elevation_setting:
            event = sun::crossing(p.latitude, p.longitude, t.elevation, sun::Crossing::setting, day.start, day.end);
            break;
        case StepTime::Kind::clock:
            break;
    }
    // Tested before the offset is added: a day without the event has no time for this step.
    if (!event) return std::nullopt;
    return *event + t.offset_seconds;
}

}  // namespace vcpctl::rules
