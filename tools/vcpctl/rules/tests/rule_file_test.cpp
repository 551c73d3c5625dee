// The rule file: the documented example as it stands, and careless and
// hostile files, each refused whole with its line and what was expected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "rules/rule_file.h"

namespace {

using namespace vcpctl::rules;

// Cuts the example out of the document that VCPCTL_RULES_DOC names. The marker comes first and the
// search for the toml fence starts from it, so a toml block earlier in the document is passed
// over.
std::string doc_example() {
    std::ifstream in(VCPCTL_RULES_DOC);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    auto start = text.find("<!-- rules-example -->");
    // The 8 is the length of the opening fence with its newline (3 + 4 + 1), so the text begins at
    // the first line of TOML and line numbers in a failure count from there.
    start = text.find("```toml\n", start) + 8;
    auto end = text.find("```", start);
    return text.substr(start, end - start);
}

TEST(RuleFile, TheDocumentedExampleReadsAsItSays) {
    Reading r = parse_rules(doc_example(), "rules.toml");
    // An ASSERT, since the next line dereferences r.rules; on refusal the test stops here and
    // prints the problems.
    ASSERT_TRUE(r.rules) << describe(r, "rules.toml");
    const RuleSet &s = *r.rules;
    EXPECT_DOUBLE_EQ(s.place.latitude, 48.14);
    ASSERT_EQ(s.monitors.size(), 2u);
    EXPECT_EQ(s.monitors[0].select, "DEL:U2720Q:");
    ASSERT_EQ(s.monitors[0].calibration.size(), 1u);
    EXPECT_EQ(s.monitors[0].calibration[0].min, 5);
    EXPECT_EQ(s.monitors[0].calibration[0].max, 90);
    ASSERT_EQ(s.groups.size(), 1u);
    EXPECT_EQ(s.groups[0].members, (std::vector<std::string>{"left", "right"}));
    ASSERT_EQ(s.schedule.size(), 3u);
    EXPECT_EQ(s.schedule[0].at.kind, StepTime::Kind::sunrise);
    // Offsets are signed seconds from the event: 1800 is half an hour after sunrise, and the -1800
    // of the next step half an hour before sunset.
    EXPECT_EQ(s.schedule[0].at.offset_seconds, 1800);
    EXPECT_EQ(s.schedule[0].transition, Millis(20 * 60 * 1000));
    EXPECT_EQ(s.schedule[1].at.kind, StepTime::Kind::sunset);
    EXPECT_EQ(s.schedule[1].at.offset_seconds, -1800);
    EXPECT_EQ(s.schedule[2].at.seconds_of_day, 22 * 3600 + 30 * 60);
    EXPECT_TRUE(s.schedule[2].monitors.all);
    // color_preset "5000 K" by its name.
    bool preset = false;
    // The name has to arrive as the raw value 4 of code 0x14, with level unset. Gathering with |=
    // finds it wherever it stands among the step's settings.
    for (auto &set : s.schedule[1].settings) preset |= set.code == 0x14 && set.value == 4 && !set.level;
    EXPECT_TRUE(preset);
    ASSERT_EQ(s.apps.size(), 2u);
    EXPECT_EQ(s.apps[0].match.size(), 3u);
    EXPECT_EQ(s.apps[1].settings.back().code, 0x87);
    EXPECT_FALSE(s.apps[1].settings.back().level);
    ASSERT_EQ(s.light.curves.size(), 1u);
    EXPECT_EQ(s.light.curves[0].points.size(), 4u);
    EXPECT_EQ(s.light.writes_per_hour, 12u);
    EXPECT_TRUE(s.panel.present);
    EXPECT_EQ(s.panel.monitors.names, (std::vector<std::string>{"desk"}));
    EXPECT_TRUE(r.notes.empty());
}

// One file that must be refused. The line counts from 1 and belongs to the first problem in the
// order of reporting, which need not be the lowest line.
struct Refused {
    const char *what;
    std::string text;
    int line;             // of the first problem
    const char *message;  // a part of it
};

// One comment line of 1,048,563 bytes with its newline, 13 short of 1 MiB. The refusal expected
// for it names a limit of 4096.
std::string long_line() { return "# " + std::string((1 << 20) - 16, 'x') + "\n"; }
std::string deep_nesting() {
    std::string s = "x = ";
    for (int i = 0; i < 10000; ++i) s += "[\n";
    return s;
}
std::string deep_tables() {
    std::string s = "[a";
    for (int i = 0; i < 12; ++i) s += ".b";
    return s + "]\nc = 1\n";
}

const std::vector<Refused> kRefused = {
    {"a typo of a key", "[[schedule]]\nat = \"07:00\"\nbrigtness = 40\n", 3, "did you mean 'brightness'"},
    {"an unknown part", "[lihgt]\n", 1, "did you mean 'light'"},
    {"latitude 95", "[place]\nlatitude = 95\nlongitude = 10\n", 2, "expected a number from -90 to 90"},
    {"a time that does not exist", "[[schedule]]\nat = \"25:00\"\nbrightness = 10\n", 2, "expected HH:MM from 00:00"},
    {"minute 60", "[[schedule]]\nat = \"12:60\"\nbrightness = 10\n", 2, "no time of day"},
    {"no such sun event", "[place]\nlatitude = 1\nlongitude = 1\n[[schedule]]\nat = \"sunrize\"\nbrightness = 1\n", 5,
     "no step time"},
    {"an offset that is no duration", "[place]\nlatitude = 1\nlongitude = 1\n[[schedule]]\nat = \"sunset - soon\"\nbrightness = 1\n",
     5, "offset"},
    {"a sun event without a place", "[[schedule]]\nat = \"sunset\"\nbrightness = 1\n", 1, "expected [place]"},
    {"a level over 100", "[[schedule]]\nat = \"07:00\"\nbrightness = 140\n", 3, "from 0 to 100"},
    {"a level as text", "[[app]]\nmatch = \"x\"\ncontrast = \"high\"\n", 3, "expected a whole number"},
    {"no such input", "[[app]]\nmatch = \"x\"\ninput = \"hdmi-9\"\n", 3, "hdmi-1"},
    {"a bad code", "[[app]]\nmatch = \"x\"\nvcp = { 0x100 = 1 }\n", 3, "0x00 to 0xFF"},
    {"a code set twice", "[[app]]\nmatch = \"x\"\nbrightness = 1\nvcp = { 0x10 = 5 }\n", 4, "again"},
    {"a step that sets nothing", "[[schedule]]\nat = \"07:00\"\n", 1, "sets nothing"},
    {"an app rule without match", "[[app]]\nbrightness = 3\n", 1, "needs match"},
    {"a path as a match", "[[app]]\nmatch = \"/usr/bin/x\"\nbrightness = 3\n", 2, "no '/'"},
    {"a non-monotone curve", "[light]\n[[light.curve]]\npoints = [[0, 10], [100, 50], [200, 30]]\n", 3, "not monotone"},
    {"light that does not rise", "[light]\n[[light.curve]]\npoints = [[0, 10], [0, 50]]\n", 3, "must rise"},
    {"a curve of one point", "[light]\n[[light.curve]]\npoints = [[0, 10]]\n", 3, "expected 2 to"},
    {"light without a curve", "[light]\nsmoothing = \"30s\"\n", 1, "no curve"},
    {"a group naming an absent monitor", "[monitors.left]\nselect = \"DP-1\"\n[groups]\ndesk = [\"left\", \"rigth\"]\n", 4,
     "which no [monitors.rigth] defines"},
    {"a monitor in two groups",
     "[monitors.a]\nselect = \"x\"\n[monitors.b]\nselect = \"y\"\n[groups]\none = [\"a\", \"b\"]\ntwo = [\"a\"]\n", 7,
     "in groups"},
    {"a monitor without select", "[monitors.left]\nbrightness = { min = 1, max = 9 }\n", 1, "needs select"},
    {"a calibration upside down", "[monitors.left]\nselect = \"x\"\nbrightness = { min = 50, max = 10 }\n", 3, "not below"},
    {"a bad selector", "[monitors.left]\nselect = \"bus:x\"\n", 2, "select"},
    {"a typo of a monitor's name", "[monitors.left]\nselect = \"x\"\n[[schedule]]\nat = \"07:00\"\nmonitors = [\"lefft\"]\nbrightness = 1\n",
     5, "did you mean 'left'"},
    {"two rules of one name", "[[app]]\nname = \"a\"\nmatch = \"x\"\nbrightness = 1\n[[app]]\nname = \"a\"\nmatch = \"y\"\nbrightness = 2\n",
     5, "a second rule named"},
    {"a duration with no unit", "[[app]]\nmatch = \"x\"\nbrightness = 1\ntransition = 5\n", 4, "expected a duration"},
    {"a transition too long", "[[app]]\nmatch = \"x\"\nbrightness = 1\ntransition = \"2h\"\n", 4, "longer than 10 min"},
    {"a key given twice", "[limits]\nsettle = \"1s\"\nsettle = \"2s\"\n", 3, "not TOML"},
    {"a table given twice", "[place]\nlatitude = 1\n[place]\nlongitude = 2\n", 3, "not TOML"},
    {"not TOML at all", "this is not toml\n", 1, "not TOML"},
    {"a line of a megabyte", long_line(), 1, "expected at most 4096"},
    {"arrays nested without end", deep_nesting(), 17, "nested value depth"},
    {"tables nested too deep", deep_tables(), 1, "nested deeper than"},
    {"a sensor unit not known", "[light]\nunit = \"candela\"\n[[light.curve]]\npoints = [[0, 1], [1, 2]]\n", 2, "lux"},
    {"a letter beyond ASCII outside a string", "# caf\u00e9\n[[app]]\nmatch = \"caf\u00e9\"\nbr\u00efghtness = 3\n", 4,
     "beyond ASCII"},
    {"a letter beyond ASCII after a joined string", "a = \"\"\"x\\\ny\"\"\"\nb\u00e9 = 1\n", 3, "beyond ASCII"},
    {"a table header no key can begin", "[!]\n", 1, "not TOML"},
    {"an array of tables no key can begin", "[[=]]\n", 1, "not TOML"},
    {"a header that begins beyond ASCII", "[\u00a7]\n", 1, "beyond ASCII"},
    {"an array that ends as a table", "a = [}\n", 1, "not TOML"},
    {"a panel device that is a path", "[panel]\ndevice = \"../../etc\"\n", 2, "/sys/class/backlight"},
};

// Refused whole means that r.rules stays empty even when only one line is wrong; no partial set of
// rules is handed back.
TEST(RuleFile, CarelessAndHostileFilesAreRefusedWholeWithTheirLine) {
    for (auto &c : kRefused) {
        SCOPED_TRACE(c.what);
        Reading r = parse_rules(c.text, "rules.toml");
        EXPECT_FALSE(r.rules);
        // Must stop the case here when it fails, as problems[0] is read next.
        ASSERT_FALSE(r.problems.empty());
        EXPECT_EQ(r.problems[0].line, c.line) << describe(r, "rules.toml");
        // The message is looked for in the whole description, so only the line is tied to the
        // first problem.
        EXPECT_NE(describe(r, "rules.toml").find(c.message), std::string::npos) << describe(r, "rules.toml");
    }
}

// Reading goes on after a problem, across tables as well as within one.
TEST(RuleFile, EveryProblemIsToldNotOnlyTheFirst) {
    Reading r = parse_rules("[place]\nlatitude = 95\nlongitude = 200\n[[schedule]]\nat = \"24:00\"\nbrightnes = 1\n",
                            "rules.toml");
    ASSERT_FALSE(r.rules);
    std::vector<int> lines;
    for (auto &p : r.problems) lines.push_back(p.line);
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 5, 6, 4})) << describe(r, "rules.toml");
    // And the flood of a generated file is bounded.
    std::string many;
    for (int i = 0; i < 200; ++i) many += "k" + std::to_string(i) + " = 1\n";
    // Each of the 200 unknown keys is a problem of its own. The first kProblemsTold are kept and
    // the rest only counted: 150 in more_problems leaves 50 told.
    Reading flood = parse_rules(many, "rules.toml");
    EXPECT_EQ(flood.problems.size(), kProblemsTold);
    EXPECT_EQ(flood.more_problems, 150u);
}

