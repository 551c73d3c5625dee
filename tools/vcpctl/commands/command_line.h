// vcpctl's command line, made from the command table: the program's own
// options, and the commands of the table set up on it.
#pragma once

#include <vector>

#include <CLI/CLI.hpp>

#include "commands/command.h"

namespace vcpctl {

// Which commands to set up: every one, or only one (or none).
struct Wanted {
    bool every = false;
    const Command *only = nullptr;
};

// From a peek at argv before parsing: the command that argv names, and no
// other; none when argv names none (--version, or a command line that
// lacks one); every one for the program's --help, for a name that is no
// command's (the message then suggests the nearest), and for a command
// that describes the others.
Wanted wanted_commands(int argc, const char *const *argv);

class CommandLine {
   public:
    explicit CommandLine(const Wanted &wanted);
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    struct SetUp {
        const Command *entry;
        CLI::App *app;
        Check check;
    };

    CLI::App app;
    Context context;
    std::vector<SetUp> commands;

    // The command that the parse chose, or null.
    const SetUp *chosen() const;
};

}  // namespace vcpctl
