// The rules in the foreground, for vcpctl watch on this PC: the engine
// (engine.h) on the watch's own loop, the monitors' DDC/CI channels as its
// write path (read first, written only where the value differs), the light
// sensor and the panel's backlight on the backend's event loop, and the
// rule file reloaded when it changes. The session service hosts the same
// engine through its own write path instead (service_host.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/report.h"
#include "rules/rule_set.h"

namespace vcpctl::rules {

class WatchRules {
   public:
    // Reports go to emit as things happen. Opens the light sensor and the
    // panel where the rules use them (said when they cannot be had).
    WatchRules(RuleSet rules, const std::string &file, std::function<void(const Report &)> emit);
    ~WatchRules();
    WatchRules(const WatchRules &) = delete;
    WatchRules &operator=(const WatchRules &) = delete;

    // What applies now, with the application in front.
    void start(const std::string &application);
    // An event of the watch's loop: "foreground", "displays-changed",
    // "resumed", "timer".
    void event(const std::string &kind, const std::string &application);
    // The pause after which the rules want to run again; nothing while they
    // wait for events alone.
    std::optional<uint32_t> next_wake() const;
    // What the engine did, for the report at the end and the tests.
    Json counters() const;

   private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vcpctl::rules
