// vcpctl rules: check a rule file and explain it, simulate what it would
// apply at a given moment, and ask the service what it applies now.
#pragma once

#include <optional>
#include <string>

#include "commands/report.h"

namespace vcpctl::rules {

// Where the rule file is: vcpbridge/rules.toml in the user's config folder
// by the XDG rules ($XDG_CONFIG_HOME, else ~/.config); empty when neither
// can be told.
std::string default_rule_file();

// The file checked whole: its problems (the report's status 2) or what
// it holds, each schedule step with today's time.
struct Checked {
    Report report;
    int status = 0;
};
Checked check_command(const std::string &file);

struct Simulation {
    std::string file;
    std::string at;  // "2027-06-21 05:00", local time; empty: now
    std::optional<double> light;
    std::optional<std::string> app;
    std::optional<double> panel;
};
// What would apply to each monitor of this machine (or the simulated
// world) and which rule won; no monitor is asked anything.
Checked simulate_command(const Simulation &s);

// The running service's GetRulesStatus, in the same form.
Checked status_command();

// The report of an engine's status (engine.h) for people.
std::string describe_status(const Json &status);

}  // namespace vcpctl::rules
