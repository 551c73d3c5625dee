// The rule engine: from the rules (rule_set.h) and what the host tells of
// the world (the application in front, the time, the room's light, the
// laptop's panel, changes made by hand), what each monitor should show, and
// the writes that bring it there, through the host (host.h).
//
// Which wins, for each monitor and code, first to last:
//   1. a change by hand (the person through vcpctl or the service, the
//      monitor's own buttons seen in a read, the laptop's brightness keys
//      on the monitors that follow the panel, and in a group a change to
//      one member on the others): it holds until the next schedule step
//      that sets the code on that monitor, or until the application rule
//      it overrode ends; where no step sets the code, until the next local
//      midnight;
//   2. the rule of the application in front (the first in the file that
//      matches it);
//   3. the schedule: the latest step that set the code on the monitor, with
//      its transition from the step before;
//   4. the panel's level, on the monitors that follow it;
//   5. the room's light, through the monitor's curve;
// with 3 and 5 swapped when the file says [light] over_time = true. When
// an application rule ends and nothing below it sets the code, the value
// it found is put back.
//
// What applies is worked out from the time itself, not from the steps seen
// go by: at start, at wake, at replug and after a change of the file, the
// latest step applies once, and the steps missed meanwhile are not played.
//
// Quiet: the engine asks for a wake-up (next_wake) only for something that
// will happen then (a step, a transition's next write, a foreground change
// settling, a hold ending, a write the budget put off, the light settling
// after its sensor went quiet); never a tick.
//
// Bounded: a monitor gets at most [limits] writes_per_hour from all rules,
// and at most [light] writes_per_hour of them for the light; a transition
// makes at most transition_steps writes, at least 50 ms apart.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/clock.h"
#include "rules/host.h"
#include "rules/rule_set.h"
#include "rules/schedule.h"

namespace vcpctl::rules {

// The application in front as the desktop names it; any part may be empty.
struct Foreground {
    std::string executable;  // the process's file name
    std::string app_id;      // Wayland
    std::string wm_class;    // X11
    bool empty() const { return executable.empty() && app_id.empty() && wm_class.empty(); }
    bool operator==(const Foreground &o) const {
        return executable == o.executable && app_id == o.app_id && wm_class == o.wm_class;
    }
};

enum class Layer { hand, app, time, panel, light, revert };
const char *layer_name(Layer layer);

// What one rule wrote to one monitor in one go.
struct Applied {
    std::string monitor;
    std::string rule;  // the name after "rule:" in the write's context
    Layer layer = Layer::time;
    std::vector<std::pair<uint8_t, uint16_t>> values;
};

// Readings farther apart than this are each worked on; closer ones are
// merged into the next.
constexpr Millis kLightReadingGap{250};
// The light is taken as settled this many smoothing times after the last
// reading: when a sensor that signals only on change went quiet, its last
// reading is worked on once then.
constexpr int kLightSettleTimes = 3;

class Engine {
   public:
    Engine(const Clock &clock, Host &host);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // The rules from now on (a reload included): what applies is worked
    // out afresh; holds by hand stay.
    void load(RuleSet rules);
    const RuleSet &rules() const { return *rules_; }

    // Start and login, wake, replug: what should apply now is worked out
    // and written where the monitors differ.
    void start();
    void woke();
    void monitors_changed();

    // The application in front changed; it counts once it has held for
    // [limits] settle.
    void foreground(const Foreground &front);
    // A light reading from the sensor, in its unit ("lux", "vendor").
    void light(double value, const std::string &unit);
    // The laptop panel's brightness, in percent of its range. The first
    // reading (and the first after a wake) is its level; a later change is
    // the person's keys or slider, and counts as a change by hand on the
    // monitors that follow it.
    void panel(double percent);
    // A change by hand that the host saw (not one of the engine's own).
    void hand(const std::string &monitor, uint8_t code, uint16_t value);
    // The time that next_wake asked for has come (or any time: nothing is
    // done that is not due).
    void timer();

    // The time of the next thing the engine will do by itself; nothing
    // while it waits for events alone.
    std::optional<TimeMs> next_wake() const;

    // The values the rules last set on a monitor and still want there, by
    // code: what a host writes back after a wake or a replug.
    std::map<uint8_t, uint16_t> wanted(const std::string &monitor) const;

    // What applies to each monitor now and why, for rules status and the
    // service's GetRulesStatus.
    nlohmann::ordered_json status() const;

