/*
 * Words the help and the command-line errors. For help, CLI11 calls the formatter that
 * use_house_help installs, which lays out names and descriptions in two columns and ends with the
 * notes and the exit statuses. For errors, parse_error_message finds the command the parser had
 * reached, then rewrites CLI11's complaint from the words left over, the exception's type and its
 * English text. The small helpers between them turn a command into its path, arguments, options
 * and subcommands, which the messages quote and suggest from.
 */
#include "commands/help.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "base/failure.h"
#include "base/text.h"
#include "files/json_reader.h"
#ifndef _WIN32
#include "files/world_loader.h"
#endif

namespace vcpctl {

namespace {

// Overrides CLI11's layout so that descriptions wrap to a given width. The overrides share entry
// for two-column rows and paragraphs for running text.
class HouseFormatter : public CLI::Formatter {
   public:
    // With at least 40 columns and at most a third of them for names, the descriptions keep 27 or
    // more, so the subtraction in entry cannot wrap round. At 60 columns the names get 20; from 90
    // on they get 30.
    explicit HouseFormatter(std::size_t columns) : columns_(std::max<std::size_t>(columns, 40)) {
        // A narrow terminal keeps more of itself for the descriptions.
        column_width(std::min<std::size_t>(30, columns_ / 3));
        label("SUBCOMMAND", "COMMAND");
        label("Subcommands", "Commands");
        label("Positionals", "Arguments");
        label("REQUIRED", "(required)");
    }

    // An argument's name says what it is: "FEATURE (required)", without
    // CLI11's TEXT for a string.
    std::string make_option_opts(const CLI::Option *opt) const override {
        // The text must start with " TEXT" to be trimmed: " TEXT (required)" becomes "
        // (required)". Options with dashes keep the type, as it tells that a value follows.
        std::string opts = CLI::Formatter::make_option_opts(opt);
        const std::string text = " TEXT";
        if (opt->get_positional() && opts.compare(0, text.size(), text) == 0) opts.erase(0, text.size());
        return opts;
    }

    std::string make_option(const CLI::Option *opt, bool is_positional) const override {
        return entry(make_option_name(opt, is_positional) + make_option_opts(opt), make_option_desc(opt));
    }

    // A command is listed as one row; its own options are left to its own help.
    std::string make_subcommand(const CLI::App *sub) const override {
        return entry(sub->get_display_name(true), sub->get_description());
    }

    std::string make_description(const CLI::App *app) const override {
        std::string description = app->get_description();
        return description.empty() ? std::string() : paragraphs(description, "");
    }

    std::string make_footer(const CLI::App *app) const override {
        std::string footer;
        // The newline after each note makes paragraphs wrap it by itself instead of running it
        // into the next.
        for (auto &note : notes_of(*app)) footer += note + "\n";
        return paragraphs(footer + exit_status_line(), "");
    }

   private:
    // "  NAME   description", the description from the column on, wrapped
    // there; a long name has the description on the lines below it.
    std::string entry(const std::string &name, const std::string &description) const {
        const std::size_t column = get_column_width();
        std::string out = "  " + name;
        if (description.empty()) return out + "\n";
        const std::string indent(column, ' ');
        // At least two spaces must part name and description. With a column of 20, a name of 16
        // characters still fits beside its description, and one of 17 sends it to the next line.
        if (out.size() + 2 > column)
            out += "\n" + indent;
        else
            out += std::string(column - out.size(), ' ');
        out += paragraphs(description, indent, columns_ - column);
        return out;
    }

    // Each line of `text` wrapped to `width`, the lines after the first
    // indented.
    std::string paragraphs(const std::string &text, const std::string &indent, std::size_t width = 0) const {
        // A width of 0 stands for the full width less the indent.
        if (!width) width = columns_ - indent.size();
        std::string out;
        std::istringstream lines(text);
        std::string paragraph;
        // Stays false across paragraphs: the very first line goes without indent because entry has
        // already moved to the column.
        bool first = true;
        while (std::getline(lines, paragraph)) {
            for (auto &line : wrap_words(paragraph, width)) {
                out += (first ? "" : indent) + line + "\n";
                first = false;
            }
        }
        return out;
    }

