// vcpctl: drives monitors and projectors through the library, as a host
// application does, from a shell.
#include <cstdio>
#include <functional>
#include <memory>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "demo.h"
#include "failure.h"
#include "host.h"
#include "json_reader.h"
#include "monitor_reports.h"
#include "text.h"
#include "watch.h"
#ifndef _WIN32
#include "doctor.h"
#include "host_native.h"
#endif

namespace vcpctl {

namespace {

constexpr const char *kExitStatuses =
    "Exit status: 0 success; 1 the display or platform reported failure; 2 bad command line, name, number or "
    "file; 3 display or physical monitor not found; 4 internal error.";

struct Options {
    bool json = false;
    bool trace = false;
    std::string world_file;
};

// Written by length: a capabilities string may hold NUL bytes.
void print(const Report &r, const Options &o) {
    std::string out = render(r, o.json) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// The selection options of one command. The physical monitor number is
// read as text so that every number the tool takes is parsed one way.
struct TargetOptions {
    std::string display;
    std::optional<std::string> physical;
    Target target() const {
        Target t{display, std::nullopt};
        if (physical) {
            uint32_t n = parse_u32(*physical, "--physical");
            if (n > INT32_MAX) usage_error("bad number for --physical: '" + *physical + "' (too large)");
            t.physical = static_cast<int>(n);
        }
        return t;
    }
};

void add_target_options(CLI::App *command, TargetOptions &target) {
    command->add_option("-d,--display", target.display,
                        "GDI device name of the display, e.g. \\\\.\\DISPLAY2 or DISPLAY2 (default: the first)")
        ->type_name("DEVICE");
    command->add_option("-p,--physical", target.physical,
                        "which of the display's physical monitors, from 0 (default: the first)")
        ->type_name("N");
}

int run(int argc, char **argv) {
    CLI::App app{"Control monitors and projectors over DDC/CI through the vcpbridge library.", "vcpctl"};
#ifdef _WIN32
    app.footer(std::string("This build drives the real monitors of this PC.\n") + kExitStatuses);
#else
    app.footer(std::string("This build drives the real monitors of this PC through DRM and i2c-dev; --world FILE, "
                           "demo and world use a simulated world instead (a built-in one with two displays, or the "
                           "one given with --world).\n") +
               kExitStatuses);
#endif
    app.require_subcommand(0, 1);  // none is reported below, more clearly than CLI11 would
    app.fallthrough();
    app.set_version_flag("--version", "vcpctl " VCPCTL_VERSION, "print vcpctl's version and exit");

    Options o;
    app.add_flag("--json", o.json, "print JSON, one object per line, instead of text");
    app.add_option("--world", o.world_file, "JSON description of the simulated world (simulated platform only)")
        ->type_name("FILE");
    app.add_flag("--trace", o.trace, "print every platform call the library made, on stderr (simulated platform only)");

    std::function<int()> action;
    auto simple = [&](const std::function<Report()> &command) {
        return [&, command] {
            action = [&, command] {
                print(command(), o);
                return 0;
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
        action = [&] {
            const Feature &f = find_feature(feature_name);
            Selection s(target.target());
            print(get_feature(s, f), o);
            return 0;
        };
    });

    auto *set = app.add_subcommand("set", "write a named feature of the selected display");
    set->add_option("FEATURE", feature_name, "feature name (see: vcpctl features)")->required();
    set->add_option("VALUE", value_text, "the new value, decimal or 0x-prefixed hex (3d-invert takes none)");
    add_target_options(set, target);
    set->callback([&] {
        action = [&] {
            const Feature &f = find_feature(feature_name);
            if (f.set && value_text) parse_u32(*value_text, "VALUE");  // refuse a bad number before selecting
            Selection s(target.target());
            print(set_feature(s, f, value_text), o);
            return 0;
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
        action = [&] {
            uint8_t code = parse_vcp_code(code_text, "CODE");
            Selection s(target.target());
            print(get_vcp(s, code), o);
            return 0;
        };
    });
    auto *vcp_set = vcp->add_subcommand("set", "write a value to a VCP code");
    vcp_set->add_option("CODE", code_text, "VCP code, 0x-prefixed hex or decimal, e.g. 0xE0")->required();
    vcp_set->add_option("VALUE", vcp_value_text, "the new value, decimal or 0x-prefixed hex")->required();
    add_target_options(vcp_set, target);
    vcp_set->callback([&] {
        action = [&] {
            uint8_t code = parse_vcp_code(code_text, "CODE");
            uint32_t value = parse_u32(vcp_value_text, "VALUE");
            Selection s(target.target());
            print(set_vcp(s, code, value), o);
            return 0;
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
        action = [&] {
            const SupportQuery &q = find_support_query(support_name);
            Selection s(target.target());
            print(query_support(s, q), o);
            return 0;
        };
    });

    auto *caps = app.add_subcommand(
        "caps", "what the display's capabilities string says: model, MCCS version, commands, every VCP feature with "
                "its name and values; and whether it lists the display mode (VCP 0xE0) with values");
    bool caps_raw = false;
    caps->add_flag("--raw", caps_raw, "print the capabilities string as the monitor sent it, byte for byte");
    add_target_options(caps, target);
    caps->callback([&] {
        action = [&] {
            Selection s(target.target());
            print(caps_raw ? raw_capabilities(s) : describe_capabilities(s), o);
            return 0;
        };
    });

    app.add_subcommand("maker", "whether an active display of the maker (PNP ID OVX) is attached")
        ->callback(simple(maker_display));
    app.add_subcommand("topology", "whether the displays are in clone topology")->callback(simple(clone_topology));

    std::string profiles_file, script_file;
    auto *watch_command = app.add_subcommand(
        "watch", "switch the display mode with the foreground application, by a profile table, and report it");
    std::optional<std::string> default_mode_text;
    watch_command->add_option("--profiles", profiles_file, "JSON profile table: executables and modes")
        ->type_name("FILE")
        ->required();
    watch_command->add_option("--default-mode", default_mode_text,
                              "display mode for applications without a profile (default: the file's, else 0)")
        ->type_name("MODE");
    watch_command->add_option("--script", script_file,
                              "JSON foreground changes to play (simulated platform; default: the world's)")
        ->type_name("FILE");
    add_target_options(watch_command, target);
    watch_command->callback([&] {
        action = [&] {
            std::optional<uint32_t> default_mode;
            if (default_mode_text) default_mode = parse_u32(*default_mode_text, "--default-mode");
            ProfileFile profiles = load_profiles(profiles_file);
            std::optional<host::Script> script;
            if (!script_file.empty())
                script = host::Script{JsonNode::parse(JsonNode::read_file(script_file), script_file), script_file};
            Selection s(target.target());
            watch(s, profiles, default_mode, script,
                  [&](const Report &r) {
                      print(r, o);
                      std::fflush(stdout);
                  });
            return 0;
        };
    });

#ifndef _WIN32
    app.add_subcommand("doctor", "what stands in the way of DDC/CI on this PC, each obstacle with its fix")
        ->callback([&] {
            action = [&] {
                Report r = run_doctor();
                print(r, o);
                return r.data["problems"].get<int>() ? static_cast<int>(Exit::failed) : 0;
            };
        });
#endif

    auto *demo = app.add_subcommand("demo", "a scripted tour of every command on the simulated world, with what reaches the monitor")
        ->callback([&] { action = [&] { return run_demo(o.json); }; });

    auto *world = app.add_subcommand("world", "print the built-in simulated world as JSON, a starting point for --world")
        ->callback([&] {
            action = [&] {
                if (!host::simulated()) usage_error("world needs the simulated platform of the native build");
                std::fputs(host::default_world_json(), stdout);
                return 0;
            };
        });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::string message = e.what();
        // Words that are neither a command nor an argument of one.
        if (dynamic_cast<const CLI::ExtrasError *>(&e) && app.get_subcommands().empty() && !app.remaining().empty())
            message = "unknown command '" + app.remaining().front() + "'";
        std::fprintf(stderr, "vcpctl: %s\nRun 'vcpctl --help' (or 'vcpctl COMMAND --help') for more information.\n",
                     message.c_str());
        return static_cast<int>(Exit::usage);
    }
    if (!action) {
        std::fprintf(stderr, "vcpctl: %s\nRun 'vcpctl%s --help' for the list.\n",
                     vcp->parsed() ? "vcp needs a command: get CODE, or set CODE VALUE" : "no command given",
                     vcp->parsed() ? " vcp" : "");
        return static_cast<int>(Exit::usage);
    }

    int status;
    try {
#ifndef _WIN32
        host::choose_host_layer(!o.world_file.empty() || demo->parsed() || world->parsed());
#else
        (void)demo;
        (void)world;
#endif
        if (!host::simulated() && (!o.world_file.empty() || o.trace))
            usage_error(std::string(o.trace ? "--trace" : "--world") + " needs the simulated platform of the native build");
        host::open(o.world_file);
        host::take_traffic();
        try {
            status = action();
        } catch (...) {
            if (o.trace)
                for (auto &line : host::take_traffic()) std::fprintf(stderr, "platform: %s\n", line.c_str());
            throw;
        }
        if (o.trace)
            for (auto &line : host::take_traffic()) std::fprintf(stderr, "platform: %s\n", line.c_str());
        auto problems = host::problems();
        if (!problems.empty()) {
            std::fprintf(stderr, "vcpctl: the library misused the platform:\n");
            for (auto &p : problems) std::fprintf(stderr, "  %s\n", p.c_str());
            return static_cast<int>(Exit::internal);
        }
    } catch (const Error &e) {
        std::fprintf(stderr, "vcpctl: %s\n", e.what());
        return static_cast<int>(e.status());
    }
    return status;
}

}  // namespace

}  // namespace vcpctl

int main(int argc, char **argv) {
    try {
        return vcpctl::run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vcpctl: internal error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vcpctl: internal error\n");
    }
    return static_cast<int>(vcpctl::Exit::internal);
}