// A form of step time and what it must become. Which fields count depends on kind: seconds for a
// clock time, elevation for a sun event other than noon, offset for all of them.
struct Accepted {
    const char *text;
    StepTime::Kind kind;
    int64_t offset;
    double elevation;
    int seconds;
};

// Worked values: 7:05:09 is 7 * 3600 + 5 * 60 + 9 = 25509 seconds of the day, and 1h15m before
// sunset is -(3600 + 900) = -4500. The cases also hold that an hour may have one digit, that a
// capital letter is accepted and that the spaces around the sign are optional.
TEST(RuleFile, StepTimesInEachForm) {
    const std::vector<Accepted> cases = {
        {"07:30", StepTime::Kind::clock, 0, 0, 7 * 3600 + 1800},
        {"7:05:09", StepTime::Kind::clock, 0, 0, 7 * 3600 + 309},
        {"23:59", StepTime::Kind::clock, 0, 0, 86340},
        {"Sunset - 1h15m", StepTime::Kind::sunset, -4500, -0.833, 0},
        {"sunrise+30m", StepTime::Kind::sunrise, 1800, -0.833, 0},
        {"noon", StepTime::Kind::noon, 0, 0, 0},
        {"dusk + 10m", StepTime::Kind::elevation_setting, 600, -6, 0},
        {"elevation -3 rising", StepTime::Kind::elevation_rising, 0, -3, 0},
        {"elevation 10 setting - 5m", StepTime::Kind::elevation_setting, -300, 10, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The place is there because a sun event without one is refused, and the brightness
        // because a step that sets nothing is.
        std::string file = std::string("[place]\nlatitude = 10\nlongitude = 10\n[[schedule]]\nat = \"") + c.text +
                           "\"\nbrightness = 1\n";
        Reading r = parse_rules(file, "rules.toml");
        ASSERT_TRUE(r.rules) << describe(r, "rules.toml");
        auto &t = r.rules->schedule[0].at;
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.offset_seconds, c.offset);
        if (c.kind == StepTime::Kind::clock) {
            EXPECT_EQ(t.seconds_of_day, c.seconds);
        } else if (c.kind != StepTime::Kind::noon) {
            EXPECT_DOUBLE_EQ(t.elevation, c.elevation);
        }
    }
    // TOML's own time of day.
    Reading native = parse_rules("[[schedule]]\nat = 06:45:00\nbrightness = 1\n", "rules.toml");
    // The time is written without quotes, so it reaches the rules as a TOML time and not as a
    // string, yet must give the same seconds of the day as text would.
    ASSERT_TRUE(native.rules);
    EXPECT_EQ(native.rules->schedule[0].at.seconds_of_day, 6 * 3600 + 45 * 60);
}