    // The full width, never below 40; the constructor's body already uses it.
    std::size_t columns_;
};

// The most deeply nested command that the parser had entered.
CLI::App *deepest(CLI::App &app) {
    // Without a filter, get_subcommands gives the subcommands that were parsed, so for "vcp set"
    // this steps from the program to vcp, then to set. The program itself comes back when no
    // command was recognised.
    CLI::App *at = &app;
    for (;;) {
        auto parsed = at->get_subcommands();
        if (parsed.empty()) return at;
        at = parsed.front();
    }
}

// "vcp set", the words that name the command.
std::string path_of(const CLI::App *command) {
    // Walks upwards and puts each name in front. The program has no parent and is left out, so its
    // path is empty, which parse_error_message takes as the sign for the program itself.
    std::string path;
    for (const CLI::App *at = command; at && at->get_parent(); at = at->get_parent())
        path = at->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

// What the command takes: "FEATURE [VALUE]", or nothing.
std::string arguments_of(const CLI::App *command) {
    std::string taken;
    for (const CLI::Option *o : command->get_options([](const CLI::Option *o) { return o->get_positional(); })) {
        // The positional name alone, without dashes; brackets mark an argument that may be left
        // out.
        std::string name = o->get_name(true, false);
        taken += (taken.empty() ? "" : " ") + (o->get_required() ? name : "[" + name + "]");
    }
    return taken;
}

bool looks_like_option(const std::string &word) {
    // A lone "-" stands for standard input and "-5" is a number, so neither counts; "-x" and "--x"
    // do.
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// What an option's type name asks for, as the tool's other messages say it.
std::string value_phrase(const std::string &type) {
    if (type == "SELECTOR") return "a device name or selector";
    if (type == "FILE") return "a file name";
    if (type == "N") return "a number";
    if (type == "MODE") return "a display mode's number";
    return type.empty() || type == "TEXT" ? "a value" : "a " + type;
}

// "a, b or c"
std::string listing(const std::vector<std::string> &names, const char *last) {
    std::string out;
    // With "or" and three names, the first gets no separator, the second ", " and the last " or ".
    // A single name stands alone, because the test for the first comes before the test for the
    // last.
    for (std::size_t i = 0; i < names.size(); ++i)
        out +=
            (i ? i + 1 == names.size() ? std::string(" ") + last + " " : std::string(", ") : std::string()) + names[i];
    return out;
}

// Empty when no name is near, so the result can be appended as it is; unexpected also tests it to
// choose another ending.
std::string did_you_mean(const std::string &wanted, const std::vector<std::string> &names) {
    auto near = nearest_names(wanted, names);
    if (near.empty()) return {};
    return " (did you mean " + listing(near, "or") + "?)";
}

// The options a word could have meant on this command: its own and those
// of the commands above it, which it passes on.
std::vector<std::string> option_names(const CLI::App *command) {
    std::vector<std::string> names;
    for (const CLI::App *at = command; at; at = at->get_parent())
        for (const CLI::Option *o : at->get_options([](const CLI::Option *o) { return o->nonpositional(); })) {
            // CLI11 keeps the names without dashes. They are put back so that the names compare
            // with the word as typed and can be quoted as they are.
            for (auto &n : o->get_lnames()) names.push_back("--" + n);
            for (auto &n : o->get_snames()) names.push_back("-" + n);
        }
    return names;
}

std::vector<std::string> command_names(const CLI::App *command) {
    std::vector<std::string> names;
    // An empty group is CLI11's way to hide a subcommand from the help, so such a command is not
    // suggested either.
    for (const CLI::App *sub : command->get_subcommands([](const CLI::App *s) { return !s->get_group().empty(); }))
        names.push_back(sub->get_name());
    return names;
}

// A word that the command line did not expect: an unknown command or
// option, or an argument too many.
std::string unexpected(const std::string &word, CLI::App *command) {
    // The word is judged in order: as an option by its shape, as a command where the command has
    // subcommands and takes no arguments, and otherwise as an argument too many.
    const bool top = !command->get_parent();
    const std::string path = path_of(command);
    if (looks_like_option(word)) {
        // Drops an attached value, so "--wrold=a.json" is compared as "--wrold". Without a "=",
        // find gives npos and the whole word stays.
        std::string name = word.substr(0, word.find('='));
        return "unknown option '" + name + "'" + (top ? "" : " for " + path) +
               did_you_mean(name, option_names(command));
    }
    auto commands = command_names(command);
    if (!commands.empty() && arguments_of(command).empty()) {
        // Words people type for the help.
        auto names = commands;
        if (top) names.insert(names.end(), {"--help", "--version"});
        std::string wanted = word;
        // Looked up in its option form, which is among the names just added; the message still
        // quotes the word as typed.
        if (top && (word == "help" || word == "version")) wanted = "--" + word;
        std::string hint = did_you_mean(wanted, names);
        if (top) return "unknown command '" + word + "'" + hint;
        // With no near name the subcommands are listed in full. The top level goes without that
        // list and relies on the pointer to --help that the caller appends.
        return path + " has no command '" + word + "'" +
               (hint.empty() ? "; its commands: " + listing(commands, "and") : hint);
    }
    std::string takes = arguments_of(command);
    // For get, which takes one argument, a second word x gives "'x' is one argument too many: get
    // takes FEATURE".
    return "'" + word + "' is one argument too many: " + path + " takes " + (takes.empty() ? "none" : takes);
}

std::string files_note() {
    // The limits are put in from their constants, so the help follows when one of them changes.
    std::string note = "Files (--world, --profiles, --script; - for standard input) hold JSON of at most " +
                       std::to_string(kLargestFileMiB) + " MiB, nested at most " + std::to_string(kDeepestNesting) +
                       " levels deep, with no key twice in one object.";
#ifndef _WIN32
    note += " A world holds at most " + std::to_string(kMostPhysicalMonitors) +
            " physical monitors per display, and at most " + std::to_string(kMostWorldEntries) +
            " displays, physical monitors, applications and script steps in all.";
#endif
    return note;
}

}  // namespace

const std::vector<EnvironmentVariable> &environment_variables() {
    // Built on the first call and kept for the life of the program, so the reference stays valid.
    static const std::vector<EnvironmentVariable> variables = {
#ifndef _WIN32
        {"VCPB_PLATFORM=simulated",
         "runs every command on the simulated world (the built-in one, or --world's) instead of this PC's monitors, "
         "as any program on the library does with it"},
        {"VCPB_CAPABILITIES_CACHE=off",
         "keeps no capabilities strings in $XDG_CACHE_HOME/vcpbridge, where they are otherwise remembered by monitor"},
        {"VCPB_DESKTOP_SOURCE=NAME",
         "(sway, kwin, gnome, wlr or x11) makes watch ask that desktop for the window in front instead of the first "
         "that answers"},
        {"VCPB_DEBUG=1",
         "tells on standard error of the first message from sway or D-Bus that the library could not read and "
         "dropped"},
#endif
    };
    return variables;
}

std::vector<std::string> notes_of(const CLI::App &command) {
    // The program gets notes composed here, and its own footer is not used; a command gets its
    // footer, then the limits of files if it has an option for one.
    if (!command.get_parent()) {
        std::vector<std::string> notes = {
#ifdef _WIN32
            "This build drives the real monitors of this PC.",
#else
            "This build drives the real monitors of this PC through DRM and i2c-dev; --world FILE, demo and world use "
            "a simulated world instead (a built-in one with two displays, or the one given with --world), and so "
            "does every command with VCPB_PLATFORM=simulated.",
#endif
            files_note()};
        std::string environment;
        for (auto &v : environment_variables())
            environment += (environment.empty() ? "Environment: " : "; ") + std::string(v.setting) + " " + v.meaning;
        // On Windows the table is empty, and no "Environment" paragraph appears.
        if (!environment.empty()) notes.push_back(environment + ".");
        return notes;
    }
    std::vector<std::string> notes;
    if (!command.get_footer().empty()) notes.push_back(command.get_footer());
    // The type name must be exactly FILE; an option with another type name does not bring in the
    // note.
    auto files = command.get_options([](const CLI::Option *o) { return o->get_type_name() == "FILE"; });
    if (!files.empty()) notes.push_back(files_note());
    return notes;
}

std::string exit_status_line() {
    std::string line = "Exit status:";
    // Comparing addresses finds the first entry, which follows the colon after a space; the others
    // follow "; ".
    for (auto &m : kExitMeanings)
        line += std::string(&m == kExitMeanings ? " " : "; ") + std::to_string(static_cast<int>(m.status)) + " " +
                m.meaning;
    return line + ". " + kEveryMonitorsExit;
}

void use_house_help(CLI::App &app, std::size_t columns) {
    // CLI11 copies the formatter and the help flag into a subcommand when it is created, so this
    // must run before the commands are added; one added earlier keeps what it had.
    app.formatter(std::make_shared<HouseFormatter>(columns));
    app.set_help_flag("-h,--help", "print this help and exit");
}

// The tests run from the most telling cause to the least, and each return ends with the same
// pointer to --help. Much of the detail is in CLI11's message text alone, so a change of its
// wording makes a test fail and the message fall through to the end unchanged.
std::string parse_error_message(const CLI::ParseError &e, CLI::App &app) {
    CLI::App *command = deepest(app);
    const std::string path = path_of(command);
    const std::string help = "\nRun 'vcpctl" + (path.empty() ? "" : " " + path) + " --help' for what " +
                             (path.empty() ? "vcpctl" : path) + " takes.";
    const std::string what = e.what();
    // An unknown option first: CLI11 may complain of a missing argument
    // that the misspelt option was meant to precede.
    auto words = app.remaining(true);
    // Words left over at any depth are searched, but the suggestions come from the deepest command
    // reached.
    for (auto &word : words)
        if (looks_like_option(word)) return unexpected(word, command) + help;
    if (dynamic_cast<const CLI::ExtrasError *>(&e) && !words.empty()) return unexpected(words.front(), command) + help;
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e)) {
        // "--display: 1 required SELECTOR missing"
        auto colon = what.find(": ");
        auto required = what.find(" required ");
        auto missing = what.rfind(" missing");
        if (colon != std::string::npos && required != std::string::npos && missing != std::string::npos &&
            required < missing) {
            // 10 is the length of " required ". In the example above it is found at 12 and "
            // missing" at 30, so the type starts at 22 and has 30 - 12 - 10 = 8 characters,
            // "SELECTOR".
            std::string type = what.substr(required + 10, missing - required - 10);
            return what.substr(0, colon) + " needs " + value_phrase(type) + help;
        }
    }
    if (dynamic_cast<const CLI::RequiredError *>(&e)) {
        // Searched from the end, so that the name is everything before the closing words.
        auto end = what.rfind(" is required");
        if (end != std::string::npos) {
            std::string name = what.substr(0, end);
            const CLI::Option *o = command->get_option_no_throw(name);
            if (o && o->nonpositional())
                return (path.empty() ? "vcpctl" : path) + " needs " + name + " " + o->get_type_name() + help;
            // A name with a space that is no option, such as CLI11's "A subcommand", would read
            // badly here and keeps the parser's own sentence.
            if (o || name.find(' ') == std::string::npos) return path + " needs a " + name + help;
        }
    }
    if (dynamic_cast<const CLI::ConversionError *>(&e)) {
        auto colon = what.find(": too many inputs for a flag");
        if (colon != std::string::npos) return what.substr(0, colon) + " takes no value" + help;
    }
    return what + help;
}

}  // namespace vcpctl
