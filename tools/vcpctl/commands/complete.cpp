/*
 * Answers shell completion in one pass. complete splits off the word being typed, place_of walks
 * the words before it through the CLI11 command tree to a Place, and candidates turns that Place
 * into raw names or a request for file names. The prefix filter and the closing marker line are
 * applied in complete alone, so the helpers return unfiltered lists. The command tree comes from
 * the same CommandLine the tool parses with, so its commands and options need no second list here.
 */
#include "commands/complete.h"

#include <optional>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"
#include "commands/command_line.h"
#include "commands/feature_table.h"
#include "host/host.h"
#include "readers/mccs_table.h"
#ifndef _WIN32
#include "host/native.h"
#endif

namespace vcpctl {

namespace {

// A device name as -d takes it most simply: without the "\\.\" of Windows.
std::string device_key_form(const std::string &device) {
    const std::string prefix = "\\\\.\\";
    return device.compare(0, prefix.size(), prefix) == 0 ? device.substr(prefix.size()) : device;
}

// A minus before a digit starts a negative number, so "-5" is an argument and "-d" an option. A
// lone "-" is no option, but "--" passes this test, which is why place_of looks for "--" first.
bool is_option(const std::string &word) {
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// An option of the command or of one above it, which it passes them on to.
const CLI::Option *find_option(const CLI::App *command, const std::string &name) {
    // Starts at the innermost command, so its own option wins over one of the same name further
    // up. Positionals can be found by name too, hence the nonpositional check.
    for (const CLI::App *at = command; at; at = at->get_parent())
        if (const CLI::Option *o = at->get_option_no_throw(name); o && o->nonpositional()) return o;
    return nullptr;
}

std::vector<const CLI::Option *> positionals(const CLI::App *command) {
    return command->get_options([](const CLI::Option *o) { return o->get_positional(); });
}

// An empty group is how CLI11 hides a subcommand from the help. Such commands are neither offered
// nor entered by place_of.
std::vector<const CLI::App *> commands_of(const CLI::App *command) {
    return command->get_subcommands([](const CLI::App *s) { return !s->get_group().empty(); });
}

// Where the word being completed stands.
struct Place {
    const CLI::App *command;
    std::vector<std::string> arguments;     // the command's positionals given so far
    const CLI::Option *value_of = nullptr;  // the option whose value it is
    std::optional<std::string> world;       // --world FILE, for the displays
};

// Reads the finished words from left to right as the parser would, but never fails: an unknown
// option is skipped and an unknown command becomes an argument.
Place place_of(const CLI::App &root, const std::vector<std::string> &typed) {
    Place p{&root, {}, nullptr, std::nullopt};
    bool options_end = false;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const std::string &word = typed[i];
        if (!options_end && word == "--") {
            options_end = true;
            continue;
        }
        if (!options_end && is_option(word)) {
            auto equals = word.find('=');
            const CLI::Option *o = find_option(p.command, word.substr(0, equals));
            // Skipping here without touching i matters: a flag takes no value, so the next word
            // must be read on its own.
            if (!o || o->get_expected_max() == 0) continue;  // a flag, or unknown
            std::optional<std::string> value;
            // "--world=w.json" carries its value, "--world w.json" consumes the next word through
            // ++i, and a final "--world" sets value_of, since the word being completed is then the
            // value.
            if (equals != std::string::npos)
                value = word.substr(equals + 1);
            else if (i + 1 < typed.size())
                value = typed[++i];
            else
                p.value_of = o;  // its value is the word being completed
            if (value && o->check_lname("world")) p.world = *value;
            continue;
        }
        const CLI::App *below = nullptr;
        // Commands are looked for only until the first argument. After "get brightness", a later
        // word that happens to equal a command's name stays an argument.
        if (p.arguments.empty())
            for (const CLI::App *sub : commands_of(p.command))
                if (sub->get_name() == word) below = sub;
        if (below) {
            p.command = below;
            continue;
        }
        p.arguments.push_back(word);
    }
    return p;
}

// Empty when the table has no entry for the code or the entry names no values.
std::vector<std::string> value_names(uint8_t code) {
    std::vector<std::string> names;
    if (auto *entry = mccs::find(code); entry && entry->values)
        for (std::size_t i = 0; i < entry->value_count; ++i) names.push_back(normalise_name(entry->values[i].name));
    return names;
}

// The names VALUE takes after the FEATURE or CODE before it.
std::vector<std::string> values_after(const Place &p) {
    auto given = positionals(p.command);
    if (p.arguments.empty() || given.empty()) return {};
    // The name of the command's first positional decides how the first argument is read: as a
    // feature name, or as a VCP code.
    const std::string before = given.front()->get_name(true, false);
    try {
        if (before == "FEATURE") {
            const Feature &f = find_feature(p.arguments.front());
            // A feature without a set has no VALUE to offer, even if its code has named values.
            return f.set ? value_names(f.mccs_code) : std::vector<std::string>();
        }
        if (before == "CODE") return value_names(parse_vcp_code(p.arguments.front(), "CODE"));
    } catch (const Error &) {  // no such feature or code: nothing to offer
    }
    return {};
}

std::vector<std::string> displays(const Place &p) {
    const Command *top = nullptr;
    // Climbs to the command directly below the root. For "vcp get" top is first looked up for get,
    // then overwritten by vcp's entry, whose flags cover the commands under it. The root has no
    // parent and ends the loop, so top stays null when no command has been typed.
    for (const CLI::App *at = p.command; at && at->get_parent(); at = at->get_parent())
        top = find_command(at->get_name());
#ifndef _WIN32
    host::choose_host_layer(p.world.has_value());
#endif
    // With --world but no simulated layer, the displays listed would not be those of the named
    // world, so none are offered.
    if (p.world && !host::simulated()) return {};
    host::open(p.world);
    // Kept in a named variable so that it lasts while the displays are read; an unnamed result
    // would be destroyed at the end of this statement.
    auto discovery = host::hold_discovery();
    std::vector<std::string> names;
    // Device names and all: the identity selectors hold spaces and colons,
    // which the shells split words at.
    for (auto &d : host::displays()) names.push_back(device_key_form(d.device));
    // Before any command is typed, as in "vcpctl -d", the flags are not yet known and "all" is
    // offered too.
    if (!top || (top->flags & each_monitor)) names.push_back("all");
    return names;
}

enum class Kind { words, files };

// The order of the tests matters: an option waiting for its value comes first, so that a value
// starting with "-" is not taken for an option name. Then come option names, subcommands and
// finally the next positional.
Kind candidates(const Place &p, const std::string &current, std::vector<std::string> &out) {
    // One table serves both an option's type name and a positional's name, so both must use these
    // words. A name not listed gives 0, which offers nothing.
    auto kind_of = [](const std::string &name) {
        if (name == "FILE") return 1;
        if (name == "SELECTOR") return 2;
        if (name == "FEATURE") return 3;
        if (name == "SUPPORT") return 4;
        if (name == "VALUE") return 5;
        return 0;
    };
    int kind = 0;
    if (p.value_of) {
        kind = kind_of(p.value_of->get_type_name());
    } else if (is_option(current) || current == "-") {
        for (const CLI::App *at = p.command; at; at = at->get_parent())
            for (const CLI::Option *o : at->get_options([](const CLI::Option *o) { return o->nonpositional(); })) {
                for (auto &n : o->get_lnames()) out.push_back("--" + n);
                for (auto &n : o->get_snames()) out.push_back("-" + n);
            }
        return Kind::words;
    } else if (p.arguments.empty() && !commands_of(p.command).empty()) {
        for (const CLI::App *sub : commands_of(p.command)) out.push_back(sub->get_name());
        return Kind::words;
    } else {
        auto given = positionals(p.command);
        // The number of arguments given is the index of the next positional: after "set
        // brightness" it is 1, the second one. Beyond the last positional kind stays 0.
        if (p.arguments.size() < given.size()) kind = kind_of(given[p.arguments.size()]->get_name(true, false));
        // A FILE positional (load's) asks for a file name as an option's does.
    }
    switch (kind) {
        case 1:
            return Kind::files;
        case 2:
            out = displays(p);
            break;
        case 3:
            for (auto &f : features()) {
                out.push_back(f.name);
                for (auto *alias : f.aliases) out.push_back(alias);
            }
            break;
        case 4:
            for (auto &q : support_queries()) out.push_back(q.name);
            break;
        case 5:
            out = values_after(p);
            break;
    }
    return Kind::words;
}

}  // namespace

int complete(const std::vector<std::string> &words) {
    try {
        CommandLine line(Wanted{true, nullptr});
        // The last word is still being typed and is kept out of the walk. The empty case is tested
        // because end() - 1 would be invalid there.
        std::vector<std::string> typed(words.begin(), words.empty() ? words.end() : words.end() - 1);
        std::string current = words.empty() ? std::string() : words.back();
        Place place = place_of(line.app, typed);
        // --option=VALUE: the value is completed after the '='.
        std::string prefix;
        // For "--world=ab" the prefix becomes "--world=" and current "ab", and the prefix is put
        // back before each match, since the shell replaces the whole word. When value_of is
        // already set the word is itself a value and is left whole.
        if (!place.value_of && is_option(current) && current.find('=') != std::string::npos) {
            auto equals = current.find('=');
            place.value_of = find_option(place.command, current.substr(0, equals));
            if (place.value_of && place.value_of->get_expected_max() != 0) {
                prefix = current.substr(0, equals + 1);
                current = current.substr(equals + 1);
            } else {
                place.value_of = nullptr;
            }
        }
        std::vector<std::string> found;
        Kind kind = candidates(place, current, found);
        std::string out;
        for (auto &c : found)
            if (c.compare(0, current.size(), current) == 0) out += prefix + c + "\n";
        // Everything is gathered first and written in one go, so an exception before this point
        // leaves the output empty rather than half a list.
        write_out(out + (kind == Kind::files ? ":files\n" : ":words\n"));
        finish_output();
    } catch (...) {  // a shell shows whatever is printed: nothing then
    }
    return 0;
}

}  // namespace vcpctl
