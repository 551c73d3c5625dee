/*
 * Builds the command line in two passes. wanted_commands peeks at argv to decide which table
 * entries matter; the CommandLine constructor then declares the program's options and runs the
 * setup of those entries, handing each the shared context and keeping its Check. Once app has
 * parsed, chosen() finds the entry whose subcommand was seen.
 */
#include "commands/command_line.h"

#include <string_view>

#include "base/output.h"
#include "commands/help.h"

namespace vcpctl {

Wanted wanted_commands(int argc, const char *const *argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        // Its FILE would otherwise pass for a command name: in "--world w.json get", w.json is
        // skipped and get is found. "--world=w.json" is a single word and falls to the dash test
        // below.
        if (word == "--world") {
            ++i;  // its FILE
            continue;
        }
        if (word == "-h" || word == "--help" || word == "--") return {true, nullptr};
        if (word.size() > 1 && word[0] == '-') continue;
        const Command *c = find_command(word);
        if (!c || (c->flags & whole_table)) return {true, nullptr};
        return {false, c};
    }
    return {};
}

CommandLine::CommandLine(const Wanted &wanted)
    : app("Control monitors and projectors over DDC/CI through the vcpbridge library.", "vcpctl") {
    // CLI11 hands settings such as fallthrough on to a subcommand when it is created, so they come
    // before the loop. Fallthrough lets --json follow the command's name.
    use_house_help(app, terminal_columns().value_or(80));
    app.require_subcommand(0, 1);  // none is reported by main, more clearly than CLI11 would
    app.fallthrough();
    app.set_version_flag("--version", "vcpctl " VCPCTL_VERSION, "print vcpctl's version and exit");
    app.add_flag("--json", context.json, "print JSON, one object per line, instead of text");
    app.add_option("--world", context.world_file, "JSON description of the simulated world (simulated platform only)")
        ->type_name("FILE");
#ifndef _WIN32
    app.add_flag("--direct", context.direct,
                 "get, set, vcp and caps talk to the monitor themselves even when the session service (vcpctl serve) "
                 "runs; without it they go through the service when it runs on the session bus");
#endif
    app.add_flag("--trace", context.trace,
                 "print every platform call the library made, on stderr (simulated platform only)");

    for (const Command &entry : command_table()) {
        // Compared by address, so entry must stay a reference into the table that find_command
        // searched. With neither every nor only set, no command is added.
        if (!wanted.every && wanted.only != &entry) continue;
        CLI::App *command = app.add_subcommand(entry.name, entry.summary);
        command->group(entry.flags & hidden ? "" : "Commands");
        Check check = entry.setup(*command, context);
        // This follows the setup, which is what adds a command's own subcommands.
        if (entry.flags & (each_monitor | one_monitor)) {
            // The command's own, or its commands' (vcp get, vcp set).
            auto takers = command->get_subcommands([](CLI::App *) { return true; });
            if (takers.empty()) takers.push_back(command);
            for (CLI::App *taker : takers) add_target_options(*taker, context.target, entry.flags & each_monitor);
        }
        commands.push_back({&entry, command, std::move(check)});
    }
}

const CommandLine::SetUp *CommandLine::chosen() const {
    for (auto &c : commands)
        if (c.app->parsed()) return &c;
    return nullptr;
}

}  // namespace vcpctl
