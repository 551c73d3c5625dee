// How rules run inside the service: a rule engine implements Rules and is
// told what happens (the application in front, a wake, a monitor that came
// or went, a value a person set, a jump of the wall clock); it writes
// through the RuleHost, whose writes take the service's one write path
// (coalesced per code, one exchange at a time per bus, checked as vcpctl
// checks) with the context "rule:<name>", so a rule's value is never kept
// as the person's own. After a wake or a replug the service asks every
// rule engine what applies now (wanted()) and writes it back with the
// person's values where the monitor shows another.
//
// Everything runs on the service's one thread; a rule engine keeps its
// timers on the host's loop (Timer, loop.h) and never blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "readers/monitor_identity.h"
#include "service/engine.h"

namespace vcpctl::service {

// A monitor as a rule sees it.
struct RuleMonitor {
    std::string id;         // the service's object id, stable across replugs
    std::string connector;  // card0-DP-1
    std::string selector;   // the shortest -d selector naming it alone
    std::vector<uint8_t> edid;
    std::optional<MonitorIdentity> identity;
    bool online = false;
    // The codes its capabilities list; absent while they are not known.
    std::optional<std::vector<uint8_t>> features;
};

// A rule's writes to one monitor, landed (or refused) together.
struct RuleWrite {
    std::string rule;  // its name: the context is "rule:" + rule
    std::map<uint8_t, uint16_t> values;
    // For a display mode switched for the application in front (the profile
    // table): the application, told with the DisplayModeSwitched signal.
    std::optional<std::string> application;
};

class RuleHost {
   public:
    virtual ~RuleHost() = default;
    virtual Loop &loop() = 0;
    virtual std::vector<RuleMonitor> rule_monitors() const = 0;
    virtual std::optional<Known> known(const std::string &monitor_id, uint8_t code) const = 0;
    // The application in front now; empty when none or not known.
    virtual std::string foreground() const = 0;
    // Writes the values; done(true) once every one landed, done(false, why)
    // when one was refused or did not land (the others still go). Told on
    // the bus as RuleApplied (or DisplayModeSwitched, see RuleWrite).
    virtual void submit(const std::string &monitor_id, RuleWrite write,
                        std::function<void(bool landed, const std::string &why)> done = nullptr) = 0;
    // A line for the service's log (standard error, the journal).
    virtual void say(const std::string &line) = 0;
};

class Rules {
   public:
    virtual ~Rules() = default;
    // The name GetRulesStatus files this engine's status under.
    virtual std::string name() const = 0;
    virtual void started(RuleHost &host) = 0;
    virtual void foreground(const std::string &application) { (void)application; }
    // The system woke from sleep (monitors may be in their power-on state).
    virtual void woke() {}
    // At start, at a replug, and for a monitor plugged in.
    virtual void monitor_added(const RuleMonitor &monitor) { (void)monitor; }
    virtual void monitor_removed(const std::string &monitor_id) { (void)monitor_id; }
    // A person (not a rule) set a value through the service.
    virtual void person_set(const std::string &monitor_id, uint8_t code, uint16_t value) {
        (void)monitor_id, (void)code, (void)value;
    }
    // The wall clock was set (by hand, by NTP, another time zone): times of
    // day are due at other moments now.
    virtual void clock_changed() {}
    // What the rules want the monitor to show now, written back after a
    // wake or a replug where it differs.
    virtual std::map<uint8_t, uint16_t> wanted(const std::string &monitor_id) const {
        (void)monitor_id;
        return {};
    }
    // What applies now and why, for GetRulesStatus.
    virtual nlohmann::json status() const = 0;
};

}  // namespace vcpctl::service