    // Told once per rule and monitor after each change that wrote.
    std::function<void(const Applied &)> on_applied;
    // Things said once (a sensor's reading that is no use, a flood).
    std::function<void(const std::string &)> on_note;

    struct Counters {
        uint64_t submitted = 0;    // values handed to the host
        uint64_t evaluations = 0;  // times the world was worked through
        uint64_t deferred = 0;     // values put off by a budget
        uint64_t readings = 0;     // light readings taken
        uint64_t merged = 0;       // of which merged into a later one
    };
    const Counters &counters() const { return counters_; }

   private:
    struct Key {
        std::string monitor;
        uint8_t code;
        bool operator<(const Key &o) const { return monitor != o.monitor ? monitor < o.monitor : code < o.code; }
    };
    struct Candidate {
        Layer layer = Layer::time;
        std::string rule;
        uint16_t value = 0;
        Millis transition{0};
        std::optional<TimeMs> until;  // when it stops holding (a hold)
    };
    struct Hold {
        uint16_t value = 0;
        std::string source;     // "hand", "panel", "group:NAME"
        std::string over_app;   // the application rule it overrode
        std::optional<int64_t> until;  // Unix seconds
        bool written = false;   // the monitor has it (the person's own change)
    };
    struct Ramp {
        uint16_t from = 0, to = 0;
        TimeMs start = 0;
        Millis duration{0};
        unsigned steps = 1;
        std::string rule;
        Layer layer = Layer::app;
    };
    struct Output {
        std::optional<uint16_t> submitted;
        std::optional<Candidate> winner;
        std::vector<Candidate> others;  // what the winner overrode
        std::optional<Ramp> ramp;
        std::optional<uint16_t> deferred;
        std::optional<uint16_t> restore;  // what the application rule found
        std::string restore_rule;
        std::optional<uint16_t> light_held;  // the light's level last taken
    };
    struct ScheduleValue {
        std::optional<Candidate> candidate;
        TimeMs valid_until = 0;
    };

    void refresh_monitors();
    void evaluate();
    void evaluate_monitor(const Monitor &m, std::map<std::pair<std::string, Layer>, Applied> &applied);
    std::set<uint8_t> codes_for(const Monitor &m) const;
    bool targets(const Targets &t, const Monitor &m) const;
    bool lists(const Monitor &m, uint8_t code) const;
    std::optional<uint16_t> maximum(const Monitor &m, uint8_t code);
    std::optional<uint16_t> raw(const Monitor &m, const Setting &s);
    uint16_t level_to_raw(const Monitor &m, uint8_t code, double level);
    double raw_to_level(const Monitor &m, uint8_t code, uint16_t value);
    std::pair<uint16_t, uint16_t> range(const Monitor &m, uint8_t code);
    const AppRule *active_app() const;
    std::optional<Candidate> schedule_candidate(const Monitor &m, uint8_t code);
    std::optional<double> light_level(const Monitor &m, uint8_t code, const Curve **curve) const;
    std::optional<int64_t> hold_end(const Monitor &m, uint8_t code) const;
    void put_hold(const Monitor &m, uint8_t code, Hold hold);
    const Monitor *find(const std::string &id) const;
    bool budget_allows(const std::string &monitor, std::deque<TimeMs> &log, unsigned per_hour) const;
    double smoothed(TimeMs at) const;
    void say_once(const std::string &key, const std::string &text);

    const Clock &clock_;
    Host &host_;
    std::unique_ptr<RuleSet> rules_;
    std::unique_ptr<Schedule> schedule_;
    std::vector<Monitor> monitors_;
    // The [monitors.NAME] each monitor is, by id.
    std::map<std::string, const MonitorEntry *> entries_;
    std::map<std::string, std::map<uint8_t, uint16_t>> maximums_;
    std::map<Key, Output> outputs_;
    std::map<Key, Hold> holds_;
    std::map<Key, ScheduleValue> schedule_values_;
    std::map<std::string, std::deque<TimeMs>> writes_, light_writes_;
    Foreground front_;
    std::optional<Foreground> pending_front_;
    TimeMs pending_since_ = 0;
    // The light: the last reading, and the smoothed value when it came.
    std::optional<double> light_reading_;
    double light_smoothed_ = 0;
    TimeMs light_at_ = 0;
    TimeMs light_worked_ = 0;
    bool light_dirty_ = false;
    std::optional<double> panel_;
    bool panel_fresh_ = true;  // the next reading is a level, not a move
    std::set<std::string> said_;
    Counters counters_;
    bool started_ = false;
};

}  // namespace vcpctl::rules
