// vcpctl: drives monitors and projectors through the library, as a host
// application does, from a shell.
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>

#include "readers/capabilities_parser.h"
#include "commands/commands.h"
#include "commands/demo.h"
#include "commands/each_monitor.h"
#include "base/failure.h"
#include "host/host.h"
#include "files/json_reader.h"
#include "commands/monitor_reports.h"
#include "base/output.h"
#include "files/profile_file.h"
#include "commands/settings.h"
#include "base/text.h"
#include "commands/watch.h"
#include "commands/writes.h"
#ifndef _WIN32
#include "commands/doctor.h"
#include "rules/command.h"
#include "rules/rule_file.h"
#include <unistd.h>
#include "host/native.h"
#include "files/world_loader.h"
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

struct Options {
    bool json = false;
    bool trace = false;
    std::optional<std::string> world_file;
};

// Written whole: a capabilities string may hold NUL bytes.
void print(const Report &r, const Options &o) { write_out(render(r, o.json) + "\n"); }

// An option that names a file must name one: an empty name would otherwise
// fall back to a default without a word.
void check_file_name(const std::optional<std::string> &file, const char *option) {
    if (file && file->empty()) usage_error(std::string(option) + " needs a file name");
}

// The selection options of one command. The physical monitor number is
// read as text so that every number the tool takes is parsed one way.
struct TargetOptions {
    std::optional<std::string> display;
    std::optional<std::string> physical;
    Target target() const {
        if (display && display->empty()) usage_error("--display needs a device name or selector");
        Target t{display.value_or(""), std::nullopt};
        parse_selector(t.display);  // a bad one is refused before anything runs
        if (physical) {
            uint32_t n = parse_u32(*physical, "--physical");
            if (n > INT32_MAX) usage_error("bad number for --physical: '" + *physical + "' (too large)");
            t.physical = static_cast<int>(n);
        }
        return t;
    }
};

// many: the command takes -d all, and runs on each monitor.
void add_target_options(CLI::App *command, TargetOptions &target, bool many = true) {
    command->add_option("-d,--display", target.display,
                        std::string("which monitor: a display's device name, e.g. \\\\.\\DISPLAY2 or DISPLAY2; "
                                    "MFG:MODEL:SERIAL as displays prints them, in any letter case, an empty part "
                                    "matching anything (e.g. :VG278H:)") +
#ifndef _WIN32
                            "; bus:N, the monitor on /dev/i2c-N" +
#endif
                            (many ? "; or all, every monitor, one result each (JSON: one object per line)" : "") +
                            " (default: the first display)")
        ->type_name("SELECTOR");
    command->add_option("-p,--physical", target.physical,
                        "which of the display's physical monitors, from 0, with a device name (default: the first)")
        ->type_name("N");
}

