// When the schedule's steps happen: each step's instants, day by day, on
// the clock's local calendar and at the file's place. A sun event that does
// not happen on a day (polar day or night, an elevation the sun does not
// reach) gives that day no instant, so the step before it holds on.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "rules/clock.h"
#include "rules/rule_set.h"

namespace vcpctl::rules {

// How far back a step is looked for: past a polar night.
constexpr int kLookBackDays = 200;
// How far a step's offset (at most 12 hours) and a change of the clock's
// offset may move an instant out of its own day.
constexpr int64_t kReach = 13 * 3600;

struct Occurrence {
    std::size_t step = 0;  // index into the rule set's schedule
    int64_t at = 0;        // Unix seconds
};

class Schedule {
   public:
    Schedule(const RuleSet &rules, const Clock &clock) : rules_(rules), clock_(clock) {}

    // The instant of a step on a local day, if it happens that day (the
    // offset may take it into the day before or after).
    std::optional<int64_t> on_day(std::size_t step, int64_t day_number) const;

    // The latest instant at or before `when` of a step that `wanted`
    // accepts, looking back at most kLookBackDays days.
    template <typename Wanted>
    std::optional<Occurrence> last(int64_t when, Wanted wanted) const {
        int64_t today = local_day(clock_, when).number;
        std::optional<Occurrence> best;
        // Tomorrow's too: a negative offset takes a step into today.
        for (int64_t day = today + 1; day >= today - kLookBackDays; --day) {
            for (std::size_t i = 0; i < rules_.schedule.size(); ++i) {
                if (!wanted(i)) continue;
                auto at = on_day(i, day);
                if (at && *at <= when && (!best || *at > best->at)) best = Occurrence{i, *at};
            }
            // An earlier day's instants come at most 12 hours (the longest
            // offset) after that day ends.
            if (best && best->at > local_day_number(clock_, day).start + kReach) break;
        }
        return best;
    }

    // The earliest instant after `when` of any step that `wanted` accepts,
    // looking ahead at most kLookBackDays days.
    template <typename Wanted>
    std::optional<Occurrence> next(int64_t when, Wanted wanted) const {
        int64_t today = local_day(clock_, when).number;
        std::optional<Occurrence> best;
        for (int64_t day = today - 1; day <= today + kLookBackDays; ++day) {
            for (std::size_t i = 0; i < rules_.schedule.size(); ++i) {
                if (!wanted(i)) continue;
                auto at = on_day(i, day);
                if (at && *at > when && (!best || *at < best->at)) best = Occurrence{i, *at};
            }
            if (best && best->at < local_day_number(clock_, day).end - kReach) break;
        }
        return best;
    }

   private:
    const RuleSet &rules_;
    const Clock &clock_;
};

}  // namespace vcpctl::rules
