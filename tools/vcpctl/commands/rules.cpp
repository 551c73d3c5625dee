// vcpctl rules check | simulate | status (rules/command.h).
#include <cstdlib>

#include "base/failure.h"
#include "commands/command.h"
#include "commands/setups.h"
#include "rules/command.h"

namespace vcpctl {

namespace {

// Light and panel are held as text until the check runs, so that number_of can name the option in
// its error; an option not given stays empty and leaves the simulation's own field untouched.
struct RulesOptions {
    std::string file;
    rules::Simulation simulation;
    std::optional<std::string> light, panel;
};

double number_of(const std::string &text, const char *what) {
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12x" leaves end at "x" and is
    // refused, while "300" leaves it at the terminator. Empty text also leaves end at the
    // terminator, hence its own test.
    if (text.empty() || *end) usage_error(std::string("bad number for ") + what + ": '" + text + "'");
    return v;
}

}  // namespace

Check setup_rules(CLI::App &command, Context &context) {
    // The options write into this object when the command line is parsed, after this function has
    // returned, so it lives in the context's storage and not on the stack.
    auto &o = context.storage<RulesOptions>();
    // Requiring one subcommand is what lets the check below treat "neither check nor simulate" as
    // status.
    command.require_subcommand(1);
    const char *file_help = "the rule file (default: $XDG_CONFIG_HOME/vcpbridge/rules.toml)";
    auto *check = command.add_subcommand("check", "check a rule file whole and explain what it does");
    check->add_option("FILE", o.file, file_help)->type_name("FILE");
    auto *simulate = command.add_subcommand(
        "simulate", "what the rules would apply to each monitor at a moment, and which rule won; touches no monitor");
    simulate->add_option("FILE", o.simulation.file, file_help)->type_name("FILE");
    simulate->add_option("--at", o.simulation.at, "the local time, \"YYYY-MM-DD HH:MM\" (default: now)")->type_name("TIME");
    simulate->add_option("--light", o.light, "the room's light, in the curves' unit (lux)")->type_name("LUX");
    simulate->add_option("--app", o.simulation.app, "the application in front (executable, app_id or class)")
        ->type_name("NAME");
    simulate->add_option("--panel", o.panel, "the laptop panel's brightness, in percent")->type_name("PERCENT");
    auto *status = command.add_subcommand("status", "what the running service's rules apply now, and why");
    return [&context, &o, check, simulate, status] {
        auto print = [&context](const rules::Checked &c) {
            context.print(c.report);
            return c.status;
        };
        if (check->parsed()) return Run([&o, print] { return print(rules::check_command(o.file)); });
        if (simulate->parsed()) {
            // Converted in the check, before the Run exists, so a bad number is reported without
            // starting the simulation.
            if (o.light) o.simulation.light = number_of(*o.light, "--light");
            if (o.panel) o.simulation.panel = number_of(*o.panel, "--panel");
            return Run([&o, print] { return print(rules::simulate_command(o.simulation)); });
        }
        (void)status;
        return Run([print] { return print(rules::status_command()); });
    };
}

}  // namespace vcpctl
