// vcpctl __commands: the command table as JSON, for the build's manual page
// (build/man_page.py) and whatever else wants the commands without reading
// the help: every command and its commands, with their arguments, options,
// notes and flags, the program's options and notes, and the exit statuses.
// Hidden from the help.
#include "base/failure.h"
#include "base/output.h"
#include "commands/command.h"
#include "commands/help.h"
#include "commands/setups.h"

namespace vcpctl {

namespace {

// A flag has a null value, which tells a reader of the JSON that nothing follows it; for other
// options the value is the type name, such as SELECTOR. Short names come before long ones.
Json option_json(const CLI::Option *o) {
    Json names = Json::array();
    for (auto &n : o->get_snames()) names.push_back("-" + n);
    for (auto &n : o->get_lnames()) names.push_back("--" + n);
    return {{"names", names},
            {"value", o->get_expected_max() != 0 ? Json(o->get_type_name()) : Json(nullptr)},
            {"required", o->get_required()},
            {"description", o->get_description()}};
}

// The flags are bits tested one by one, so a command with each_monitor and long_running set gives
// ["each_monitor", "long_running"]. A new flag has to be added to this list to appear in the
// output.
Json flags_json(unsigned flags) {
    Json out = Json::array();
    // The first entry spells out std::pair so that the list's element type can be deduced; the
    // bare braces after it are then converted to that type.
    for (auto [flag, name] : {std::pair{each_monitor, "each_monitor"},
                              {one_monitor, "one_monitor"},
                              {simulated_world, "simulated_world"},
                              {long_running, "long_running"}})
        if (flags & flag) out.push_back(name);
    return out;
}

// "vcpctl get [OPTIONS] FEATURE", as the help's usage line has it.
std::string usage_of(const CLI::App *command, const std::string &path) {
    // make_usage belongs to CLI::Formatter and not to its base class, hence the cast. With any
    // other formatter the usage is just the command's path.
    auto *formatter = dynamic_cast<const CLI::Formatter *>(command->get_formatter().get());
    if (!formatter) return "vcpctl " + path;
    std::string usage = formatter->make_usage(command, "vcpctl " + path);
    const std::string label = "Usage: ";
    // Drops the formatter's label and its trailing newlines, leaving the bare usage line for the
    // caller to place.
    if (usage.compare(0, label.size(), label) == 0) usage.erase(0, label.size());
    while (!usage.empty() && usage.back() == '\n') usage.pop_back();
    return usage;
}

// Describes a command and, by calling itself, all visible commands below it. path is the full name
// without the program's, such as "vcp get".
Json command_json(const CLI::App *command, const std::string &path, unsigned flags) {
    Json j{{"name", command->get_name()},
           {"path", path},
           {"summary", command->get_description()},
           {"usage", usage_of(command, path)},
           {"flags", flags_json(flags)},
           {"arguments", Json::array()},
           {"options", Json::array()},
           {"notes", notes_of(*command)},
           {"commands", Json::array()}};
    for (const CLI::Option *o : command->get_options()) {
        if (o->get_positional())
            j["arguments"].push_back({{"name", o->get_name(true, false)},
                                      {"required", o->get_required()},
                                      {"description", o->get_description()}});
        else
            j["options"].push_back(option_json(o));
    }
    // The flags are handed down unchanged, because only commands directly below the root are
    // looked up in the command table. Hidden commands are left out.
    for (const CLI::App *sub : command->get_subcommands([](const CLI::App *s) { return !s->get_group().empty(); }))
        j["commands"].push_back(command_json(sub, path + " " + sub->get_name(), flags));
    return j;
}

}  // namespace

Check setup_commands(CLI::App &command, Context &) {
    // This command sits directly under the program, so its parent is the root of the tree. Only
    // the pointer is taken now; the tree is read when the Run is called, so commands added after
    // this one are included.
    const CLI::App *root = command.get_parent();
    return [root] {
        return Run([root] {
            Json statuses = Json::array();
            for (auto &m : kExitMeanings)
                statuses.push_back({{"status", static_cast<int>(m.status)}, {"meaning", m.meaning}});
            // The version is joined to the text by the compiler, so VCPCTL_VERSION must be a
            // string literal.
            Json j{{"name", "vcpctl"},
                   {"version", "vcpctl " VCPCTL_VERSION},
                   {"description", root->get_description()},
                   {"notes", notes_of(*root)},
                   {"exit_statuses", statuses},
                   {"exit_status_note", kEveryMonitorsExit},
                   {"environment", Json::array()},
                   {"options", Json::array()},
                   {"commands", Json::array()}};
            for (auto &v : environment_variables())
                j["environment"].push_back({{"setting", v.setting}, {"meaning", v.meaning}});
            for (const CLI::Option *o : root->get_options()) j["options"].push_back(option_json(o));
            for (const CLI::App *sub :
                 root->get_subcommands([](const CLI::App *s) { return !s->get_group().empty(); })) {
                // A command without an entry in the table is still described, with no flags.
                const Command *entry = find_command(sub->get_name());
                j["commands"].push_back(command_json(sub, sub->get_name(), entry ? entry->flags : 0));
            }
            write_out(j.dump(2) + "\n");
            return 0;
        });
    };
}

}  // namespace vcpctl
