// vcpctl: drives monitors and projectors through the library, as a host
// application does, from a shell. Main parses the command line and runs the
// command it names; each command is set up by its own file
// (commands/command.h), from one table (commands/table.cpp).
#include <new>
#include <sstream>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/failure.h"
#include "base/output.h"
#include "commands/command.h"
#include "files/json_reader.h"
#include "host/host.h"
#include "readers/capabilities_parser.h"
#ifndef _WIN32
#include "files/world_loader.h"
#include "host/native.h"
#endif

#ifdef _WIN32
#include "common/utf.h"
#endif

namespace vcpctl {

namespace {

constexpr const char *kExitStatuses =
    "Exit status: 0 success; 1 the display or platform reported failure, or the output could not be written; 2 bad "
    "command line, name, number or file; 3 display or physical monitor not found, or a selector names several where "
    "the command works on one; 4 internal error. With -d all, the highest status of the monitors.";

std::string file_limits() {
    return "Files (--world, --profiles, --script; - for standard input) hold JSON of at most " +
           std::to_string(kLargestFileMiB) + " MiB, nested at most " + std::to_string(kDeepestNesting) +
           " levels deep, with no key twice in one object.";
}

void write_traffic(const std::vector<std::string> &traffic) {
    std::string lines;
    for (auto &line : traffic) lines += "platform: " + line + "\n";
    if (!lines.empty()) write_err(caps::printable_text(lines, true));
}

// What reached the platform while the command line was checked: nothing may,
// so any call is a fault of ours, whether the command line was accepted or
// not.
void refuse_validation_traffic(const std::vector<std::string> &traffic) {
    if (traffic.empty()) return;
    throw Error(Exit::internal, "internal error: checking the command line made " + std::to_string(traffic.size()) +
                                    " platform call(s) before the command ran, the first: " + traffic.front());
}

// A command's help says what applies to it: the exit statuses always, the
// paragraph on files only where the command takes one (an option or
// argument of type name FILE). CLI11 would give every command the whole of
// vcpctl --help's footer.
void set_command_footers(CLI::App &parent, const std::string &files, const std::string &inherited) {
    for (CLI::App *command : parent.get_subcommands([](CLI::App *) { return true; })) {
        bool takes_file =
            !command->get_options([](const CLI::Option *o) { return o->get_type_name() == "FILE"; }).empty();
        // A command's own notes (dump's format) stay; what it took from
        // vcpctl's footer goes.
        std::string own = command->get_footer() == inherited ? std::string() : command->get_footer();
        command->footer((own.empty() ? std::string() : own + "\n") + (takes_file ? files + "\n" : std::string()) +
                        kExitStatuses);
        set_command_footers(*command, files, inherited);
    }
}

// Which commands to set up, from a peek at argv before parsing: the one
// that argv names, and nothing else; none when argv names no command
// (--version, or a command line that lacks one); every one for the
// program's --help, for a name that is no command's (the message then
// suggests the nearest), and for a command that describes the others.
struct Wanted {
    bool every = false;
    const Command *only = nullptr;
};

Wanted wanted_commands(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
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

struct SetUp {
    const Command *entry;
    CLI::App *app;
    Check check;
};

int run(int argc, char **argv) {
    CLI::App app{"Control monitors and projectors over DDC/CI through the vcpbridge library.", "vcpctl"};
#ifdef _WIN32
    const std::string files = file_limits();
    app.footer("This build drives the real monitors of this PC.\n" + files + "\n" + kExitStatuses);
#else
    const std::string files = file_limits() + " A world holds at most " + std::to_string(kMostPhysicalMonitors) +
                              " physical monitors per display, and at most " + std::to_string(kMostWorldEntries) +
                              " displays, physical monitors, applications and script steps in all.";
    app.footer(std::string("This build drives the real monitors of this PC through DRM and i2c-dev; --world FILE, "
                           "demo and world use a simulated world instead (a built-in one with two displays, or the "
                           "one given with --world).\n") +
               files + "\n" + kExitStatuses);
#endif
    app.require_subcommand(0, 1);  // none is reported below, more clearly than CLI11 would
    app.fallthrough();
    app.set_version_flag("--version", "vcpctl " VCPCTL_VERSION, "print vcpctl's version and exit");

    Context context;
    app.add_flag("--json", context.json, "print JSON, one object per line, instead of text");
    app.add_option("--world", context.world_file, "JSON description of the simulated world (simulated platform only)")
        ->type_name("FILE");
    app.add_flag("--trace", context.trace,
                 "print every platform call the library made, on stderr (simulated platform only)");

    const Wanted wanted = wanted_commands(argc, argv);
    std::vector<SetUp> commands;
    for (const Command &entry : command_table()) {
        if (!wanted.every && wanted.only != &entry) continue;
        CLI::App *command = app.add_subcommand(entry.name, entry.summary);
        if (entry.flags & hidden) command->group("");
        Check check = entry.setup(*command, context);
        if (entry.flags & (each_monitor | one_monitor)) {
            auto below = command->get_subcommands([](CLI::App *) { return true; });
            if (below.empty()) below.push_back(command);
            for (CLI::App *taker : below) add_target_options(*taker, context.target, entry.flags & each_monitor);
        }
        commands.push_back({&entry, command, std::move(check)});
    }
    set_command_footers(app, files, app.get_footer());

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and usage messages go through the checked writer too.
        std::ostringstream out, err;
        if (dynamic_cast<const CLI::CallForHelp *>(&e) || dynamic_cast<const CLI::CallForAllHelp *>(&e) ||
            dynamic_cast<const CLI::CallForVersion *>(&e)) {
            int status = app.exit(e, out, err);
            write_out(out.str());
            return status;
        }
        std::string message = e.what();
        // Words that are neither a command nor an argument of one.
        if (dynamic_cast<const CLI::ExtrasError *>(&e) && app.get_subcommands().empty() && !app.remaining().empty())
            message = "unknown command '" + app.remaining().front() + "'";
        report_error(message + "\nRun 'vcpctl --help' (or 'vcpctl COMMAND --help') for more information.");
        return static_cast<int>(Exit::usage);
    }
    const SetUp *chosen = nullptr;
    for (auto &c : commands)
        if (c.app->parsed()) chosen = &c;
    if (!chosen) {
        report_error("no command given\nRun 'vcpctl --help' for the list.");
        return static_cast<int>(Exit::usage);
    }
    const unsigned flags = chosen->entry->flags;

    // Every platform call, for --trace: written on every way out, so that a
    // call made too early shows as well.
    std::vector<std::string> traffic;
    bool opened = false;
    auto take_traffic = [&] {
        if (!opened) return;
        for (auto &line : host::take_traffic()) traffic.push_back(std::move(line));
    };
    auto trace = [&] {
        if (!context.trace) return;
        take_traffic();
        write_traffic(traffic);
        traffic.clear();
    };
    try {
#ifndef _WIN32
        host::choose_host_layer(context.world_file.has_value() || (flags & simulated_world));
#endif
        if ((flags & simulated_world) && !host::simulated())
            usage_error(std::string(chosen->entry->name) + " runs on the simulated platform of the native build only");
        if (!host::simulated() && (context.world_file || context.trace))
            usage_error(std::string(context.trace ? "--trace" : "--world") +
                        " needs the simulated platform of the native build");
        check_file_name(context.world_file, "--world");
        int from_standard_input = context.world_file == "-";
        for (auto *file : context.files) from_standard_input += *file == "-";
        if (from_standard_input > 1)
            usage_error("only one of --world, --profiles, --script and load's FILE can read standard input (-)");

        host::open(context.world_file);
        opened = true;
        Run action;
        try {
            action = chosen->check();
        } catch (const Error &) {
            take_traffic();
            refuse_validation_traffic(traffic);
            throw;
        }
        take_traffic();
        refuse_validation_traffic(traffic);
        int status;
        try {
            // One reading of the machine for the command; the watcher runs
            // for hours and sees displays come and go.
            auto discovery = (flags & long_running) ? nullptr : host::hold_discovery();
            status = action();
        } catch (...) {
            trace();
            throw;
        }
        trace();
        finish_output();
        auto problems = host::problems();
        if (!problems.empty()) {
            std::string text = "the library misused the platform:";
            for (auto &p : problems) text += "\n  " + p;
            report_error(text);
            return static_cast<int>(Exit::internal);
        }
        return status;
    } catch (const Error &e) {
        try {
            trace();
        } catch (const Error &) {  // stderr is gone: the message below is lost too
        }
        report_error(e.message());
        return static_cast<int>(e.status());
    }
}

int run_guarded(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const Error &e) {  // the help text could not be written
        report_error(e.message());
        return static_cast<int>(e.status());
    } catch (const std::bad_alloc &) {
        report_error("out of memory");
        return static_cast<int>(Exit::failed);
    } catch (const std::exception &e) {
        report_error(std::string("internal error: ") + e.what());
    } catch (...) {
        report_error("internal error");
    }
    return static_cast<int>(Exit::internal);
}

}  // namespace

}  // namespace vcpctl

#ifdef _WIN32
// The command line as the system holds it, in UTF-16, passed on as UTF-8:
// the ANSI code page could not hold every name.
int wmain(int argc, wchar_t **argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(vcpb::utf::to_utf8(argv[i]));
    std::vector<char *> pointers;
    for (auto &a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return vcpctl::run_guarded(argc, pointers.data());
}
#else
int main(int argc, char **argv) { return vcpctl::run_guarded(argc, argv); }
#endif
