/*
 * Decides which value each monitor control should have and hands the changes to the host. Events
 * such as a light reading, a panel level, a new front window or a change by hand are stored first
 * and then lead to evaluate(), which ranks the candidates of all layers for each monitor and code
 * and submits the winner if it differs from what was last submitted. Ramps, the settling of
 * windows, merged readings and write budgets need time to pass, so the owner asks next_wake() when
 * to call timer(). Until start() is called, events are stored but nothing is written.
 */
#include "rules/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/failure.h"
#include "base/text.h"
#include "commands/selector.h"
#include "rules/features.h"

namespace vcpctl::rules {

namespace {

constexpr TimeMs kHourMs = 3'600'000;
// Marks a schedule value with no known end; next_wake() leaves it out, so it causes no timer.
constexpr TimeMs kNever = std::numeric_limits<TimeMs>::max();

// Rounds down for times before 1970 too: -1 ms gives second -1, not 0.
int64_t seconds(TimeMs t) { return t >= 0 ? t / 1000 : -((-t + 999) / 1000); }

// One glob matching one of the window's names is enough. Empty names are skipped, so a name the
// window does not have cannot match.
bool app_matches(const AppRule &rule, const Foreground &front) {
    for (auto &glob : rule.match)
        for (const std::string *name : {&front.executable, &front.app_id, &front.wm_class})
            if (!name->empty() && glob_match(glob, *name)) return true;
    return false;
}

// The rank of a layer: lower wins.
int rank(Layer layer, bool light_over_time) {
    // light_over_time swaps the schedule and the light around the panel, which stays at 3: the
    // light moves to 2 and the schedule to 4. A change by hand and an application rule stay above
    // them either way.
    switch (layer) {
        case Layer::hand: return 0;
        case Layer::app: return 1;
        case Layer::time: return light_over_time ? 4 : 2;
        case Layer::panel: return 3;
        case Layer::light: return light_over_time ? 2 : 4;
        case Layer::revert: return 5;
    }
    return 6;
}

}  // namespace

// These names go into the status JSON and from there into the text for people; Layer::time is
// shown as "schedule".
const char *layer_name(Layer layer) {
    switch (layer) {
        case Layer::hand: return "hand";
        case Layer::app: return "app";
        case Layer::time: return "schedule";
        case Layer::panel: return "panel";
        case Layer::light: return "light";
        case Layer::revert: return "revert";
    }
    return "?";
}

// Starts with an empty rule set, so rules_ and schedule_ can be used before the first load(). The
// schedule is built from *rules_, so the two are replaced together.
Engine::Engine(const Clock &clock, Host &host) : clock_(clock), host_(host), rules_(std::make_unique<RuleSet>()) {
    schedule_ = std::make_unique<Schedule>(*rules_, clock_);
}

Engine::~Engine() = default;

void Engine::load(RuleSet rules) {
    rules_ = std::make_unique<RuleSet>(std::move(rules));
    schedule_ = std::make_unique<Schedule>(*rules_, clock_);
    schedule_values_.clear();
    // A value put back or a ramp belongs to rules that may be gone.
    for (auto &[key, out] : outputs_) {
        // What was last submitted stays, so a reload that leads to the same value writes nothing.
        // Holds stay as well. Without light_held, the next light level is taken whatever the dead
        // band.
        out.ramp.reset();
        out.deferred.reset();
        out.restore.reset();
        out.light_held.reset();
    }
    if (!started_) return;
    // Must come before evaluate(): entries_ points into the monitor list of the rule set that was
    // just replaced, and this rebuilds it.
    refresh_monitors();
    evaluate();
}

void Engine::start() {
    started_ = true;
    refresh_monitors();
    evaluate();
}

void Engine::woke() {
    // The monitors may be in their power-on state, and the time has jumped:
    // everything is asked afresh (the host's write path reads first).
    schedule_values_.clear();
    for (auto &[key, out] : outputs_) {
        // With nothing recorded as submitted, evaluate() writes the wanted value again even if it
        // is the one from before the sleep. The winner is kept, so an unchanged target is written
        // at once and not as a new ramp.
        out.submitted.reset();
        out.ramp.reset();
    }
    // The first panel level after a wake may differ from the old one without anybody having moved
    // it, so panel() must not make a hold of it.
    panel_fresh_ = true;
    if (!started_) return;
    refresh_monitors();
    evaluate();
}

void Engine::monitors_changed() {
    if (!started_) return;
    std::set<std::string> before;
    for (auto &m : monitors_) before.insert(m.id);
    refresh_monitors();
    std::set<std::string> now;
    for (auto &m : monitors_) now.insert(m.id);
    // A monitor that came (back) is written as it is now, not as the
    // engine last left it.
    for (auto it = outputs_.begin(); it != outputs_.end();) {
        if (!now.count(it->first.monitor)) {
            it = outputs_.erase(it);
        } else {
            // load() and woke() refresh the monitor list without clearing outputs_, so an entry
            // can outlive its monitor's absence; it starts afresh here.
            if (!before.count(it->first.monitor)) it->second = Output{};
            ++it;
        }
    }
    evaluate();
}

void Engine::foreground(const Foreground &front) {
    TimeMs now = clock_.now();
    if (front == front_) {
        pending_front_.reset();  // back before it settled: nothing changes
        return;
    }
    // The window counts only after it has been in front for the settle time, and each further call
    // with a window other than front_ restarts the wait. With 500 ms, a window at 0 and another at
    // 300 make the second one due at 800, and the first is never acted on. next_wake() asks for
    // that moment and timer() takes the window over.
    pending_front_ = front;
    pending_since_ = now;
    if (rules_->limits.settle.count() == 0) timer();
}

void Engine::light(double value, const std::string &unit) {
    if (!std::isfinite(value) || value < 0 || value > 1e6) {
        say_once("light-value", "a light reading of " + std::to_string(value) +
                                    " is no light level; such readings are ignored");
        return;
    }
    // A reading in another unit cannot be placed on the curves, so it is dropped and not
    // converted. The unit is part of the note's key, so each foreign unit is told once.
    if (unit != rules_->light.unit) {
        say_once("light-unit:" + unit, "the light sensor reads in '" + unit + "', not in '" + rules_->light.unit +
                                           "' as the curves are; its readings are ignored");
        return;
    }
    TimeMs now = clock_.now();
    ++counters_.readings;
    // The smoothed level has to be brought up to now with the old reading before that is replaced,
    // as smoothed() moves towards light_reading_. The first reading has nothing to start from and
    // is taken as it is.
    light_smoothed_ = light_reading_ ? smoothed(now) : value;
    light_reading_ = value;
    light_at_ = now;
    if (!started_) return;
    // The reading is already stored; only the evaluation waits, until kLightReadingGap after the
    // last one, when timer() does it. A light_worked_ of 0 means that no reading has been worked
    // out yet, so the first goes straight through.
    if (now - light_worked_ < kLightReadingGap.count() && light_worked_ != 0) {
        if (!light_dirty_ && counters_.merged == 0)
            say_once("light-flood", "the light sensor signals more often than every " +
                                        std::to_string(kLightReadingGap.count()) +
                                        " ms; readings in between are merged");
        light_dirty_ = true;
        ++counters_.merged;
        return;
    }
    light_dirty_ = false;
    light_worked_ = now;
    evaluate();
}

void Engine::panel(double percent) {
    if (!std::isfinite(percent) || percent < 0 || percent > 100) {
        say_once("panel-value", "a panel level of " + std::to_string(percent) + " % is ignored");
        return;
    }
    // A level that moved by half a point or more from a known one is taken as somebody moving the
    // panel. The first level ever, or after a wake, only sets the starting point.
    bool moved = !panel_fresh_ && panel_ && std::fabs(*panel_ - percent) >= 0.5;
    panel_fresh_ = false;
    panel_ = percent;
    if (!started_) return;
    if (moved && rules_->panel.present) {
        for (auto &m : monitors_) {
            if (m.internal || !targets(rules_->panel.monitors, m) || !lists(m, rules_->panel.code)) continue;
            // The hold lifts the panel's level above application rules and the schedule until it
            // ends. Unlike in hand(), the value is not marked as written, so evaluate() submits
            // it.
            Hold h;
            h.value = level_to_raw(m, rules_->panel.code, percent);
            h.source = "panel";
            put_hold(m, rules_->panel.code, h);
        }
    }
    evaluate();
}

void Engine::hand(const std::string &monitor, uint8_t code, uint16_t value) {
    const Monitor *m = find(monitor);
    if (!m) return;
    Key key{monitor, code};
    auto out = outputs_.find(key);
    // The monitor showing what the engine wrote is no change by hand.
    if (out != outputs_.end() && out->second.submitted == value) return;
    Hold h;
    h.value = value;
    h.source = "hand";
    // The monitor shows this value already, so evaluate() must not submit it or charge it to the
    // write budget.
    h.written = true;
    put_hold(*m, code, h);
    outputs_[key].submitted = value;
    // evaluate() lets a ramp go on when its target equals the winner's value, so a ramp that
    // happened to lead to this very value would otherwise carry on from its intermediate step.
    outputs_[key].ramp.reset();
    // In a group, the others follow at the same level, each through its
    // own range.
    if (started_ && continuous_code(code)) {
        const MonitorEntry *entry = entries_.count(monitor) ? entries_.at(monitor) : nullptr;
        for (auto &g : rules_->groups) {
            if (!entry || std::find(g.members.begin(), g.members.end(), entry->name) == g.members.end()) continue;
            // The level carries over, not the raw number: 40 on a range of 0 to 80 is 50 %, which
            // on a range of 20 to 100 becomes 60.
            double level = raw_to_level(*m, code, value);
            for (auto &other : monitors_) {
                if (other.id == monitor || !entries_.count(other.id) || !entries_.at(other.id)) continue;
                if (std::find(g.members.begin(), g.members.end(), entries_.at(other.id)->name) == g.members.end())
                    continue;
                if (!lists(other, code)) continue;
                // A follower has not been changed yet, so its hold is left unwritten and the
                // evaluation below submits it.
                Hold follow;
                follow.value = level_to_raw(other, code, level);
                follow.source = "group:" + g.name;
                put_hold(other, code, follow);
            }
        }
    }
    if (started_) evaluate();
}

void Engine::put_hold(const Monitor &m, uint8_t code, Hold hold) {
    Key key{m.id, code};
    // What it overrides now: an application rule's value ends the hold
    // when that rule ends.
    if (auto out = outputs_.find(key); out != outputs_.end() && out->second.winner) {
        auto &w = *out->second.winner;
        if (w.layer == Layer::app) hold.over_app = w.rule;
        // On a second change by hand, the winner is the earlier hold and no longer the application
        // rule. The tie to that rule is copied over, or the new hold would outlast the
        // application.
        if (w.layer == Layer::hand) {
            auto old = holds_.find(key);
            if (old != holds_.end()) hold.over_app = old->second.over_app;
        }
    }
    hold.until = hold_end(m, code);
    holds_[key] = hold;
}

std::optional<int64_t> Engine::hold_end(const Monitor &m, uint8_t code) const {
    int64_t now = seconds(clock_.now());
    // Looks for the next step that sets this very code on this monitor; other steps do not end the
    // hold. A change at 14:00 lasts until a matching step at 20:00, or until local midnight if no
    // such step is found. The result is in Unix seconds.
    auto next = schedule_->next(now, [&](std::size_t i) {
        auto &step = rules_->schedule[i];
        if (!targets(step.monitors, m)) return false;
        for (auto &s : step.settings)
            if (s.code == code) return true;
        return false;
    });
    if (next) return next->at;
    return local_day(clock_, now).end;
}

void Engine::timer() {
    TimeMs now = clock_.now();
    bool due = false;
    // Checks the time itself, so a call that comes early leaves the window pending.
    if (pending_front_ && now >= pending_since_ + rules_->limits.settle.count()) {
        front_ = *pending_front_;
        pending_front_.reset();
        due = true;
    }
    if (light_dirty_ && now >= light_worked_ + kLightReadingGap.count()) {
        light_dirty_ = false;
        light_worked_ = now;
        due = true;
    }
    (void)due;
    // Whatever was due is worked out by the time itself; what is not due
    // yet writes nothing.
    if (started_) evaluate();
}

// ---- Monitors ----

void Engine::refresh_monitors() {
    monitors_ = host_.monitors();
    // Forgets only the codes marked 0, which did not answer, so that they are asked again.
    // Maximums that were answered are kept and not read twice.
    for (auto &[id, known] : maximums_)
        for (auto it = known.begin(); it != known.end();) it = it->second == 0 ? known.erase(it) : std::next(it);
    entries_.clear();
    std::vector<host::DisplayInfo> displays;
    // displays is filled in the order of monitors_, so the display number of a chosen monitor can
    // be used as an index into monitors_ below.
    for (auto &m : monitors_) displays.push_back(m.display);
    for (auto &m : monitors_) {
        entries_[m.id] = nullptr;
        for (auto &e : rules_->monitors) {
            try {
                auto chosen = select_monitors(displays, parse_selector(e.select), std::nullopt);
                bool it = false;
                for (auto &c : chosen) it |= monitors_[c.display].id == m.id;
                if (it) {
                    // The first entry that selects the monitor wins. The pointer leads into
                    // rules_->monitors and is good only as long as this rule set is in place.
                    entries_[m.id] = &e;
                    break;
                }
            } catch (const Error &) {
                // No monitor of that name here now.
            }
        }
        // A maximum the host already knows goes into the cache and saves maximum() a read.
        for (auto &[code, max] : m.maximums) maximums_[m.id][code] = max;
    }
}

// The pointer leads into monitors_ and does not survive refresh_monitors().
const Monitor *Engine::find(const std::string &id) const {
    for (auto &m : monitors_)
        if (m.id == id) return &m;
    return nullptr;
}

bool Engine::targets(const Targets &t, const Monitor &m) const {
    // "All" leaves out the internal panel, which has to be named to be reached.
    if (t.all) return !m.internal;
    std::vector<host::DisplayInfo> one = {m.display};
    auto entry = entries_.find(m.id);
    const MonitorEntry *mine = entry == entries_.end() ? nullptr : entry->second;
    // A name is tried as this monitor's entry, then as a group, then as another entry, and only
    // then as a selector. A name the rule file defines is therefore never read as a selector, even
    // when it does not lead to this monitor.
    for (auto &name : t.names) {
        if (mine && mine->name == name) return true;
        if (auto *g = rules_->group(name)) {
            if (mine && std::find(g->members.begin(), g->members.end(), mine->name) != g->members.end()) return true;
            continue;
        }
        if (rules_->monitor(name)) continue;
        try {
            if (!select_monitors(one, parse_selector(name), std::nullopt).empty()) return true;
        } catch (const Error &) {
        }
    }
    return false;
}

bool Engine::lists(const Monitor &m, uint8_t code) const {
    // A monitor whose features are not known is taken to have every code.
    if (!m.features) return true;
    return std::find(m.features->begin(), m.features->end(), code) != m.features->end();
}

std::optional<uint16_t> Engine::maximum(const Monitor &m, uint8_t code) {
    auto &known = maximums_[m.id];
    // 0: asked, and not answered; asked again after a wake or a replug.
    if (auto it = known.find(code); it != known.end())
        return it->second ? std::optional<uint16_t>(it->second) : std::nullopt;
    auto r = host_.read(m.id, code);
    // A maximum of 0 would leave no range to scale to, so it counts as no answer. The stored 0
    // keeps each evaluation from asking the monitor again.
    if (!r || r->maximum == 0) {
        known[code] = 0;
        return std::nullopt;
    }
    known[code] = r->maximum;
    return r->maximum;
}

std::pair<uint16_t, uint16_t> Engine::range(const Monitor &m, uint8_t code) {
    // 100 stands in when the monitor did not tell its maximum.
    uint16_t top = maximum(m, code).value_or(100);
    uint16_t lo = 0, hi = top;
    auto entry = entries_.find(m.id);
    if (entry != entries_.end() && entry->second)
        for (auto &c : entry->second->calibration)
            if (c.code == code) {
                // The calibration is cut to what the monitor can take: 20 to 120 on a maximum of
                // 100 becomes 20 to 100. If its ends are the wrong way round, the range shrinks to
                // the single value lo.
                lo = std::min(c.min, top);
                hi = std::min(c.max, top);
            }
    if (hi < lo) hi = lo;
    return {lo, hi};
}

uint16_t Engine::level_to_raw(const Monitor &m, uint8_t code, double level) {
    auto [lo, hi] = range(m, code);
    level = std::clamp(level, 0.0, 100.0);
    // On a range of 20 to 80, a level of 25 gives 20 + 60 * 25 / 100, which is 35. Level 0 is the
    // lower end of the calibration and not raw 0.
    return static_cast<uint16_t>(std::lround(lo + (hi - lo) * level / 100.0));
}

double Engine::raw_to_level(const Monitor &m, uint8_t code, uint16_t value) {
    auto [lo, hi] = range(m, code);
    // A range of one value has no levels, and dividing by its width would divide by 0.
    if (hi <= lo) return 0;
    return std::clamp((double(value) - lo) * 100.0 / (hi - lo), 0.0, 100.0);
}

// Both paths give a value, which is why the callers dereference the result without a test.
std::optional<uint16_t> Engine::raw(const Monitor &m, const Setting &s) {
    if (!s.level) return s.value;
    return level_to_raw(m, s.code, s.value);
}

// ---- Layers ----

const AppRule *Engine::active_app() const {
    if (front_.empty()) return nullptr;
    // The first matching rule in the list wins; rules are not combined.
    for (auto &rule : rules_->apps)
        if (app_matches(rule, front_)) return &rule;
    return nullptr;
}

std::optional<Engine::Candidate> Engine::schedule_candidate(const Monitor &m, uint8_t code) {
    TimeMs now = clock_.now();
    Key key{m.id, code};
    auto cached = schedule_values_.find(key);
    // The cached answer may also be that no step applies. It is good until the next matching step
    // or, during a transition, until the next value of that transition.
    if (cached != schedule_values_.end() && now < cached->second.valid_until) return cached->second.candidate;
    auto sets = [&](std::size_t i) -> const Setting * {
        auto &step = rules_->schedule[i];
        if (!targets(step.monitors, m)) return nullptr;
        for (auto &s : step.settings)
            if (s.code == code) return &s;
        return nullptr;
    };
    auto wanted = [&](std::size_t i) { return sets(i) != nullptr; };
    ScheduleValue v;
    int64_t now_s = seconds(now);
    auto next = schedule_->next(now_s, wanted);
    // No step ahead (none sets the code here, or none happens within the
    // days looked at): asked again at the next event, with no timer.
    v.valid_until = next ? next->at * 1000 : kNever;
    if (auto last = schedule_->last(now_s, wanted)) {
        auto &step = rules_->schedule[last->step];
        // Cannot be null here, as last() was asked only for steps for which sets() finds a
        // setting.
        const Setting &s = *sets(last->step);
        Candidate c;
        c.layer = Layer::time;
        c.rule = step.name;
        c.value = *raw(m, s);
        // A transition from the step before, worked out from the time
        // alone: the same at any moment, whatever the engine saw before.
        TimeMs begin = last->at * 1000;
        if (s.continuous && step.transition.count() > 0 && now < begin + step.transition.count()) {
            // One second earlier than the step itself, so that the search finds the step before
            // it. Without one there is nothing to start from, and the new value applies at once.
            auto before = schedule_->last(last->at - 1, wanted);
            if (before) {
                uint16_t from = *raw(m, *sets(before->step));
                unsigned distance = static_cast<unsigned>(std::abs(int(c.value) - int(from)));
                auto by_time = static_cast<unsigned>(step.transition.count() / kShortestStep.count());
                // No more steps than the limit, than there are raw values between the two ends, or
                // than kShortestStep allows, but at least one, as the next line divides by the
                // number.
                unsigned steps = std::max(1u, std::min({rules_->limits.transition_steps, distance, by_time}));
                double each = double(step.transition.count()) / steps;
                // The first step is taken right at the start. From 20 to 80 over 60 s in 6 steps,
                // each lasts 10 s; at 25 s k is 3, the value 20 + 60 * 3 / 6 = 50, and it is valid
                // until 30 s. From k = 6, at 50 s, the final value stands.
                auto k = static_cast<unsigned>(std::floor(double(now - begin) / each)) + 1;
                if (k < steps) {
                    c.value = static_cast<uint16_t>(std::lround(from + (double(c.value) - from) * k / steps));
                    v.valid_until = std::min<TimeMs>(v.valid_until, begin + static_cast<TimeMs>(std::ceil(each * k)));
                }
            }
        }
        v.candidate = c;
    }
    // Stored without a candidate too, so that a code no step sets is not searched for at each
    // evaluation.
    schedule_values_[key] = v;
    return v.candidate;
}

double Engine::smoothed(TimeMs at) const {
    if (!light_reading_) return 0;
    double tau = double(rules_->light.smoothing.count());
    // Settled: the reading itself, so that a sensor gone quiet is followed
    // all the way.
    if (at >= light_at_ + kLightSettleTimes * rules_->light.smoothing.count()) return *light_reading_;
    // At the moment of the reading itself, this is the smoothed level stored then; with no
    // smoothing, it is the reading.
    if (tau <= 0 || at <= light_at_) return at <= light_at_ && tau > 0 ? light_smoothed_ : *light_reading_;
    // Closes the gap to the last reading exponentially. With a smoothing of 10 s, a smoothed level
    // of 100 and a reading of 200, 10 s later it is 200 - 100 * 0.368, about 163.
    double k = std::exp(-double(at - light_at_) / tau);
    return *light_reading_ + (light_smoothed_ - *light_reading_) * k;
}

std::optional<double> Engine::light_level(const Monitor &m, uint8_t code, const Curve **which) const {
    if (!light_reading_) return std::nullopt;
    for (auto &curve : rules_->light.curves) {
        if (curve.code != code || !targets(curve.monitors, m)) continue;
        *which = &curve;
        double x = smoothed(clock_.now());
        auto &p = curve.points;
        // Needs at least one point, and points in rising order of light. Outside them the level of
        // the nearest end is kept, not extended.
        if (x <= p.front().first) return p.front().second;
        if (x >= p.back().first) return p.back().second;
        for (std::size_t i = 1; i < p.size(); ++i)
            if (x <= p[i].first) {
                // For points (10, 20) and (110, 60), a light of 35 gives f = 0.25 and a level of
                // 30. x is above the point before, so the divisor is greater than 0 even if the
                // curve has two points at the same light.
                double f = (x - p[i - 1].first) / (p[i].first - p[i - 1].first);
                return p[i - 1].second + f * (p[i].second - p[i - 1].second);
            }
    }
    return std::nullopt;
}

// Collects each code that some rule could set on this monitor, whether or not the rule applies
// now, so that evaluate_monitor() also visits codes whose rule has just ended. Holds and values
// still to be put back add theirs.
std::set<uint8_t> Engine::codes_for(const Monitor &m) const {
    std::set<uint8_t> codes;
    for (auto &step : rules_->schedule)
        if (targets(step.monitors, m))
            for (auto &s : step.settings) codes.insert(s.code);
    for (auto &rule : rules_->apps)
        if (targets(rule.monitors, m))
            for (auto &s : rule.settings) codes.insert(s.code);
    for (auto &curve : rules_->light.curves)
        if (targets(curve.monitors, m)) codes.insert(curve.code);
    if (rules_->panel.present && !m.internal && targets(rules_->panel.monitors, m)) codes.insert(rules_->panel.code);
    for (auto &[key, hold] : holds_)
        if (key.monitor == m.id) codes.insert(key.code);
    for (auto &[key, out] : outputs_)
        if (key.monitor == m.id && out.restore) codes.insert(key.code);
    return codes;
}

bool Engine::budget_allows(const std::string &monitor, std::deque<TimeMs> &log, unsigned per_hour) const {
    (void)monitor;
    // The log holds the times of past writes, oldest first. Those an hour old or more drop out, so
    // the budget covers the last 60 minutes and not a clock hour.
    TimeMs now = clock_.now();
    while (!log.empty() && log.front() <= now - kHourMs) log.pop_front();
    return log.size() < per_hour;
}

// ---- Working it out ----

void Engine::evaluate() {
    ++counters_.evaluations;
    TimeMs now = clock_.now();
    int64_t now_s = seconds(now);
    const AppRule *app = active_app();
    // Holds that ended: at their step, or with the application rule they
    // overrode.
    for (auto it = holds_.begin(); it != holds_.end();) {
        // A hold set over an application rule also ends when a different rule takes over, not only
        // when no rule matches any more.
        bool ended = (it->second.until && now_s >= *it->second.until) ||
                     (!it->second.over_app.empty() && (!app || app->name != it->second.over_app));
        it = ended ? holds_.erase(it) : std::next(it);
    }
    // Gathers the values by monitor, rule and layer, so that one rule setting several codes is
    // reported once. The reports go out after all monitors are done, when the engine's state is
    // complete.
    std::map<std::pair<std::string, Layer>, Applied> applied;
    for (auto &m : monitors_) evaluate_monitor(m, applied);
    if (on_applied)
        for (auto &[key, a] : applied) on_applied(a);
}

void Engine::evaluate_monitor(const Monitor &m, std::map<std::pair<std::string, Layer>, Applied> &applied) {
    TimeMs now = clock_.now();
    const AppRule *app = active_app();
    const bool over = rules_->light.over_time;
    std::set<uint8_t> codes = codes_for(m);
    // A code that nothing sets any more (a hold that ended with no rule
    // below it, a reload) waits for nothing: no ramp, no write put off.
    for (auto &[key, out] : outputs_)
        if (key.monitor == m.id && (!codes.count(key.code) || !lists(m, key.code))) {
            // Without a winner, the code no longer shows in status() or wanted(). What was last
            // submitted is kept.
            out.winner.reset();
            out.others.clear();
            out.ramp.reset();
            out.deferred.reset();
            schedule_values_.erase(key);
        }
    for (uint8_t code : codes) {
        if (!lists(m, code)) continue;
        Key key{m.id, code};
        Output &out = outputs_[key];
        std::vector<Candidate> candidates;
        if (auto h = holds_.find(key); h != holds_.end()) {
            Candidate c;
            c.layer = Layer::hand;
            c.rule = h->second.source;
            c.value = h->second.value;
            if (h->second.until) c.until = *h->second.until * 1000;
            candidates.push_back(c);
        }
        if (app && targets(app->monitors, m))
            for (auto &s : app->settings)
                if (s.code == code) {
                    Candidate c;
                    c.layer = Layer::app;
                    c.rule = app->name;
                    c.value = *raw(m, s);
                    // Only a continuous code can pass through the values in between; others jump.
                    c.transition = s.continuous ? app->transition : Millis(0);
                    candidates.push_back(c);
                }
        // Any transition of the schedule is already worked into this value.
        if (auto c = schedule_candidate(m, code)) candidates.push_back(*c);
        if (rules_->panel.present && panel_ && code == rules_->panel.code && !m.internal &&
            targets(rules_->panel.monitors, m)) {
            Candidate c;
            c.layer = Layer::panel;
            c.rule = "panel";
            c.value = level_to_raw(m, code, *panel_);
            candidates.push_back(c);
        }
        const Curve *curve = nullptr;
        if (auto level = light_level(m, code, &curve)) {
            // The dead band: a level near the one last taken keeps that one.
            double held = out.light_held ? raw_to_level(m, code, *out.light_held) : -1000;
            Candidate c;
            c.layer = Layer::light;
            c.rule = "light";
            c.value = std::fabs(*level - held) >= rules_->light.dead_band || !out.light_held
                          ? level_to_raw(m, code, *level)
                          : *out.light_held;
            candidates.push_back(c);
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&](const Candidate &a, const Candidate &b) { return rank(a.layer, over) < rank(b.layer, over); });
        std::optional<Candidate> winner;
        if (!candidates.empty()) {
            // The losers stay in the list for the status, in order of rank.
            winner = candidates.front();
        } else if (out.restore) {
            Candidate c;
            c.layer = Layer::revert;
            c.rule = out.restore_rule;
            c.value = *out.restore;
            c.transition = Millis(0);
            // The way back takes as long as the way there, provided the rule is still in the file.
            for (auto &rule : rules_->apps)
                if (rule.name == out.restore_rule && continuous_code(code)) c.transition = rule.transition;
            winner = c;
        }
        if (!winner) {
            out.winner.reset();
            continue;
        }
        // What an application rule found, for when it ends with nothing
        // below it.
        if (winner->layer == Layer::app) {
            // Nothing lies below the application rule, so the value from before it is kept to be
            // put back. It is taken only once: at the next evaluation, submitted is the rule's own
            // value and would overwrite the one found.
            if (candidates.size() == 1 && !out.restore) {
                std::optional<uint16_t> found = out.submitted;
                if (!found)
                    if (auto r = host_.read(m.id, code)) found = r->current;
                if (found) {
                    out.restore = found;
                    out.restore_rule = winner->rule;
                }
            } else if (candidates.size() > 1) {
                // Another layer now has a value to fall back on when the application ends.
                out.restore.reset();
            }
        } else if (winner->layer != Layer::hand && winner->layer != Layer::revert) {
            // A schedule, panel or light value replaces the old one. A hold leaves it alone, as
            // the value found may still be needed when the hold ends.
            out.restore.reset();
        }
        bool changed = !out.winner || out.winner->value != winner->value || out.winner->layer != winner->layer ||
                       out.winner->rule != winner->rule;
        out.others.assign(candidates.size() > 1 ? candidates.begin() + 1 : candidates.end(), candidates.end());
        // A new target: straight there, or in steps over the transition.
        if (changed && (!out.ramp || out.ramp->to != winner->value)) {
            out.ramp.reset();
            if (winner->transition.count() > 0) {
                std::optional<uint16_t> from = out.submitted;
                if (!from)
                    if (auto r = host_.read(m.id, code)) from = r->current;
                // If the present value cannot be read, there is no start for a ramp and the target
                // is written at once.
                if (from && *from != winner->value) {
                    Ramp r;
                    r.from = *from;
                    r.to = winner->value;
                    r.start = now;
                    r.duration = winner->transition;
                    unsigned distance = static_cast<unsigned>(std::abs(int(r.to) - int(r.from)));
                    auto by_time = static_cast<unsigned>(r.duration.count() / kShortestStep.count());
                    r.steps = std::max(1u, std::min({rules_->limits.transition_steps, distance, by_time}));
                    r.rule = winner->rule;
                    r.layer = winner->layer;
                    out.ramp = r;
                }
            }
        }
        out.winner = winner;
        uint16_t value = winner->value;
        if (out.ramp) {
            double each = double(out.ramp->duration.count()) / out.ramp->steps;
            // From 100 to 40 over 3 s in 6 steps, 90 is written at the start, then 80 after 500
            // ms, and 40 at 2500 ms, when k reaches 6 and the ramp ends. Evaluations in between
            // give the same value and write nothing.
            auto k = static_cast<unsigned>(std::floor(double(now - out.ramp->start) / each)) + 1;
            if (k >= out.ramp->steps) {
                out.ramp.reset();
            } else {
                value = static_cast<uint16_t>(
                    std::lround(out.ramp->from + (double(out.ramp->to) - out.ramp->from) * k / out.ramp->steps));
            }
        }
        if (winner->layer == Layer::hand) {
            auto &h = holds_[key];
            if (h.written) {
                out.submitted = value;  // the person's own value: on the monitor already
                out.deferred.reset();
                continue;
            }
        }
        if (out.submitted == value) {
            out.deferred.reset();
            if (winner->layer == Layer::revert) out.restore.reset();
            continue;
        }
        bool is_light = winner->layer == Layer::light;
        // A light value must fit both budgets, the monitor's and the light's own, and is later
        // entered in both logs.
        if (!budget_allows(m.id, writes_[m.id], rules_->limits.writes_per_hour) ||
            (is_light && !budget_allows(m.id, light_writes_[m.id], rules_->light.writes_per_hour))) {
            if (out.deferred != value) ++counters_.deferred;
            // This value is not replayed later: it shows in the status and makes next_wake() ask
            // for a time, and the evaluation then works out whatever is right at that moment.
            out.deferred = value;
            continue;
        }
        out.deferred.reset();
        std::string context = winner->rule;
        host_.submit(m.id, code, value, "rule:" + context);
        ++counters_.submitted;
        writes_[m.id].push_back(now);
        if (is_light) {
            light_writes_[m.id].push_back(now);
            out.light_held = value;
        }
        // From now on the hold is on the monitor, and later evaluations leave it alone.
        if (winner->layer == Layer::hand) holds_[key].written = true;
        // The value found is forgotten only with the last step of the way back, as the steps
        // before still need it as their candidate.
        if (winner->layer == Layer::revert && !out.ramp) out.restore.reset();
        out.submitted = value;
        auto &a = applied[{m.id + "\n" + context, winner->layer}];
        a.monitor = m.id;
        a.rule = context;
        a.layer = winner->layer;
        a.values.emplace_back(code, value);
    }
}