// A device name as -d takes it most simply: without the "\\\\.\\" of Windows.
std::string device_key_form(const std::string &device) {
    const std::string prefix = "\\\\.\\";
    return device.compare(0, prefix.size(), prefix) == 0 ? device.substr(prefix.size()) : device;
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

// A message on stderr, when stderr still takes one.
void report_error(const std::string &message) {
    try {
        write_err("vcpctl: " + caps::printable_text(message, true) + "\n");
    } catch (const Error &) {
    }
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

// What a command does once its command line has been checked: the part that
// touches the platform.
using Run = std::function<int()>;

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

    Options o;
    app.add_flag("--json", o.json, "print JSON, one object per line, instead of text");
    app.add_option("--world", o.world_file, "JSON description of the simulated world (simulated platform only)")
        ->type_name("FILE");
    app.add_flag("--trace", o.trace, "print every platform call the library made, on stderr (simulated platform only)");

    // Each command checks its whole command line and reads its files first,
    // and only then returns its Run: nothing reaches the platform before the
    // command line is known to be good.
    std::function<Run()> command;
    auto simple = [&](const std::function<Report()> &report) {
        return [&, report] {
            command = [&, report] {
                return Run([&, report] {
                    print(report(), o);
                    return 0;
                });
            };
        };
    };

    app.add_subcommand("displays", "list the display monitors and their physical monitors")
        ->callback(simple(list_displays));
    app.add_subcommand("features", "list the named features and support queries")->callback(simple(list_features));

    TargetOptions target;
    std::string feature_name;
    std::optional<std::string> value_text;
    auto *get = app.add_subcommand("get", "read a named feature of the selected display");
    get->add_option("FEATURE", feature_name, "feature name, e.g. brightness or display-mode (see: vcpctl features)")
        ->required();
    add_target_options(get, target);
    get->callback([&] {
        command = [&] {
            const Feature &f = find_feature(feature_name);
            Target t = target.target();
            return Run([&, t] {
                return for_each_monitor(t, o.json, [&](const Selection &s) {
                    print(get_feature(s, f), o);
                    return 0;
                });
            });
        };
    });

    WriteOptions write_options;
    auto add_write_options = [&](CLI::App *command) {
        command->add_flag("--verify", write_options.verify,
                          "read the value back after the write and fail (exit 1, both values) when it did not take; "
                          "input (VCP 0x60), power (VCP 0xD6) and write-only codes cannot be read back and say so");
        command->add_flag("--force", write_options.force,
                          "write a value that the monitor's capabilities string does not list for the code");
    };
    auto print_write = [&](const WriteResult &w) {
        print(w.report, o);
        if (w.status) report_error(w.report.text);
        return w.status;
    };

    auto *set = app.add_subcommand("set", "write a named feature of the selected display");
    set->add_option("FEATURE", feature_name, "feature name (see: vcpctl features)")->required();
    set->add_option("VALUE", value_text,
                    "the new value: decimal or 0x-prefixed hex; +N or -N to step from the current value (kept "
                    "within 0 and the maximum); or a value's name as caps prints it, e.g. hdmi-1 (3d-invert takes "
                    "none)");
    add_target_options(set, target);
    add_write_options(set);
    set->callback([&] {
        command = [&] {
            const Feature &f = find_feature(feature_name);
            auto value = parse_set_value(f, value_text);
            Target t = target.target();
            return Run([&, t, value] {
                return for_each_monitor(t, o.json, [&](const Selection &s) {
                    return print_write(set_feature(s, f, value, write_options));
                });
            });
        };
    });

    auto *vcp = app.add_subcommand("vcp", "read or write any VCP code of the selected display");
    vcp->require_subcommand(0, 1);
    vcp->fallthrough();
    std::string code_text, vcp_value_text;
    auto *vcp_get = vcp->add_subcommand("get", "read a VCP code: current value and maximum");
    vcp_get->add_option("CODE", code_text, "VCP code, 0x-prefixed hex or decimal, e.g. 0xE0")->required();
    add_target_options(vcp_get, target);
    vcp_get->callback([&] {
        command = [&] {
            uint8_t code = parse_vcp_code(code_text, "CODE");
            Target t = target.target();
            return Run([&, code, t] {
                return for_each_monitor(t, o.json, [&](const Selection &s) {
                    print(get_vcp(s, code), o);
                    return 0;
                });
            });
        };
    });
    auto *vcp_set = vcp->add_subcommand("set", "write a value to a VCP code");
    vcp_set->add_option("CODE", code_text, "VCP code, 0x-prefixed hex or decimal, e.g. 0xE0")->required();
    vcp_set->add_option("VALUE", vcp_value_text,
                        "the new value: decimal or 0x-prefixed hex, +N or -N to step from the current value, or a "
                        "value's name as caps prints it")
        ->required();
    add_target_options(vcp_set, target);
    add_write_options(vcp_set);
    vcp_set->callback([&] {
        command = [&] {
            uint8_t code = parse_vcp_code(code_text, "CODE");
            ValueArgument value = parse_value_argument(vcp_value_text, code);
            Target t = target.target();
            return Run([&, code, value, t] {
                return for_each_monitor(t, o.json, [&](const Selection &s) {
                    return print_write(set_vcp(s, code, value, write_options));
                });
            });
        };
    });

    std::string support_name;
    auto *query = app.add_subcommand("query", "ask the selected display one of the maker's support questions");
    query
        ->add_option("SUPPORT", support_name,
                     "display-mode, gamma, 3d-function, input-source, projector-model or lowdraw")
        ->required();
    add_target_options(query, target);
    query->callback([&] {
        command = [&] {
            const SupportQuery &q = find_support_query(support_name);
            Target t = target.target();
            return Run([&, t] {
                return for_each_monitor(t, o.json, [&](const Selection &s) {
                    print(query_support(s, q), o);
                    return 0;
                });
            });
        };
    });

    auto *caps = app.add_subcommand(
        "caps", "what the display's capabilities string says: model, MCCS version, commands, every VCP feature with "
                "its name and values; and the library's own display-mode check of it (what "
                "Projector_Get_VCP_Support_List answers), with the string's reading where the two differ");
    bool caps_raw = false;
    caps->add_flag("--raw", caps_raw,
#ifdef _WIN32
                   "print the capabilities string as the monitor sent it, byte for byte (on a console, which shows "
                   "text only, bytes other than printable ASCII as \\xNN)"
#else
                   "print the capabilities string as the monitor sent it, byte for byte"
#endif
    );
    bool caps_refresh = false;
    caps->add_flag("--refresh", caps_refresh,
                   "ask the monitor even when its capabilities string is remembered from an earlier run, and "
                   "remember the new answer (on Linux, where strings are kept in $XDG_CACHE_HOME/vcpbridge; "
                   "VCPB_CAPABILITIES_CACHE=off keeps none)");
    add_target_options(caps, target);
    caps->callback([&] {
        command = [&] {
            Target t = target.target();
            // The bytes of several monitors, one after another, would not say
            // where one ends.
            if (caps_raw && !o.json && selects_all(t))
                usage_error("caps --raw prints one monitor's bytes: name one monitor, or add --json");
            return Run([&, t] {
                // Before the monitors are served: children per bus inherit it.
                if (caps_refresh) host::ask_monitors_anew();
                return for_each_monitor(t, o.json, [&](const Selection &s) {
                    if (caps_raw && !o.json) {
                        write_out_bytes(raw_capabilities(s).text);
                        write_out("\n");
                    } else {
                        print(caps_raw ? raw_capabilities(s) : describe_capabilities(s), o);
                    }
                    return 0;
                });
            });
        };
    });

    std::optional<std::string> dump_file;
    auto *dump = app.add_subcommand(
        "dump", "save the selected monitor's identity and colour and picture settings as JSON, for load");
    dump->add_option("FILE", dump_file, "where to write it, replaced whole (default: standard output)");
    add_target_options(dump, target);
    dump->footer("The dump is a JSON object: vcpctl_dump (1), display, monitor (maker, model, product_code, serial, "
                 "serial_number, edid_hash: those the EDID gives) and features, one {code, name, value, maximum} for "
                 "each of the codes 0x10, 0x12, 0x13, 0x14, 0x16, 0x18, 0x1A, 0x6B-0x71, 0x87, 0x8A, 0x9B-0xA0 and "
                 "0xE0 that the monitor's capabilities string lists, and not_read: those of them it did not answer.");
    dump->callback([&] {
        command = [&] {
            check_file_name(dump_file, "FILE");
            Target t = target.target();
            bool to_file = dump_file && *dump_file != "-";
            if (to_file && selects_all(t))
                usage_error("dump -d all writes to standard output: one FILE cannot hold several monitors");
            return Run([&, t, to_file] {
                return for_each_monitor(t, o.json, [&](const Selection &s) {
                    Json d = dump_settings(s);
                    if (!to_file) {
                        write_out((o.json ? render(d) : d.dump(2)) + "\n");
                        return 0;
                    }
                    write_dump_file(*dump_file, d);
                    Report r;
                    r.data = s.where();
                    r.data["file"] = *dump_file;
                    r.data["features"] = d["features"].size();
                    r.text = "saved " + std::to_string(d["features"].size()) + " value(s) of " + s.device() + " to " +
                             *dump_file;
                    if (d.contains("not_read")) {
                        r.data["not_read"] = d["not_read"];
                        std::string codes;
                        for (auto &code : d["not_read"]) codes += (codes.empty() ? "" : ", ") + code.get<std::string>();
                        r.text += "; not read (the monitor did not answer): " + codes;
                    }
                    print(r, o);
                    return 0;
                });
            });
        };
    });

    std::string load_file;
    bool load_force = false;
    auto *load = app.add_subcommand("load", "put back the colour and picture settings of a dump, or of a .vcp file of "
                                            "ddcutil's dumpvcp, writing only the values that differ");
    load->add_option("FILE", load_file, "a file of vcpctl dump or ddcutil dumpvcp; - for standard input")->required();
    add_target_options(load, target);
    load->add_flag("--force", load_force, "load a file of another monitor (its maker, model or serial differ)");
    load->footer("The whole file is checked before the first write: each code must be a colour or picture setting "
                 "(see dump) that the monitor's capabilities string lists, given once, with a value within the "
                 "maximum the monitor reports or among the values it lists; otherwise nothing is written (exit 2, "
                 "naming the line or JSON path). The file holds at most " + std::to_string(kLargestFileMiB) + " MiB; a dump "
                 "is JSON nested at most " + std::to_string(kDeepestNesting) + " levels with no key twice, a .vcp "
                 "line at most " + std::to_string(kLongestLine) + " bytes. The display mode (0xE0) and colour preset "
                 "(0x14) are written first, since they change the other values, and the rest compared again with "
                 "what they left. With -d all, only the monitors the file is of take it (unless --force).");
    load->callback([&] {
        command = [&] {
            if (load_file.empty()) usage_error("load needs a FILE");
            auto file = std::make_shared<SettingsFile>(load_settings_file(load_file));
            Target t = target.target();
            return Run([&, file, t] {
                return for_each_monitor(t, o.json, [&](const Selection &s) {
                    print(load_settings(s, *file, JsonNode::label(load_file), load_force), o);
                    return 0;
                });
            });
        };
    });

    app.add_subcommand("maker", "whether an active display of the maker (PNP ID OVX) is attached")
        ->callback(simple(maker_display));
    app.add_subcommand("topology", "whether the displays are in clone topology")->callback(simple(clone_topology));

    std::optional<std::string> profiles_file, script_file;
    auto *watch_command = app.add_subcommand(
        "watch", "switch the display mode with the foreground application, by a profile table, and report it");
    std::optional<std::string> default_mode_text;
    watch_command->add_option("--profiles", profiles_file, "JSON profile table: executables and modes")
        ->type_name("FILE");
#ifndef _WIN32
    std::optional<std::string> watch_rules_file;
    watch_command->add_option("--rules", watch_rules_file,
                              "the rule file to run as well (docs/rules.md; default, without --profiles: "
                              "$XDG_CONFIG_HOME/vcpbridge/rules.toml)")
        ->type_name("FILE");
#endif
    watch_command->add_option("--default-mode", default_mode_text,
                              "display mode for applications without a profile (default: the file's, else 0)")
        ->type_name("MODE");
    watch_command->add_option("--script", script_file,
                              "JSON foreground changes to play (simulated platform; default: the world's)")
        ->type_name("FILE");
    add_target_options(watch_command, target, false);
    watch_command->callback([&] {
        command = [&] {
            std::optional<uint32_t> default_mode;
            if (default_mode_text) default_mode = parse_u32(*default_mode_text, "--default-mode");
            Target t = target.target();
            check_file_name(profiles_file, "--profiles");
            check_file_name(script_file, "--script");
            if (script_file && !host::simulated())
                usage_error("--script needs the simulated platform of the native build");
            std::shared_ptr<WatchedRules> watched;
#ifndef _WIN32
            check_file_name(watch_rules_file, "--rules");
            if (!profiles_file && !watch_rules_file) {
                watch_rules_file = rules::default_rule_file();
                if (watch_rules_file->empty() || access(watch_rules_file->c_str(), F_OK) != 0)
                    usage_error("watch needs --profiles, or --rules, or a rule file at " +
                                (watch_rules_file->empty() ? std::string("$XDG_CONFIG_HOME/vcpbridge/rules.toml")
                                                           : *watch_rules_file));
            }
            if (watch_rules_file) {
                if (host::simulated())
                    usage_error("--rules drives this PC's monitors: it needs the Linux platform, not a simulated world");
                auto reading = rules::read_rules(*watch_rules_file);
                if (!reading.rules) usage_error(rules::describe(reading, *watch_rules_file));
                watched = std::make_shared<WatchedRules>(WatchedRules{std::move(*reading.rules), *watch_rules_file});
            }
#else
            if (!profiles_file) usage_error("watch needs --profiles");
#endif
            auto profiles = std::make_shared<ProfileFile>(profiles_file ? load_profiles(*profiles_file) : ProfileFile{});
            host::choose_script(script_file);
            return Run([&, profiles, default_mode, t, watched] {
                Selection s(t);
                watch(s, *profiles, default_mode, [&](const Report &r) { print(r, o); }, watched.get());
                return 0;
            });
        };
    });

#ifndef _WIN32
    auto *rules_command = app.add_subcommand(
        "rules", "the rules of the rule file (docs/rules.md): check one, simulate a moment, or ask the service");
    rules_command->require_subcommand(1);
    std::string rules_file;
    const char *rules_file_help = "the rule file (default: $XDG_CONFIG_HOME/vcpbridge/rules.toml)";
    auto *rules_check = rules_command->add_subcommand("check", "check a rule file whole and explain what it does");
    rules_check->add_option("FILE", rules_file, rules_file_help)->type_name("FILE");
    auto print_checked = [&](const rules::Checked &c) {
        print(c.report, o);
        return c.status;
    };
    rules_check->callback([&] {
        command = [&] { return Run([&] { return print_checked(rules::check_command(rules_file)); }); };
    });
    rules::Simulation simulation;
    std::optional<std::string> light_text, panel_text;
    auto *rules_simulate = rules_command->add_subcommand(
        "simulate", "what the rules would apply to each monitor at a moment, and which rule won; touches no monitor");
    rules_simulate->add_option("FILE", simulation.file, rules_file_help)->type_name("FILE");
    rules_simulate->add_option("--at", simulation.at, "the local time, \"YYYY-MM-DD HH:MM\" (default: now)")
        ->type_name("TIME");
    rules_simulate->add_option("--light", light_text, "the room's light, in the curves' unit (lux)")->type_name("LUX");
    rules_simulate->add_option("--app", simulation.app, "the application in front (executable, app_id or class)")
        ->type_name("NAME");
    rules_simulate->add_option("--panel", panel_text, "the laptop panel's brightness, in percent")->type_name("PERCENT");
    rules_simulate->callback([&] {
        command = [&] {
            auto number = [](const std::string &text, const char *what) {
                std::size_t used = 0;
                double v = 0;
                try {
                    v = std::stod(text, &used);
                } catch (const std::exception &) {
                    used = 0;
                }
                if (used == 0 || used != text.size()) usage_error(std::string("bad number for ") + what + ": '" + text + "'");
                return v;
            };
            if (light_text) simulation.light = number(*light_text, "--light");
            if (panel_text) simulation.panel = number(*panel_text, "--panel");
            return Run([&] { return print_checked(rules::simulate_command(simulation)); });
        };
    });
    rules_command->add_subcommand("status", "what the running service's rules apply now, and why")->callback([&] {
        command = [&] { return Run([&] { return print_checked(rules::status_command()); }); };
    });

    app.add_subcommand("doctor", "what stands in the way of DDC/CI on this PC, each obstacle with its fix")
        ->callback([&] {
            command = [&] {
                return Run([&] {
                    Report r = run_doctor();
                    print(r, o);
                    return r.data["problems"].get<int>() ? static_cast<int>(Exit::failed) : 0;
                });
            };
        });
#endif

    auto *demo = app.add_subcommand("demo", "a scripted tour of every command on the simulated world, with what reaches the monitor")
        ->callback([&] {
            command = [&] {
                if (!host::simulated()) usage_error("demo runs on the simulated platform of the native build only");
                return Run([&] { return run_demo(o.json); });
            };
        });

    auto *world = app.add_subcommand("world", "print the built-in simulated world as JSON, a starting point for --world")
        ->callback([&] {
            command = [&] {
                if (!host::simulated()) usage_error("world needs the simulated platform of the native build");
                return Run([] {
                    write_out(host::default_world_json());
                    return 0;
                });
            };
        });
    set_command_footers(app, files, app.get_footer());

    // For the shells' completion scripts: what this PC offers at the moment
    // of completing, one candidate a line. Hidden from the help.
    std::string complete_what;
    auto *complete = app.add_subcommand("__complete", "");
    complete->group("");
    complete->add_option("WHAT", complete_what)->required()->check(CLI::IsMember({"displays"}));
    complete->callback([&] {
        command = [&] {
            return Run([] {
                std::string out;
                // Device names and all: the identity selectors hold spaces
                // and colons, which the shells split words at.
                for (auto &d : host::displays()) out += device_key_form(d.device) + "\n";
                out += "all\n";
                write_out(out);
                return 0;
            });
        };
    });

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
    if (!command) {
        report_error(std::string(vcp->parsed() ? "vcp needs a command: get CODE, or set CODE VALUE" : "no command given") +
                     "\nRun 'vcpctl" + (vcp->parsed() ? " vcp" : "") + " --help' for the list.");
        return static_cast<int>(Exit::usage);
    }

    // Every platform call, for --trace: written on every way out, so that a
    // call made too early shows as well.
    std::vector<std::string> traffic;
    bool opened = false;
    auto take_traffic = [&] {
        if (!opened) return;
        for (auto &line : host::take_traffic()) traffic.push_back(std::move(line));
    };
    auto trace = [&] {
        if (!o.trace) return;
        take_traffic();
        write_traffic(traffic);
        traffic.clear();
    };
    try {
#ifndef _WIN32
        host::choose_host_layer(o.world_file.has_value() || demo->parsed() || world->parsed());
#else
        (void)demo;
        (void)world;
#endif
        if (!host::simulated() && (o.world_file || o.trace))
            usage_error(std::string(o.trace ? "--trace" : "--world") + " needs the simulated platform of the native build");
        check_file_name(o.world_file, "--world");
        int from_standard_input = 0;
        for (auto *file : {&o.world_file, &profiles_file, &script_file}) from_standard_input += *file == "-";
        from_standard_input += load->parsed() && load_file == "-";
        if (from_standard_input > 1) usage_error("only one of --world, --profiles, --script and load's FILE can read standard input (-)");

        host::open(o.world_file);
        opened = true;
        Run action;
        try {
            action = command();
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
            auto discovery = watch_command->parsed() ? nullptr : host::hold_discovery();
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
