// vcpctl's help and command-line errors as people read them: the help
// wrapped to the terminal's width, the parser's complaints in the tool's
// own words, and the nearest command or option for a name that is none.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace vcpctl {

// The paragraphs under a command's help, less the exit statuses: its own
// notes (its footer), and the limits of files where it takes one (an option
// of type FILE); for the program, what this build drives and the limits of
// files. The manual page has the same.
std::vector<std::string> notes_of(const CLI::App &command);

// "Exit status: 0 success; 1 ...", the last paragraph of every help.
std::string exit_status_line();

// The environment variables that change what vcpctl does, with what each
// does: a paragraph of the program's help ("Environment: NAME=VALUE what;
// ..."), and the manual page's ENVIRONMENT section. None on Windows.
struct EnvironmentVariable {
    const char *setting;  // NAME=VALUE
    const char *meaning;
};
const std::vector<EnvironmentVariable> &environment_variables();

// Gives `app` (and the commands added to it afterwards) a help wrapped to
// `columns`, in the tool's words: "COMMAND" and "Commands" where CLI11 says
// subcommand, "Arguments" for its positionals.
void use_house_help(CLI::App &app, std::size_t columns);

// The message for a command line that CLI11 refused, with the hint where to
// look: for an unknown command or option, the nearest names; for a missing
// or extra argument, what the command takes.
std::string parse_error_message(const CLI::ParseError &e, CLI::App &app);

}  // namespace vcpctl
