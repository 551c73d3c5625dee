// vcpctl: drives monitors and projectors through the library, as a host
// application does, from a shell. Main parses the command line and runs the
// command it names; the commands are set up by their own files, from one
// table (commands/command.h, commands/table.cpp).
#include <new>
#include <sstream>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/failure.h"
#include "base/output.h"
#include "commands/command_line.h"
#include "commands/complete.h"
#include "commands/help.h"
#include "host/host.h"
#include "readers/capabilities_parser.h"
#ifndef _WIN32
#include "host/native.h"
#endif

#ifdef _WIN32
#include "common/utf.h"
#endif

namespace vcpctl {

namespace {

// Joins the lines into a single write, and leaves stderr alone when there are none.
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

// With --json, a failure is also an object on stdout, for the script that
// reads it there: {"error": ..., "exit_status": ...}.
void report_json_error(const std::string &message, Exit status) {
    try {
        write_out(render(Json{{"error", message}, {"exit_status", static_cast<int>(status)}}) + "\n");
    } catch (const Error &) {
    }
}

// The command that the command line chose: its checks, then its work on
// the platform.
int run_command(const Context &context, const CommandLine::SetUp &chosen) {
    const unsigned flags = chosen.entry->flags;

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
            usage_error(std::string(chosen.entry->name) + " runs on the simulated platform of the native build only");
        if (!host::simulated() && (context.world_file || context.trace))
#ifdef _WIN32
            usage_error(std::string(context.trace ? "--trace" : "--world") +
                        " needs the simulated platform of the native build");
#else
            usage_error(
                "--trace shows the calls the library makes on the simulated platform, and this run drives "
                "this PC's monitors: add --world FILE, or set VCPB_PLATFORM=simulated for the built-in world");
#endif
        check_file_name(context.world_file, "--world");
        int from_standard_input = context.world_file == "-";
        for (auto *file : context.files) from_standard_input += *file == "-";
        if (from_standard_input > 1)
            usage_error("only one of --world, --profiles, --script and load's FILE can read standard input (-)");

        host::open(context.world_file);
        opened = true;
        Run action;
        try {
            action = chosen.check();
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
        if (context.json && !e.shown_as_json()) report_json_error(e.message(), e.status());
        return static_cast<int>(e.status());
    }
}

int run(int argc, char **argv) {
    // Its words are a command line being typed, not options of its own.
    if (argc > 1 && std::string_view(argv[1]) == "__complete")
        return complete(std::vector<std::string>(argv + 2, argv + argc));

    CommandLine line(wanted_commands(argc, argv));
    try {
        line.app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and usage messages go through the checked writer too.
        std::ostringstream out, err;
        if (dynamic_cast<const CLI::CallForHelp *>(&e) || dynamic_cast<const CLI::CallForAllHelp *>(&e) ||
            dynamic_cast<const CLI::CallForVersion *>(&e)) {
            int status = line.app.exit(e, out, err);
            write_out(out.str());
            return status;
        }
        const std::string message = parse_error_message(e, line.app);
        report_error(message);
        // The parse stopped before --json was taken, perhaps: the words say.
        for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i)
            if (std::string_view(argv[i]) == "--json") {
                report_json_error(message.substr(0, message.find('\n')), Exit::usage);
                break;
            }
        return static_cast<int>(Exit::usage);
    }
    const CommandLine::SetUp *chosen = line.chosen();
    if (!chosen) {
        report_error("no command given\nRun 'vcpctl --help' for the list.");
        if (line.context.json) report_json_error("no command given", Exit::usage);
        return static_cast<int>(Exit::usage);
    }
    return run_command(line.context, *chosen);
}

// The last stop for exceptions, which would otherwise end the process without a message or a
// status of ours. It takes those thrown before run's own try, while the command line is parsed,
// and those that are not Errors.
int run_guarded(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const Error &e) {  // the help text could not be written
        report_error(e.message());
        return static_cast<int>(e.status());
    } catch (const std::bad_alloc &) {
        // bad_alloc derives from std::exception, so its handler has to come first to give
        // Exit::failed and not Exit::internal.
        report_error("out of memory");
        return static_cast<int>(Exit::failed);
    } catch (const std::exception &e) {
        report_error(std::string("internal error: ") + e.what());
    } catch (...) {
        report_error("internal error");
    }
    // Reached only from the last two handlers; the others return a status of their own.
    return static_cast<int>(Exit::internal);
}

}  // namespace

}  // namespace vcpctl

#ifdef _WIN32
// The command line as the system holds it, in UTF-16, passed on as UTF-8:
// the ANSI code page could not hold every name.
int wmain(int argc, wchar_t **argv) {
    // Owns the converted text for as long as the program runs, since the pointers below lead into
    // it.
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(vcpb::utf::to_utf8(argv[i]));
    std::vector<char *> pointers;
    // A loop of its own, after args is complete: growing the vector can move its strings, and a
    // short string keeps its characters inside itself, so an earlier pointer would be left
    // dangling.
    for (auto &a : args) pointers.push_back(a.data());
    // argv ends with a null pointer by the rules of C, and argc does not count it.
    pointers.push_back(nullptr);
    return vcpctl::run_guarded(argc, pointers.data());
}
#else
int main(int argc, char **argv) { return vcpctl::run_guarded(argc, argv); }
#endif
