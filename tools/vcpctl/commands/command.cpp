/*
 * Gives commands their common steps: wrapped output, the -d and -p options, the file name check
 * and the lookup by name. add_target_options binds the option text to a TargetOptions, CLI11 fills
 * it during the parse, and target() then turns it into a checked Target. A bad value ends in
 * usage_error, so target() belongs in a command's Check, ahead of its Run.
 */
#include "commands/command.h"

#include <climits>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"

namespace vcpctl {

void Context::print_wrapped(const Report &r) const {
    // With --json the terminal's width is not asked for, so an object stays on one line even on a
    // terminal.
    auto columns = json ? std::nullopt : terminal_columns();
    if (!columns) return print(r);
    write_out(wrap_lines(render(r, false), *columns) + "\n");
}

Target TargetOptions::target() const {
    if (display && display->empty()) usage_error("--display needs a device name or selector");
    Target t{display.value_or(""), std::nullopt};
    parse_selector(t.display);  // a bad one is refused before anything runs
    if (physical) {
        uint32_t n = parse_u32(*physical, "--physical");
        // The number is kept as an int: 2147483647 is the largest taken, and 2147483648 is refused
        // before the cast could change it.
        if (n > INT32_MAX) usage_error("bad number for --physical: '" + *physical + "' (too large)");
        t.physical = static_cast<int>(n);
    }
    return t;
}

void add_target_options(CLI::App &command, TargetOptions &target, bool many) {
    command
        .add_option("-d,--display", target.display,
                    std::string("which monitor: a display's device name, e.g. ") +
#ifdef _WIN32
                        "\\\\.\\DISPLAY2 or DISPLAY2"
#else
                        "card0-DP-1"
#endif
                        "; MFG:MODEL:SERIAL as displays prints them, in any letter case, an empty part matching "
                        "anything (e.g. :VG278H:); the maker alone (e.g. OVX)" +
#ifndef _WIN32
                        "; bus:N, the monitor on /dev/i2c-N" +
#endif
                        (many ? "; or all, every monitor, one result each (JSON: one object per line)" : "") +
                        " (default: the first display)")
        ->type_name("SELECTOR");
    command
        .add_option("-p,--physical", target.physical,
                    "which of the display's physical monitors, from 0, with a device name (default: the first)")
        ->type_name("N");
}

void check_file_name(const std::optional<std::string> &file, const char *option) {
    if (file && file->empty()) usage_error(std::string(option) + " needs a file name");
}

Check report_check(Context &context, Report (*report)()) {
    return [&context, report] {
        // The report is made inside the Run, since a Check may make no platform call.
        return Run([&context, report] {
            context.print(report());
            return 0;
        });
    };
}

const Command *find_command(std::string_view name) {
    // The result points into command_table()'s vector; CommandLine compares such pointers by
    // address.
    for (auto &c : command_table())
        if (name == c.name) return &c;
    return nullptr;
}

}  // namespace vcpctl