std::optional<TimeMs> Engine::next_wake() const {
    if (!started_) return std::nullopt;
    std::optional<TimeMs> best;
    auto consider = [&](TimeMs t) {
        if (!best || t < *best) best = t;
    };
    // This and the next test mirror the conditions in timer(), so that something is due when the
    // wake comes.
    if (pending_front_) consider(pending_since_ + rules_->limits.settle.count());
    if (light_dirty_) consider(light_worked_ + kLightReadingGap.count());
    for (auto &[key, v] : schedule_values_)
        if (v.valid_until != kNever && find(key.monitor)) consider(v.valid_until);
    for (auto &[key, h] : holds_)
        if (h.until) consider(*h.until * 1000);
    for (auto &[key, out] : outputs_) {
        if (out.ramp) {
            double each = double(out.ramp->duration.count()) / out.ramp->steps;
            TimeMs now = clock_.now();
            auto k = static_cast<unsigned>(std::floor(double(now - out.ramp->start) / each)) + 1;
            // The end of the step now running, by the same arithmetic as in evaluate_monitor().
            // Rounding up matters: with steps of 333.3 ms, waking at 333 would still find the same
            // step.
            consider(out.ramp->start + static_cast<TimeMs>(std::ceil(each * k)));
        }
        if (out.deferred) {
            auto all = writes_.find(key.monitor);
            auto light = light_writes_.find(key.monitor);
            // The latest of the limits that apply: with the budget used up and the oldest write at
            // 10:05, a new one is possible at 11:05.
            TimeMs slot = clock_.now();
            if (all != writes_.end() && all->second.size() >= rules_->limits.writes_per_hour)
                slot = std::max(slot, all->second.front() + kHourMs);
            if (out.winner && out.winner->layer == Layer::light && light != light_writes_.end() &&
                light->second.size() >= rules_->light.writes_per_hour)
                slot = std::max(slot, light->second.front() + kHourMs);
            // A light value put off waits for the next reading, or for the
            // light to settle: no wake-up of its own while readings come.
            if (out.winner && out.winner->layer == Layer::light)
                slot = std::max(slot, light_at_ + kLightSettleTimes * rules_->light.smoothing.count());
            consider(slot);
        }
    }
    // The light still moving towards its last reading, where the level it
    // reaches is past the dead band of what was taken: once, when it has
    // settled, if no reading comes first.
    if (light_reading_ && !rules_->light.curves.empty()) {
        TimeMs settled = light_at_ + kLightSettleTimes * rules_->light.smoothing.count();
        if (settled > clock_.now()) {
            // Once the smoothed level has reached the reading, waiting for it to settle would
            // change nothing.
            double gap = std::fabs(smoothed(clock_.now()) - *light_reading_);
            if (gap > 1e-9) consider(settled);
        }
    }
    return best;
}

