// vcpctl's commands as main, the help, the completion and the manual page
// see them: one table (table.cpp) of entries, each with a name, a one-line
// summary, flags, and the function that sets up the command's own options.
//
// A setup function adds the command's arguments and options to its
// CLI::App and returns its Check, which main calls once the command line
// is parsed. The Check finishes checking the command line, reads the
// command's files and returns its Run: nothing reaches the platform before
// the command line is known to be good (main refuses a Check that makes a
// platform call). The Run does the command's work and returns its exit
// status. Only the command that argv names is set up at start; every one
// is for --help, errors and completion.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/report.h"
#include "commands/selection.h"

namespace vcpctl {

using Run = std::function<int()>;
using Check = std::function<Run()>;

// The selection options of one command. The physical monitor number is
// read as text so that every number the tool takes is parsed one way.
struct TargetOptions {
    std::optional<std::string> display;
    std::optional<std::string> physical;
    // The target they name; a usage error for a bad one, before anything
    // runs.
    Target target() const;
};

// What the program's own options say, and what a command shares with main.
struct Context {
    bool json = false;
    bool trace = false;
    std::optional<std::string> world_file;
    // get, set, vcp and caps talk to the monitor themselves even where the
    // session service runs (client/one_shot.h).
    bool direct = false;
    // -d and -p, for a command that works on monitors (each_monitor,
    // one_monitor), added beside its own options.
    TargetOptions target;
    // The command's file arguments, for the rule that at most one file
    // reads standard input: main checks them before anything is read.
    std::vector<const std::optional<std::string> *> files;

    void print(const Report &r) const { vcpctl::print(r, json); }
    // The same, its long lines wrapped on a terminal: for reports of long
    // sentences (features, caps, doctor). A pipe gets each line whole.
    void print_wrapped(const Report &r) const;

    // Where a command keeps its options: CLI11 writes into them as it
    // parses, so they live as long as the context.
    template <class T>
    T &storage() {
        auto kept = std::make_shared<T>();
        T &options = *kept;
        kept_.push_back(std::move(kept));
        return options;
    }

   private:
    std::vector<std::shared_ptr<void>> kept_;
};

enum CommandFlags : unsigned {
    // Works on the monitors -d names, each in turn, -d all included; the
    // command line (command_line.cpp) gives it -d and -p (to its
    // subcommands, where it has some).
    each_monitor = 1u << 0,
    // Works on the one monitor -d names; it is given -d and -p.
    one_monitor = 1u << 1,
    // Runs on the simulated world whatever the platform: refused where the
    // build has none (vcpctl.exe).
    simulated_world = 1u << 2,
    // Runs until stopped and sees displays come and go: the machine is not
    // read once for the whole command.
    long_running = 1u << 3,
    // For the shells and the build, not for people: left out of the help,
    // the manual page and the completion.
    hidden = 1u << 4,
    // Describes the other commands: every command is set up beside it.
    whole_table = 1u << 5,
};

using Setup = Check (*)(CLI::App &command, Context &context);

struct Command {
    const char *name;
    const char *summary;
    Setup setup;
    unsigned flags;
};

// Every command of this build, in the order the help lists them.
const std::vector<Command> &command_table();
// The entry of that name, or null.
const Command *find_command(std::string_view name);

// -d and -p on `command`; many: the command takes -d all.
void add_target_options(CLI::App &command, TargetOptions &target, bool many);

// An option that names a file must name one: an empty name would otherwise
// fall back to a default without a word.
void check_file_name(const std::optional<std::string> &file, const char *option);

// The Check of a command whose whole work is one report, on no monitor.
Check report_check(Context &context, Report (*report)());

}  // namespace vcpctl