// At latitude 80 the sun climbs at most to about 90 - 80 + 23.4 = 33.4 degrees, so 40 is out of
// reach all year. The rules still load, and the note is the only sign of it.
TEST(RuleFile, AStepTheSunNeverMakesHereIsANoteNotAnError) {
    Reading r = parse_rules("[place]\nlatitude = 80\nlongitude = 0\n[[schedule]]\nat = \"elevation 40 rising\"\n"
                            "brightness = 1\n",
                            "rules.toml");
    ASSERT_TRUE(r.rules);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].message.find("never"), std::string::npos);
}

// The counterpart of the refusals of letters beyond ASCII: the same letters pass in a comment, in
// a literal string and in a basic one, and come out unchanged.
TEST(RuleFile, TextBeyondAsciiInStringsAndCommentsIsFine) {
    Reading r = parse_rules("# \u00fcber\n[[app]]\nname = \"cafes\"\nmatch = ['''\u00e9diteur''', \"t\u00e9l\u00e9\"]  # ok\n"
                            "brightness = 3\n",
                            "rules.toml");
    ASSERT_TRUE(r.rules) << describe(r, "rules.toml");
    EXPECT_EQ(r.rules->apps[0].match[1], "t\u00e9l\u00e9");
    // After a line-ending backslash the reader skips white space within the
    // string, and looks at the letter beyond ASCII that ends it.
    for (const char *name : {"\u00e9diteur", "\u00a7 2", "\u032a", "\u3001x", "\ufb30"}) {
        SCOPED_TRACE(name);
        // The newline and the two spaces after the backslash must vanish, while the space inside a
        // name stays. In UTF-8, U+00A7 shares its first byte with the no-break space, and U+3001
        // its first two with the ideographic space, so a look at the leading bytes alone could
        // take a letter for white space.
        Reading joined = parse_rules(std::string("[[app]]\nmatch = \"\"\"\\\n  ") + name + "\"\"\"\nbrightness = 3\n",
                                     "rules.toml");
        ASSERT_TRUE(joined.rules) << describe(joined, "rules.toml");
        EXPECT_EQ(joined.rules->apps[0].match[0], name);
    }
}

TEST(RuleFile, OnlyARegularFileWithinTheBoundIsRead) {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/vcpctl-rules-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string big = std::string(folder) + "/big.toml";
    // One byte over the bound. The stream is a temporary, closed at the end of the statement, so
    // the whole file is on disk before read_rules opens it.
    std::ofstream(big) << std::string(kLargestRuleFile + 1, '#');
    EXPECT_NE(describe(read_rules(big), big).find("expected at most"), std::string::npos);
    EXPECT_NE(describe(read_rules(folder), folder).find("not a regular file"), std::string::npos);
    EXPECT_NE(describe(read_rules(std::string(folder) + "/none"), "x").find("cannot be read"), std::string::npos);
    std::string good = std::string(folder) + "/rules.toml";
    std::ofstream(good) << "[[app]]\nmatch = \"x\"\nbrightness = 1\n";
    EXPECT_TRUE(read_rules(good).rules);
    // rmdir removes only an empty folder, so both files go first; the path ending in none was
    // never created.
    unlink(big.c_str());
    unlink(good.c_str());
    rmdir(folder);
}

}  // namespace