std::map<uint8_t, uint16_t> Engine::wanted(const std::string &monitor) const {
    std::map<uint8_t, uint16_t> out;
    // Gives the value last submitted, which during a ramp is the present step and not the target.
    // Codes held by hand are left out.
    for (auto &[key, o] : outputs_)
        if (key.monitor == monitor && o.winner && o.winner->layer != Layer::hand && o.submitted) out[key.code] = *o.submitted;
    return out;
}

void Engine::say_once(const std::string &key, const std::string &text) {
    // The key is marked before on_note is looked at, so a note raised with no listener is not
    // repeated later.
    if (!said_.insert(key).second) return;
    if (on_note) on_note(text);
}

nlohmann::ordered_json Engine::status() const {
    using Json = nlohmann::ordered_json;
    Json j;
    j["file"] = rules_->file;
    j["now"] = format_local_time(clock_, seconds(clock_.now()));
    const AppRule *app = active_app();
    j["front"] = front_.empty() ? Json(nullptr)
                                : Json{{"executable", front_.executable}, {"app_id", front_.app_id},
                                       {"class", front_.wm_class}, {"rule", app ? Json(app->name) : Json(nullptr)}};
    j["light"] = light_reading_ ? Json{{"reading", *light_reading_}, {"smoothed", smoothed(clock_.now())},
                                       {"unit", rules_->light.unit}}
                                : Json(nullptr);
    j["panel"] = panel_ ? Json(*panel_) : Json(nullptr);
    Json monitors = Json::array();
    for (auto &m : monitors_) {
        Json one;
        one["id"] = m.id;
        one["display"] = m.display.device;
        auto entry = entries_.find(m.id);
        one["name"] = entry != entries_.end() && entry->second ? Json(entry->second->name) : Json(nullptr);
        Json codes = Json::array();
        for (auto &[key, out] : outputs_) {
            // Codes without a winner are left out, so a monitor that no rule touches has an empty
            // list.
            if (key.monitor != m.id || !out.winner) continue;
            Json c;
            c["code"] = hex_code(key.code);
            c["feature"] = feature_key(key.code);
            // The winner's value, which may not be on the monitor yet: "moving_from" tells that a
            // ramp is under way, "waiting_for_budget" which value has been put off.
            c["value"] = out.winner->value;
            c["rule"] = out.winner->rule;
            c["layer"] = layer_name(out.winner->layer);
            if (out.winner->until) c["until"] = format_local_time(clock_, *out.winner->until / 1000);
            if (out.ramp) c["moving_from"] = out.ramp->from;
            if (out.deferred) c["waiting_for_budget"] = *out.deferred;
            Json over = Json::array();
            for (auto &o : out.others)
                over.push_back({{"rule", o.rule}, {"layer", layer_name(o.layer)}, {"value", o.value}});
            c["over"] = over;
            codes.push_back(c);
        }
        one["codes"] = codes;
        monitors.push_back(one);
    }
    j["monitors"] = monitors;
    auto wake = next_wake();
    // Null when nothing is waiting for a time; the engine then acts only on its next event.
    j["next_event"] = wake ? Json(format_local_time(clock_, *wake / 1000)) : Json(nullptr);
    return j;
}

}  // namespace vcpctl::rules
