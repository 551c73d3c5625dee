/*
 * Turns the text of a TOML rule file into a RuleSet, or into a list of problems with their
 * positions; the set is handed out only when no problem was recorded. File size and line length
 * are bounded before the TOML parser runs, and nesting before any section is read. One Checker
 * carries the state of a reading: its section methods check a node, record what is wrong and
 * mostly go on, so that one pass tells many faults. Monitors and groups must be read before the
 * sections that target them, and the sun check comes last because it needs both the place and the
 * schedule.
 */
#include "rules/rule_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "base/failure.h"
#include "base/text.h"
#include "commands/selector.h"
#include "rules/features.h"
#include "rules/sun.h"

namespace vcpctl::rules {

namespace {

// toml++ counts lines and columns from 1. Zero is left free to mean "no position", which
// describe() leaves out of the message.
int line_of(const toml::node &n) { return static_cast<int>(n.source().begin.line); }
int column_of(const toml::node &n) { return static_cast<int>(n.source().begin.column); }

std::string in_quotes(std::string_view s) {
    std::string out = "'";
    for (char c : s.substr(0, 80)) out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    return out + (s.size() > 80 ? "...'" : "'");
}

// Worded to follow "NAME is " in a message, as in "brightness is a string; expected ...".
std::string type_of(const toml::node &n) {
    switch (n.type()) {
        case toml::node_type::table: return "a table";
        case toml::node_type::array: return "an array";
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a number with a fraction";
        case toml::node_type::boolean: return "true or false";
        case toml::node_type::date: return "a date";
        case toml::node_type::time: return "a time";
        case toml::node_type::date_time: return "a date and time";
        default: return "nothing";
    }
}

// "1h30m", "90s", "500ms": whole numbers with units, largest first or in
// any order, added up.
std::optional<Millis> parse_duration(std::string_view text) {
    // One pass of the outer loop reads a number and its unit. "1h30m" adds 1 * 3,600,000 and then
    // 30 * 60,000, which makes 5,400,000 ms.
    std::size_t i = 0;
    int64_t total = 0;
    bool any = false;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // A sign or a decimal point ends here too, so "-5s" and "1.5h" are no durations and a
        // result cannot be negative.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        int64_t n = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            n = n * 10 + (text[i++] - '0');
            // Checked after every digit, so a long run of digits cannot overflow n. At 10,000,000
            // hours the product below is 3.6e13, well inside 64 bits.
            if (n > 10'000'000) return std::nullopt;
        }
        std::size_t u = i;
        while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
        // The unit must touch its number. "90" and "90 s" both leave it empty here and are
        // refused, while a space between parts, as in "1h 30m", is skipped above.
        std::string_view unit = text.substr(u, i - u);
        int64_t scale;
        if (unit == "ms")
            scale = 1;
        else if (unit == "s")
            scale = 1000;
        else if (unit == "m" || unit == "min")
            scale = 60'000;
        else if (unit == "h")
            scale = 3'600'000;
        else
            return std::nullopt;
        total += n * scale;
        // The cap of 48 hours is tested after each part, so the sum cannot overflow however many
        // parts follow. Callers set tighter bounds of their own.
        if (total > int64_t(48) * 3'600'000) return std::nullopt;
        any = true;
    }
    // Empty or blank text holds no part and is refused, whereas "0s" is a valid duration of zero.
    if (!any) return std::nullopt;
    return Millis(total);
}

// Trims at both ends; text of nothing but white space gives an empty string.
std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

// "HH:MM" or "HH:MM:SS"; false for anything else, 24:00 and 12:60 included.
bool parse_clock(std::string_view s, int *seconds) {
    int h = 0, m = 0, sec = 0;
    // Reads two digits at a position and checks the length first, so callers may pass a position
    // past the end and get false.
    auto two = [&](std::size_t at, int *out) {
        if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
            !std::isdigit(static_cast<unsigned char>(s[at + 1])))
            return false;
        *out = (s[at] - '0') * 10 + (s[at + 1] - '0');
        return true;
    };
    // One digit for the hour is taken too: "7:30".
    std::size_t colon = s.find(':');
    // With no colon, find() gives npos, which is neither 1 nor 2, so the text is refused in the
    // branch below.
    if (colon == 1 && !s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))) {
        h = s[0] - '0';
    } else if (colon != 2 || !two(0, &h)) {
        return false;
    }
    if (!two(colon + 1, &m)) return false;
    // end is the position just after the minutes. What follows must be exactly ":SS": "07:30:5"
    // and "07:30:15x" both fail, the first in two() and the second by its length.
    std::size_t end = colon + 3;
    if (end < s.size()) {
        if (s[end] != ':' || !two(end + 1, &sec) || end + 3 != s.size()) return false;
    }
    // Ranges are tested before *seconds is written, so it keeps its old value whenever the result
    // is false. "7:30" gives 7 * 3600 + 30 * 60 = 27000.
    if (h > 23 || m > 59 || sec > 59) return false;
    *seconds = h * 3600 + m * 60 + sec;
    return true;
}

// Shared by the messages for a missing, an empty and an unknown time, so that they list the same
// forms.
const char *kStepTimeForms =
    "a time of day (\"07:30\") or a sun event: sunrise, sunset, noon, dawn, dusk, or \"elevation DEGREES rising\" / "
    "\"elevation DEGREES setting\", each with an optional offset such as \"sunset - 30m\"";

// The step's time; a message for people when it is none.
std::optional<StepTime> parse_step_time(const std::string &text, std::string *why) {
    // Works on lower-case words in three steps: part the event from its offset, read the offset,
    // then read the event. The text is kept as the person wrote it, because later messages quote
    // it.
    StepTime t;
    t.text = text;
    std::string s;
    for (char c : trim(text)) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> words;
    std::istringstream split(s);
    for (std::string w; split >> w;) words.push_back(w);
    if (words.empty()) {
        *why = "it is empty; expected " + std::string(kStepTimeForms);
        return std::nullopt;
    }
    // The event's own words; an offset may stick to the last ("sunset-30m").
    std::size_t own = words[0] == "elevation" ? 3 : 1;
    // "elevation 5" has two words where three are its own, so nothing is split and the missing
    // direction is told further down.
    if (words.size() >= own) {
        std::string last = words[own - 1];
        // The search starts at 1, so the word left before the sign is never empty and event[0]
        // below can be read. Only the event's last own word is searched: in "elevation -6 rising"
        // the minus belongs to the number and stays there.
        std::size_t sign = last.find_first_of("+-", 1);
        if (sign != std::string::npos) {
            words[own - 1] = last.substr(0, sign);
            // The cut-off part becomes a word of its own: "sunset-30m" turns into "sunset" and
            // "-30m", the same as if a space had been written.
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(own), last.substr(sign));
        }
    }
    // Joined without spaces, so "- 1h 15m" becomes "-1h15m". This also makes "sunset - 30 m"
    // valid, though parse_duration would refuse "30 m" by itself.
    std::string offset;
    for (std::size_t i = own; i < words.size(); ++i) offset += words[i];
    if (!offset.empty()) {
        // The count taken out at once: GCC's -Os cannot see that an empty
        // optional is never read, and warns.
        long long ms = -1;
        // ms stays at -1 when the sign is missing or the rest is no duration, and the one test
        // below refuses that together with an offset that is too long.
        if (offset[0] == '+' || offset[0] == '-')
            if (auto d = parse_duration(offset.substr(1))) ms = d->count();
        if (ms < 0 || ms > Millis(std::chrono::hours(12)).count()) {
            *why = "the offset " + in_quotes(offset) + " is no + or - and a duration of at most 12 hours (such as "
                   "\"sunset - 30m\" or \"sunrise + 1h15m\")";
            return std::nullopt;
        }
        // The sign is applied to the count and then milliseconds become whole seconds: "- 30m"
        // gives -1 * 1,800,000 / 1000 = -1800. An offset under a second comes to 0.
        t.offset_seconds = (offset[0] == '-' ? -1 : 1) * ms / 1000;
    }
    // This reference is taken after the insert above, which may move the vector's elements.
    const std::string &event = words[0];
    int seconds = 0;
    // A leading digit settles that a clock time was meant, so "25:00" gets the message about HH:MM
    // and not the list of all forms. An offset is kept beside it: "07:30 + 10m" gives 27000 and
    // 600 seconds.
    if (std::isdigit(static_cast<unsigned char>(event[0]))) {
        if (!parse_clock(event, &seconds)) {
            *why = in_quotes(event) + " is no time of day: expected HH:MM from 00:00 to 23:59 (or HH:MM:SS)";
            return std::nullopt;
        }
        t.kind = StepTime::Kind::clock;
        t.seconds_of_day = seconds;
    } else if (event == "sunrise") {
        t.kind = StepTime::Kind::sunrise;
        // The elevation is stored for sunrise and sunset as well, since check_sun() looks for a
        // crossing of that height whatever the event is called.
        t.elevation = sun::kHorizon;
    } else if (event == "sunset") {
        t.kind = StepTime::Kind::sunset;
        t.elevation = sun::kHorizon;
    } else if (event == "noon") {
        t.kind = StepTime::Kind::noon;
    } else if (event == "dawn") {
        // Dawn and dusk have no kind of their own: they are a rising and a setting pass through
        // civil twilight, handled from here on like a written elevation.
        t.kind = StepTime::Kind::elevation_rising;
        t.elevation = sun::kCivilTwilight;
    } else if (event == "dusk") {
        t.kind = StepTime::Kind::elevation_setting;
        t.elevation = sun::kCivilTwilight;
    } else if (event == "elevation") {
        // A missing word becomes an empty string, so the checks below can name what is wrong
        // without reading past the list.
        std::string number = words.size() > 1 ? words[1] : "";
        std::string direction = words.size() > 2 ? words[2] : "";
        char *end = nullptr;
        // strtod sets errno on overflow but does not clear it on success, so an old value would
        // make a good number look bad.
        errno = 0;
        double degrees = std::strtod(number.c_str(), &end);
        // *end refuses trailing text such as "6deg", and isfinite refuses "inf" and "nan", which
        // strtod accepts. Both -90 and 90 are allowed.
        if (number.empty() || *end || errno || !std::isfinite(degrees) || degrees < -90 || degrees > 90) {
            *why = "the elevation " + in_quotes(number) + " is no number of degrees from -90 to 90";
            return std::nullopt;
        }
        if (direction != "rising" && direction != "setting") {
            *why = "an elevation is followed by rising or setting: \"elevation " + number + " rising\"";
            return std::nullopt;
        }
        t.kind = direction == "rising" ? StepTime::Kind::elevation_rising : StepTime::Kind::elevation_setting;
        t.elevation = degrees;
    } else {
        *why = in_quotes(text) + " is no step time: expected " + kStepTimeForms;
        return std::nullopt;
    }
    return t;
}

// The state of one reading, used for one file. The methods below write into rules as they go, even
// from a section with faults; that does no harm because parse_rules() drops rules when out holds a
// problem. Pointers and references to nodes borrow from the parsed table, which must outlive the
// Checker's work.
struct Checker {
    std::string file;
    Reading out;
    RuleSet rules;
    std::set<std::string> rule_names;

    void problem(int line, int column, const std::string &message) {
        // Past the limit problems are counted and no longer stored, so a badly broken file gives a
        // readable report. The stored list is not empty by then, so the file still counts as
        // refused.
        if (out.problems.size() >= kProblemsTold) {
            ++out.more_problems;
            return;
        }
        out.problems.push_back({line, column, message});
    }
    void problem(const toml::node &n, const std::string &message) { problem(line_of(n), column_of(n), message); }

    // A key not in `allowed`, with the nearest allowed one when it looks
    // like a typo of it.
    void unknown_key(const toml::key &k, const std::string &where, const std::vector<std::string> &allowed) {
        // The suggestion comes only from the keys allowed at this place, so a key that belongs to
        // another section is not offered.
        std::string message = "unknown key " + in_quotes(k.str()) + " in " + where;
        if (auto near = nearest(k.str(), allowed))
            message += " (did you mean '" + *near + "'?)";
        else {
            message += "; expected one of: ";
            for (std::size_t i = 0; i < allowed.size(); ++i) message += (i ? ", " : "") + allowed[i];
        }
        // A key has its own position in toml++, and that is used here because the key is at fault
        // and not its value.
        problem(static_cast<int>(k.source().begin.line), static_cast<int>(k.source().begin.column), message);
    }

    // This and the readers below share one contract: on a wrong type or range they record the
    // problem and return nothing, so the caller just skips the assignment and adds no message of
    // its own.
    const toml::table *table(const toml::node &n, const std::string &what) {
        if (auto *t = n.as_table()) return t;
        problem(n, what + " is " + type_of(n) + "; expected a table");
        return nullptr;
    }

    // TOML keeps 40 and 40.0 as different types, and both are taken here. Both bounds are
    // inclusive.
    std::optional<double> number(const toml::node &n, const std::string &what, double low, double high) {
        double v;
        if (auto *i = n.as_integer())
            v = static_cast<double>(i->get());
        else if (auto *f = n.as_floating_point())
            v = f->get();
        else {
            problem(n, what + " is " + type_of(n) + "; expected a number from " + format(low) + " to " + format(high));
            return std::nullopt;
        }
        // TOML has nan and inf as literals. A nan is neither below low nor above high, so without
        // isfinite it would pass the range test.
        if (!std::isfinite(v) || v < low || v > high) {
            problem(n, what + " is " + format(v) + "; expected a number from " + format(low) + " to " + format(high));
            return std::nullopt;
        }
        return v;
    }

    // A number with a fraction is refused even when it is whole, as 40.0 is. The bounds are
    // inclusive, and callers rely on them when they narrow the result to 16 bits or to unsigned.
    std::optional<int64_t> integer(const toml::node &n, const std::string &what, int64_t low, int64_t high) {
        auto *i = n.as_integer();
        if (!i) {
            problem(n, what + " is " + type_of(n) + "; expected a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high));
            return std::nullopt;
        }
        if (i->get() < low || i->get() > high) {
            problem(n, what + " is " + std::to_string(i->get()) + "; expected a whole number from " +
                           std::to_string(low) + " to " + std::to_string(high));
            return std::nullopt;
        }
        return i->get();
    }

    // The length is in bytes, not characters. An empty string passes; callers that cannot use one
    // test for it themselves.
    std::optional<std::string> string(const toml::node &n, const std::string &what, std::size_t longest = 256) {
        auto *s = n.as_string();
        if (!s) {
            problem(n, what + " is " + type_of(n) + "; expected a string");
            return std::nullopt;
        }
        if (s->get().size() > longest) {
            problem(n, what + " is longer than " + std::to_string(longest) + " bytes");
            return std::nullopt;
        }
        // A TOML escape can put a NUL inside a string, and code that goes through c_str() would
        // stop there and see a shorter text than the one checked.
        if (s->get().find('\0') != std::string::npos) {
            problem(n, what + " holds a NUL character");
            return std::nullopt;
        }
        return s->get();
    }

    std::optional<bool> boolean(const toml::node &n, const std::string &what) {
        if (auto *b = n.as_boolean()) return b->get();
        problem(n, what + " is " + type_of(n) + "; expected true or false");
        return std::nullopt;
    }

    // The bound is inclusive and there is no lower one: "0s" is accepted for every key that takes
    // a duration.
    std::optional<Millis> duration(const toml::node &n, const std::string &what, Millis longest) {
        auto *s = n.as_string();
        if (!s) {
            problem(n, what + " is " + type_of(n) + "; expected a duration such as \"500ms\", \"30s\" or \"15m\"");
            return std::nullopt;
        }
        auto d = parse_duration(s->get());
        if (!d) {
            problem(n, what + " " + in_quotes(s->get()) + " is no duration; expected one such as \"500ms\", \"30s\", "
                                                        "\"15m\" or \"1h30m\"");
            return std::nullopt;
        }
        if (*d > longest) {
            problem(n, what + " " + in_quotes(s->get()) + " is longer than " + describe_duration(longest));
            return std::nullopt;
        }
        return d;
    }

    // Uses the largest unit that divides the duration evenly: 21,600,000 ms is "6 h", while
    // 5,400,000 ms is not a whole number of hours and becomes "90 min".
    static std::string describe_duration(Millis d) {
        auto ms = d.count();
        if (ms % 3'600'000 == 0) return std::to_string(ms / 3'600'000) + " h";
        if (ms % 60'000 == 0) return std::to_string(ms / 60'000) + " min";
        if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
        return std::to_string(ms) + " ms";
    }

    // A stream drops trailing zeros, where std::to_string(90.0) would give "90.000000". It keeps
    // six significant digits, so the upper bound of a point's light, one million, appears as
    // "1e+06".
    static std::string format(double v) {
        std::ostringstream o;
        o << v;
        return o.str();
    }

    // A name of the file's own (a monitor, a group, a rule).
    bool good_name(const std::string &name) {
        if (name.empty() || name.size() > 64) return false;
        // The char is taken as unsigned because isalnum has no defined result for negative values,
        // which bytes above 0x7F would be where char is signed.
        for (unsigned char c : name)
            if (!(std::isalnum(c) || c == '_' || c == '-' || c == ' ' || c == '.')) return false;
        return true;
    }

    // Rules without a name get one from their kind and position, such as "schedule 1". A name that
    // is present but bad leaves *name empty, with its problem already recorded.
    void rule_name(const toml::table &t, const std::string &fallback, std::string *name, int line) {
        if (auto *n = t.get("name")) {
            if (auto s = string(*n, "name", 64)) {
                if (!good_name(*s)) {
                    problem(*n, "name " + in_quotes(*s) + " is not a name: expected letters, digits, spaces, '_', '-' "
                                                       "and '.', at most 64");
                    return;
                }
                *name = *s;
            }
        } else {
            *name = fallback;
        }
        // An empty name was refused above and is not entered, so two bad names do not also count
        // as duplicates. One set serves schedule steps and app rules alike, and fallback names go
        // in too: a rule that calls itself "app 2" clashes with an unnamed second app.
        if (!name->empty() && !rule_names.insert(*name).second)
            problem(line, 1, "a second rule named " + in_quotes(*name) + "; each rule's name is its own");
    }

    // One feature of a bundle: a named one (brightness = 40) or any code
    // (vcp = { 0x62 = 30 }).
    void feature(const std::string &key, const toml::node &value, std::vector<Setting> *into) {
        // Codes under vcp take raw values unless a percent sign is written, while a named
        // continuous feature takes a level. So 0x62 = 30 is the raw value 30, but brightness = 30
        // is 30 percent of the monitor's range.
        if (key == "vcp") {
            auto *t = table(value, "vcp");
            if (!t) return;
            for (auto &&[k, v] : *t) {
                std::optional<uint8_t> code;
                // parse_vcp_code throws for a bad key. It is caught for each key, so the other
                // codes of the same table are still read.
                try {
                    code = parse_vcp_code(k.str(), "a VCP code");
                } catch (const Error &e) {
                    problem(static_cast<int>(k.source().begin.line), static_cast<int>(k.source().begin.column),
                            "vcp." + std::string(k.str()) + ": " + e.message() + " (expected 0x00 to 0xFF, e.g. 0x62)");
                    continue;
                }
                Setting s;
                s.code = *code;
                s.key = "vcp." + hex_code(*code);
                s.continuous = continuous_code(*code);
                s.line = line_of(v);
                // A string is tried first as a level, then as the name of a value, and is refused
                // after that. "150%" fails the range of a level, goes on to the name lookup and
                // ends in the message if no value is called that.
                if (auto *text = v.as_string()) {
                    std::string t2 = text->get();
                    if (!t2.empty() && t2.back() == '%' && s.continuous) {
                        char *end = nullptr;
                        long n = std::strtol(t2.c_str(), &end, 10);
                        // The number must end exactly at the percent sign: for "40%" strtol stops
                        // at index 2, which is size - 1. "4x%" stops at index 1 and is no level.
                        if (end == t2.c_str() + t2.size() - 1 && n >= 0 && n <= 100) {
                            s.level = true;
                            s.value = static_cast<uint16_t>(n);
                            add_setting(into, s, v);
                            continue;
                        }
                    }
                    if (auto named = value_by_name(*code, t2)) {
                        s.value = *named;
                        add_setting(into, s, v);
                        continue;
                    }
                    problem(v, s.key + " " + in_quotes(t2) + " is no value of this code; expected a number from 0 to "
                                                          "65535" +
                                   std::string(s.continuous ? ", or a level such as \"40%\"" : "") + names_of(*code));
                    continue;
                }
                // Stored as the raw value, with level not set, even for a continuous code.
                if (auto n = integer(v, s.key, 0, 65535)) {
                    s.value = static_cast<uint16_t>(*n);
                    add_setting(into, s, v);
                }
            }
            return;
        }
        // The result is used without a null check: callers must have tested the key with
        // is_feature_key(), as bundle() does.
        const NamedFeature *f = find_named_feature(key);
        Setting s;
        s.code = f->code;
        s.key = f->key;
        s.continuous = f->continuous;
        s.line = line_of(value);
        // Named continuous features take an integer level and nothing else, so brightness = "40%"
        // is refused although vcp accepts that form.
        if (f->continuous) {
            if (auto n = integer(value, key + " (a level: percent of the monitor's range)", 0, 100)) {
                s.level = true;
                s.value = static_cast<uint16_t>(*n);
                add_setting(into, s, value);
            }
            return;
        }
        // Other named features take a value's name, as in input = "hdmi-1", or the raw number. A
        // string that fits no name ends here and is not tried as a number.
        if (auto *text = value.as_string()) {
            if (auto named = value_by_name(f->code, text->get())) {
                s.value = *named;
                add_setting(into, s, value);
            } else {
                problem(value, key + " " + in_quotes(text->get()) + " is no value of " + key +
                                   "; expected a number from 0 to 65535" + names_of(f->code));
            }
            return;
        }
        if (auto n = integer(value, key, 0, 65535)) {
            s.value = static_cast<uint16_t>(*n);
            add_setting(into, s, value);
        }
    }

    // Begins with a space because it is appended to "expected a number from 0 to 65535", and is
    // empty for a code without named values. At most 32 names are listed.
    static std::string names_of(uint8_t code) {
        auto names = value_names(code);
        if (names.empty()) return "";
        std::string out = " or one of: ";
        for (std::size_t i = 0; i < names.size() && i < 32; ++i) out += (i ? ", " : "") + names[i];
        return out + (names.size() > 32 ? ", ..." : "");
    }

    // TOML itself refuses a key written twice in one table, but a named feature and an entry under
    // vcp can stand for the same code. The first setting is kept and the message gives its line,
    // so a bundle holds at most one setting per code.
    void add_setting(std::vector<Setting> *into, const Setting &s, const toml::node &where) {
        for (auto &other : *into)
            if (other.code == s.code) {
                problem(where, s.key + " sets " + hex_code(s.code) + " again (line " + std::to_string(other.line) +
                                   " set it as " + other.key + ")");
                return;
            }
        into->push_back(s);
    }

    std::vector<std::string> feature_keys() {
        std::vector<std::string> keys;
        for (auto &f : named_features()) keys.push_back(f.key);
        keys.push_back("vcp");
        return keys;
    }

    bool is_feature_key(const std::string &key) { return key == "vcp" || find_named_feature(key); }

    // A rule's own keys and its features; the rest are refused.
    void bundle(const toml::table &t, const std::string &where, const std::vector<std::string> &own,
                std::vector<Setting> *settings) {
        // allowed is used for the message about an unknown key, while own decides what is passed
        // over. A key in own is skipped here because the caller reads it, so a new key of a rule
        // must be both read by the caller and listed in own.
        std::vector<std::string> allowed = own;
        for (auto &k : feature_keys()) allowed.push_back(k);
        for (auto &&[k, v] : t) {
            bool mine = false;
            for (auto &o : own) mine |= k.str() == o;
            if (mine) continue;
            if (is_feature_key(std::string(k.str())))
                feature(std::string(k.str()), v, settings);
            else
                unknown_key(k, where, allowed);
        }
    }

    void targets(const toml::table &t, Targets *into) {
        // The table's line stands in when there is no monitors key; otherwise the line of that
        // key's value replaces it. Without the key the rest of *into keeps its defaults.
        into->line = line_of(t);
        const toml::node *n = t.get("monitors");
        if (!n) return;
        into->line = line_of(*n);
        // Monitors and groups are read first: the names are known here.
        resolve_targets(into, *n);
    }

    // Each entry is taken as "all", then as a monitor or group defined in the file, then as a
    // selector. monitors() and groups() must have filled rules before, or every name of the file
    // would be tried as a selector.
    void resolve_targets(Targets *into, const toml::node &n) {
        std::vector<const toml::node *> items;
        // A single string is handled as a list of one, so monitors = "left" and monitors =
        // ["left"] go through the same checks.
        if (n.is_string()) {
            items.push_back(&n);
        } else if (auto *a = n.as_array()) {
            if (a->empty()) {
                problem(n, "monitors is an empty list; expected \"all\", or names of [monitors.NAME], groups or "
                           "selectors");
                return;
            }
            if (a->size() > kMostListItems) {
                problem(n, "monitors lists more than " + std::to_string(kMostListItems));
                return;
            }
            for (auto &item : *a) items.push_back(&item);
        } else {
            problem(n, "monitors is " + type_of(n) + "; expected \"all\", a name or a list of names");
            return;
        }
        std::vector<std::string> known;
        for (auto &m : rules.monitors) known.push_back(m.name);
        for (auto &g : rules.groups) known.push_back(g.name);
        bool all = false;
        std::vector<std::string> names;
        for (auto *item : items) {
            auto s = string(*item, "an entry of monitors");
            // A bad entry is left out and the others are still checked.
            if (!s) continue;
            if (*s == "all") {
                all = true;
                continue;
            }
            // The file's own names come first, so a monitor or group keeps its meaning even if its
            // name could also be read as a selector.
            if (rules.monitor(*s) || rules.group(*s)) {
                names.push_back(*s);
                continue;
            }
            // Anything else is a selector, as -d takes it; a plain word
            // close to a name of the file is a typo of it.
            bool plain = s->find(':') == std::string::npos && s->find('\\') == std::string::npos &&
                         s->find("card") != 0 && s->find("DISPLAY") != 0;
            // A text with a colon, a backslash or a leading "card" or "DISPLAY" has the look of a
            // selector, so it is not compared with the file's names and goes straight to the
            // parser.
            auto near = plain ? nearest(*s, known) : std::nullopt;
            if (near) {
                problem(*item, in_quotes(*s) + " names no monitor or group of this file (did you mean '" + *near +
                                   "'?)");
                continue;
            }
            // Called for its check alone: it throws on a bad selector, and the text itself is what
            // gets stored.
            try {
                parse_selector(*s);
            } catch (const Error &e) {
                problem(*item, in_quotes(*s) + " is no name of this file nor a selector: " + e.message());
                continue;
            }
            names.push_back(*s);
        }
        // Tested after the loop because "all" may stand anywhere in the list. An "all" that is
        // repeated, with no other name, passes.
        if (all && !names.empty()) problem(n, "monitors holds \"all\" beside other names; expected one or the other");
        into->all = all;
        into->names = names;
    }

    void place(const toml::node &n) {
        auto *t = table(n, "place");
        if (!t) return;
        // Marked present before the values are checked, so a bad latitude does not lead
        // check_sun() to complain about a missing [place] as well.
        rules.place.present = true;
        // These record that the key was written, not that its value was good. A latitude of 95
        // therefore gives the range message and not also the one about needing both.
        bool have_latitude = false, have_longitude = false;
        for (auto &&[k, v] : *t) {
            if (k.str() == "latitude") {
                have_latitude = true;
                if (auto d = number(v, "latitude", -90, 90)) rules.place.latitude = *d;
            } else if (k.str() == "longitude") {
                have_longitude = true;
                if (auto d = number(v, "longitude", -180, 180)) rules.place.longitude = *d;
            } else {
                unknown_key(k, "[place]", {"latitude", "longitude"});
            }
        }
        if (!have_latitude || !have_longitude)
            problem(n, "[place] needs both latitude (degrees north, -90 to 90) and longitude (degrees east, -180 to "
                       "180)");
    }

    // Each value is assigned only after it passed its check, so a key that is absent leaves the
    // default of RuleSet in place.
    void limits(const toml::node &n) {
        auto *t = table(n, "limits");
        if (!t) return;
        for (auto &&[k, v] : *t) {
            if (k.str() == "writes_per_hour") {
                if (auto i = integer(v, "writes_per_hour", 1, 3600)) rules.limits.writes_per_hour = static_cast<unsigned>(*i);
            } else if (k.str() == "transition_steps") {
                if (auto i = integer(v, "transition_steps", 1, 100)) rules.limits.transition_steps = static_cast<unsigned>(*i);
            } else if (k.str() == "settle") {
                if (auto d = duration(v, "settle", Millis(10'000))) rules.limits.settle = *d;
            } else {
                unknown_key(k, "[limits]", {"writes_per_hour", "transition_steps", "settle"});
            }
        }
    }

    void monitors(const toml::node &n) {
        auto *t = table(n, "monitors");
        if (!t) return;
        // The entries are still read after this, so that groups and targets that name them do not
        // add a problem each.
        if (t->size() > kMostRules) problem(n, "more than " + std::to_string(kMostRules) + " monitors");
        for (auto &&[k, v] : *t) {
            MonitorEntry m;
            m.name = std::string(k.str());
            m.line = line_of(v);
            if (!good_name(m.name)) {
                problem(v, "[monitors." + m.name + "]: a monitor's name is letters, digits, spaces, '_', '-' and '.', "
                                                   "at most 64");
                continue;
            }
            auto *entry = table(v, "monitors." + m.name);
            if (!entry) continue;
            // Only continuous features are allowed beside select and vcp, since calibration maps
            // levels 0 and 100 to raw values and a feature with named values has no levels.
            std::vector<std::string> allowed = {"select", "vcp"};
            for (auto &f : named_features())
                if (f.continuous) allowed.push_back(f.key);
            for (auto &&[key, value] : *entry) {
                std::string name(key.str());
                if (name == "select") {
                    if (auto s = string(value, "select")) {
                        try {
                            // The result is dropped: this makes sure that the selector can be
                            // parsed, and the text is what the entry keeps.
                            parse_selector(*s);
                            m.select = *s;
                        } catch (const Error &e) {
                            problem(value, "select " + in_quotes(*s) + ": " + e.message());
                        }
                    }
                } else if (name == "vcp") {
                    if (auto *codes = table(value, "vcp"))
                        for (auto &&[code_key, range] : *codes) {
                            // The catch is for parse_vcp_code; calibration() records its own
                            // problems. A bad code skips that one entry and the loop goes on.
                            try {
                                uint8_t code = parse_vcp_code(code_key.str(), "a VCP code");
                                calibration(code, "vcp." + hex_code(code), range, &m);
                            } catch (const Error &e) {
                                problem(range, "vcp." + std::string(code_key.str()) + ": " + e.message());
                            }
                        }
                } else if (auto *f = find_named_feature(name); f && f->continuous) {
                    // The pointer is tested before continuous is read. A known feature that is not
                    // continuous falls through to the unknown-key message, whose list leaves it
                    // out too.
                    calibration(f->code, f->key, value, &m);
                } else {
                    unknown_key(key, "[monitors." + m.name + "]", allowed);
                }
            }
            // Asks whether the key was written as well as whether select is empty, so a selector
            // that was refused above is not also reported as missing.
            if (m.select.empty() && !entry->get("select"))
                problem(v, "[monitors." + m.name + "] needs select: the vcpctl selector that names it (as -d takes "
                                                   "it, e.g. \"DEL:U2720Q:\" or \"card0-DP-1\")");
            // Added even if its entry has faults, so that groups and rules can still name this
            // monitor without further messages.
            rules.monitors.push_back(std::move(m));
        }
    }

    // Either end may be left out. { min = 20 } gives min 20 with max filled in below, and { max =
    // 80 } keeps the default min of Calibration.
    void calibration(uint8_t code, const std::string &key, const toml::node &n, MonitorEntry *m) {
        auto *t = n.as_table();
        if (!t) {
            problem(n, key + " is " + type_of(n) + "; expected its calibration: { min = RAW, max = RAW }");
            return;
        }
        Calibration c;
        c.code = code;
        c.line = line_of(n);
        c.max = 0;
        bool have_min = false, have_max = false;
        for (auto &&[k, v] : *t) {
            if (k.str() == "min") {
                // The comma joins both assignments under the one if, so have_min becomes true only
                // for a value that was in range.
                if (auto i = integer(v, key + ".min", 0, 65535)) c.min = static_cast<uint16_t>(*i), have_min = true;
            } else if (k.str() == "max") {
                if (auto i = integer(v, key + ".max", 0, 65535)) c.max = static_cast<uint16_t>(*i), have_max = true;
            } else {
                unknown_key(k, key, {"min", "max"});
            }
        }
        if (!have_min && !have_max) {
            problem(n, key + " needs min or max: the monitor's own values for levels 0 and 100");
            return;
        }
        if (!have_max) c.max = 0xFFFF;  // the monitor's maximum, at run time
        // Compared only when both ends are written, as the monitor's real maximum is not known
        // while the file is read. Equal ends are refused: min 50 and max 50 would leave no range
        // between levels 0 and 100.
        if (have_min && have_max && c.min >= c.max) {
            problem(n, key + ": min " + std::to_string(c.min) + " is not below max " + std::to_string(c.max));
            return;
        }
        m->calibration.push_back(c);
    }

    // Members are stored as written. Whether they name monitors is settled in check_groups(), once
    // both sections have been read.
    void groups(const toml::node &n) {
        auto *t = table(n, "groups");
        if (!t) return;
        if (t->size() > kMostRules) problem(n, "more than " + std::to_string(kMostRules) + " groups");
        for (auto &&[k, v] : *t) {
            Group g;
            g.name = std::string(k.str());
            g.line = line_of(v);
            if (!good_name(g.name)) {
                problem(v, "group " + in_quotes(g.name) + ": a name is letters, digits, spaces, '_', '-' and '.'");
                continue;
            }
            auto *members = v.as_array();
            if (!members || members->empty()) {
                problem(v, "group " + g.name + " is " + type_of(v) + "; expected a list of monitor names, e.g. "
                                                                     "[\"left\", \"right\"]");
                continue;
            }
            if (members->size() > kMostListItems) {
                problem(v, "group " + g.name + " lists more than " + std::to_string(kMostListItems) + " monitors");
                continue;
            }
            // A member that is not a string is reported and left out, and the group keeps the
            // rest.
            for (auto &member : *members)
                if (auto s = string(member, "a member of group " + g.name)) g.members.push_back(*s);
            rules.groups.push_back(std::move(g));
        }
    }

    void check_groups() {
        // Only monitors are collected here, not groups: a group cannot be a member of another
        // group.
        std::vector<std::string> names;
        for (auto &m : rules.monitors) names.push_back(m.name);
        for (auto &g : rules.groups) {
            if (rules.monitor(g.name))
                problem(g.line, 1, "group " + in_quotes(g.name) + " has the name of a monitor; give it another");
            std::set<std::string> seen;
            for (auto &member : g.members) {
                // A repeated member is reported but still looked up, so an unknown name written
                // twice also gets its messages about the missing monitor.
                if (!seen.insert(member).second)
                    problem(g.line, 1, "group " + g.name + " names " + in_quotes(member) + " twice");
                if (rules.monitor(member)) continue;
                std::string message = "group " + g.name + " names " + in_quotes(member) + ", which no [monitors." +
                                      member + "] defines";
                if (auto near = nearest(member, names)) message += " (did you mean '" + *near + "'?)";
                problem(g.line, 1, message);
            }
        }
        // A monitor in two groups would be kept in step with both.
        std::map<std::string, std::string> group_of;
        for (auto &g : rules.groups)
            for (auto &member : g.members) {
                // emplace leaves an existing entry alone and returns it, so the first group to
                // name a monitor stays on record. With "left" in groups a and b, the second call
                // finds a, which differs from b, and the problem is put on b's line.
                auto [it, fresh] = group_of.emplace(member, g.name);
                // The comparison of names keeps a member listed twice in one group out of this
                // message, as it was reported above.
                if (!fresh && it->second != g.name)
                    problem(g.line, 1, "monitor " + in_quotes(member) + " is in groups " + it->second + " and " + g.name +
                                           "; a monitor keeps in step with one group");
            }
    }

    // On success every element is known to be a table, which is why callers use as_table() on an
    // element without a null check. Too many tables are refused as a whole, so none of them is
    // read.
    const toml::array *array_of_tables(const toml::node &n, const std::string &what) {
        auto *a = n.as_array();
        if (!a || !a->is_array_of_tables()) {
            problem(n, what + " is " + type_of(n) + "; expected [[" + what + "]] tables");
            return nullptr;
        }
        if (a->size() > kMostRules) {
            problem(n, "more than " + std::to_string(kMostRules) + " [[" + what + "]] tables");
            return nullptr;
        }
        return a;
    }

    void schedule(const toml::node &n) {
        auto *a = array_of_tables(n, "schedule");
        if (!a) return;
        for (std::size_t i = 0; i < a->size(); ++i) {
            auto &t = *(*a)[i].as_table();
            ScheduleStep step;
            step.line = line_of(t);
            // Positions are counted from 1 over the schedule tables, named ones included: an
            // unnamed table after one with a name is "schedule 2".
            rule_name(t, "schedule " + std::to_string(i + 1), &step.name, step.line);
            const toml::node *at = t.get("at");
            if (!at) {
                problem(t, "[[schedule]] needs at: " + std::string(kStepTimeForms));
            } else if (auto *tm = at->as_time()) {
                auto v = tm->get();
                // An unquoted TOML time needs no parsing and cannot carry an offset. The seconds
                // count towards the time of day but are left out of the text: 07:30:15 gives 27015
                // and "07:30".
                step.at.kind = StepTime::Kind::clock;
                step.at.seconds_of_day = v.hour * 3600 + v.minute * 60 + v.second;
                step.at.text = (v.hour < 10 ? "0" : "") + std::to_string(v.hour) + ":" + (v.minute < 10 ? "0" : "") +
                               std::to_string(v.minute);
            } else if (auto s = string(*at, "at")) {
                std::string why;
                if (auto parsed = parse_step_time(*s, &why))
                    step.at = *parsed;
                else
                    problem(*at, "at: " + why);
            }
            if (auto *d = t.get("transition"))
                if (auto v = duration(*d, "transition", Millis(std::chrono::hours(6)))) step.transition = *v;
            targets(t, &step.monitors);
            // The list must name each key read above; one left out would be reported as unknown
            // although it works.
            bundle(t, "[[schedule]]", {"name", "at", "monitors", "transition"}, &step.settings);
            // Looks at what was accepted, so a rule whose settings were all refused gets this
            // message too.
            if (step.settings.empty()) problem(t, "[[schedule]] " + in_quotes(step.name) + " sets nothing: " + expected_features());
            // Kept even with problems, so that check_sun() can still look at the step in the same
            // pass.
            rules.schedule.push_back(std::move(step));
        }
    }

    std::string expected_features() {
        std::string out = "expected features such as brightness = 40 (one of ";
        auto keys = feature_keys();
        for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", " : "") + keys[i];
        return out + ")";
    }

    void apps(const toml::node &n) {
        auto *a = array_of_tables(n, "app");
        if (!a) return;
        for (std::size_t i = 0; i < a->size(); ++i) {
            auto &t = *(*a)[i].as_table();
            AppRule rule;
            rule.line = line_of(t);
            rule_name(t, "app " + std::to_string(i + 1), &rule.name, rule.line);
            const toml::node *match = t.get("match");
            if (!match) {
                problem(t, "[[app]] needs match: the executable, Wayland app_id or X11 class, or a list of them, with "
                           "globs (\"steam_app_*\")");
            } else if (match->is_string()) {
                // The same limit of 259 bytes holds for a single name and for an entry of a list.
                if (auto s = string(*match, "match", 259)) rule.match.push_back(*s);
            } else if (auto *list = match->as_array()) {
                if (list->empty() || list->size() > kMostListItems)
                    problem(*match, "match lists " + std::to_string(list->size()) + " names; expected 1 to " +
                                        std::to_string(kMostListItems));
                else
                    for (auto &item : *list)
                        if (auto s = string(item, "an entry of match", 259)) rule.match.push_back(*s);
            } else {
                problem(*match, "match is " + type_of(*match) + "; expected a name or a list of names");
            }
            // rule.match has entries only when the match key was there, so match is not null
            // inside this loop. A pattern is compared with a name and not a path, so one holding
            // '/' is refused.
            for (auto &m : rule.match)
                if (m.empty() || m.find('/') != std::string::npos)
                    problem(*match, "match " + in_quotes(m) + ": expected a file name, app_id or class (no '/', not empty)");
            if (auto *d = t.get("transition"))
                if (auto v = duration(*d, "transition", Millis(std::chrono::minutes(10)))) rule.transition = *v;
            targets(t, &rule.monitors);
            bundle(t, "[[app]]", {"name", "match", "monitors", "transition"}, &rule.settings);
            if (rule.settings.empty()) problem(t, "[[app]] " + in_quotes(rule.name) + " sets nothing: " + expected_features());
            rules.apps.push_back(std::move(rule));
        }
    }

    // Returns the key as the feature table spells it, not as the file does, so both spellings of
    // colour end up under one name in reports.
    std::optional<std::pair<uint8_t, std::string>> level_feature(const toml::node &n, const std::string &what) {
        auto s = string(n, what);
        if (!s) return std::nullopt;
        if (auto *f = find_named_feature(*s); f && f->continuous) return std::make_pair(f->code, std::string(f->key));
        // The suggestion is drawn from continuous features alone; one that is not continuous would
        // just be refused again.
        std::vector<std::string> continuous;
        for (auto &f : named_features())
            if (f.continuous) continuous.push_back(f.key);
        std::string message = what + " " + in_quotes(*s) + " is no continuous feature";
        if (auto near = nearest(*s, continuous)) message += " (did you mean '" + *near + "'?)";
        problem(n, message + "; expected brightness, contrast, volume, sharpness, saturation or a colour gain");
        return std::nullopt;
    }

    void light(const toml::node &n) {
        auto *t = table(n, "light");
        if (!t) return;
        // Set as soon as the section is a table, before its keys are checked.
        rules.light.present = true;
        rules.light.line = line_of(n);
        for (auto &&[k, v] : *t) {
            std::string key(k.str());
            if (key == "smoothing") {
                if (auto d = duration(v, "smoothing", Millis(std::chrono::hours(1)))) rules.light.smoothing = *d;
            } else if (key == "dead_band") {
                // A dead band may have a fraction, and 0 is allowed.
                if (auto d = number(v, "dead_band (levels)", 0, 50)) rules.light.dead_band = *d;
            } else if (key == "writes_per_hour") {
                if (auto i = integer(v, "writes_per_hour", 1, 360)) rules.light.writes_per_hour = static_cast<unsigned>(*i);
            } else if (key == "over_time") {
                if (auto b = boolean(v, "over_time")) rules.light.over_time = *b;
            } else if (key == "unit") {
                if (auto s = string(v, "unit")) {
                    if (*s == "lux" || *s == "vendor")
                        rules.light.unit = *s;
                    else
                        problem(v, "unit " + in_quotes(*s) + ": expected \"lux\" or \"vendor\" (iio-sensor-proxy's units)");
                }
            } else if (key == "curve") {
                curves(v);
            } else {
                unknown_key(k, "[light]", {"smoothing", "dead_band", "writes_per_hour", "over_time", "unit", "curve"});
            }
        }
        // Tested after the loop because the keys may come in any order. It also holds when the
        // curve key was there but was no list of tables.
        if (rules.light.curves.empty())
            problem(n, "[light] has no curve: expected [[light.curve]] with points = [[LIGHT, LEVEL], ...]");
    }

    void curves(const toml::node &n) {
        auto *a = array_of_tables(n, "light.curve");
        if (!a) return;
        for (auto &item : *a) {
            auto &t = *item.as_table();
            Curve c;
            c.line = line_of(t);
            targets(t, &c.monitors);
            // The monitors key was already read by targets() and is passed over here, so that it
            // is not reported as unknown.
            for (auto &&[k, v] : t) {
                std::string key(k.str());
                if (key == "monitors") continue;
                if (key == "feature") {
                    // Code and key are assigned together under one if and cannot drift apart.
                    // Without a feature key the curve keeps the defaults of Curve.
                    if (auto f = level_feature(v, "feature")) c.code = f->first, c.key = f->second;
                } else if (key == "points") {
                    points(v, &c);
                } else {
                    unknown_key(k, "[[light.curve]]", {"monitors", "feature", "points"});
                }
            }
            // Only the absence of the key is told here; points() reports a wrong shape or count
            // itself.
            if (!t.get("points")) problem(t, "[[light.curve]] needs points = [[LIGHT, LEVEL], ...], at least two");
            rules.light.curves.push_back(std::move(c));
        }
    }

    // Reads the pairs first and checks their order afterwards. It returns at the first fault,
    // since what follows a bad point could not be judged.
    void points(const toml::node &n, Curve *c) {
        auto *a = n.as_array();
        if (!a || a->size() < 2 || a->size() > kMostListItems) {
            problem(n, "points is " + (a ? "a list of " + std::to_string(a->size()) : type_of(n)) +
                           "; expected 2 to " + std::to_string(kMostListItems) + " points [LIGHT, LEVEL]");
            return;
        }
        for (auto &p : *a) {
            auto *pair = p.as_array();
            if (!pair || pair->size() != 2) {
                problem(p, "a point is " + type_of(p) + "; expected [LIGHT, LEVEL], e.g. [300, 60]");
                return;
            }
            auto light = number(*pair->get(0), "a point's light", 0, 1e6);
            auto level = number(*pair->get(1), "a point's level", 0, 100);
            if (!light || !level) return;
            // Every earlier fault has returned, so c->points[i] was made from element i of the
            // array. The checks below rely on this to give the position of the faulty point.
            c->points.emplace_back(*light, *level);
        }
        // 0 until the level first changes, then 1 for rising or -1 for falling. Levels 20, 20, 60,
        // 40 give d = 0, then 1, which sets the direction, then -1, which contradicts it and is
        // reported.
        int direction = 0;
        for (std::size_t i = 1; i < c->points.size(); ++i) {
            auto &[x0, y0] = c->points[i - 1];
            auto &[x1, y1] = c->points[i];
            // The light must strictly rise: [300, 60] followed by [300, 80] would give one light
            // two levels.
            if (x1 <= x0) {
                problem(*(*a)[i].as_array(), "the points' light must rise from point to point: " + format(x1) +
                                                 " follows " + format(x0));
                return;
            }
            int d = y1 > y0 ? 1 : y1 < y0 ? -1 : 0;
            if (d && direction && d != direction) {
                problem(*(*a)[i].as_array(), "the curve is not monotone: its level turns " +
                                                 std::string(d > 0 ? "up" : "down") + " at light " + format(x1) +
                                                 "; expected levels that only rise (or only fall) with the light");
                return;
            }
            // A flat stretch has d = 0 and leaves the direction alone, so a curve may rise, stay
            // level and rise again.
            if (d) direction = d;
        }
    }

    void panel(const toml::node &n) {
        auto *t = table(n, "panel");
        if (!t) return;
        rules.panel.present = true;
        rules.panel.line = line_of(n);
        targets(*t, &rules.panel.monitors);
        for (auto &&[k, v] : *t) {
            std::string key(k.str());
            if (key == "monitors") continue;
            if (key == "feature") {
                // Code and key are set together, and only when the feature was accepted; otherwise
                // the panel's defaults stay.
                if (auto f = level_feature(v, "feature")) rules.panel.code = f->first, rules.panel.key = f->second;
            } else if (key == "device") {
                if (auto s = string(v, "device", 64)) {
                    // The device must be the plain name of an entry in the backlight directory. A
                    // slash, "." or ".." would lead to some other place, and an empty name to the
                    // directory itself.
                    if (s->empty() || s->find('/') != std::string::npos || *s == "." || *s == "..")
                        problem(v, "device " + in_quotes(*s) + ": expected a name in /sys/class/backlight, e.g. "
                                                            "\"intel_backlight\"");
                    else
                        rules.panel.device = *s;
                }
            } else {
                unknown_key(k, "[panel]", {"monitors", "feature", "device"});
            }
        }
    }

    // Sun events need the place; and one that never happens here all year
    // is worth a word.
    void check_sun() {
        // Runs over the finished schedule, so [place] may stand after the steps that need it.
        for (auto &step : rules.schedule) {
            if (step.at.kind == StepTime::Kind::clock) continue;
            if (!rules.place.present) {
                problem(step.line, 1, "[[schedule]] " + in_quotes(step.name) + " is at " + in_quotes(step.at.text) +
                                          ", a sun event: expected [place] with latitude and longitude");
                continue;
            }
            // Noon has no elevation to cross, so the search below does not apply to it.
            if (step.at.kind == StepTime::Kind::noon) continue;
            auto direction = step.at.kind == StepTime::Kind::sunset || step.at.kind == StepTime::Kind::elevation_setting
                                 ? sun::Crossing::setting
                                 : sun::Crossing::rising;
            // Through a year, a day at a time.
            const int64_t start = int64_t(1767225600);  // 2026-01-01
            bool ever = false;
            // The windows are three days long and meet end to end, from days 0 to 3 up to 363 to
            // 366, so at most 122 are tried. The loop stops at the first crossing, which for most
            // places comes in the first window.
            for (int64_t day = 0; day < 366 && !ever; day += 3)
                ever = sun::crossing(rules.place.latitude, rules.place.longitude, step.at.elevation, direction,
                                     start + day * 86400, start + (day + 3) * 86400)
                           .has_value();
            // A note and not a problem, so the file is still accepted. At latitude 60 the sun gets
            // no higher than about 53 degrees, so "elevation 80 rising" is told here.
            if (!ever)
                out.notes.push_back({step.line, 1,
                                     "[[schedule]] " + in_quotes(step.name) + ": the sun never passes " +
                                         format(step.at.elevation) + " degrees " +
                                         (direction == sun::Crossing::rising ? "rising" : "setting") +
                                         " at this place; the step never happens"});
        }
    }

    // Deeper than the file's own shapes: refused before anything reads it.
    bool nesting(const toml::node &n, std::size_t depth) {
        // Depth counts from the root table at 0: a schedule array is at 1, its tables at 2 and
        // their values at 3. The test comes before the descent, which also bounds this function's
        // own recursion.
        if (depth > kDeepestRuleNesting) {
            problem(n, "nested deeper than " + std::to_string(kDeepestRuleNesting) + " levels");
            return false;
        }
        if (auto *t = n.as_table()) {
            // The first place that is too deep ends the whole walk, so it yields one problem and
            // not one for every branch.
            for (auto &&[k, v] : *t)
                if (!nesting(v, depth + 1)) return false;
        } else if (auto *a = n.as_array()) {
            for (auto &v : *a)
                if (!nesting(v, depth + 1)) return false;
        }
        return true;
    }

    void top(const toml::table &t) {
        // On a refusal nothing else is read, so the nesting message stands alone.
        if (!nesting(t, 0)) return;
        // Monitors and groups first: the rules' targets name them.
        if (auto *n = t.get("monitors")) monitors(*n);
        if (auto *n = t.get("groups")) groups(*n);
        // Must follow both sections, as it compares each with the other.
        check_groups();
        for (auto &&[k, v] : t) {
            std::string key(k.str());
            // Already read above; without this line both would fall through to the unknown-key
            // message.
            if (key == "monitors" || key == "groups") continue;
            if (key == "place")
                place(v);
            else if (key == "limits")
                limits(v);
            else if (key == "schedule")
                schedule(v);
            else if (key == "app")
                apps(v);
            else if (key == "light")
                light(v);
            else if (key == "panel")
                panel(v);
            else
                unknown_key(k, "the file", {"place", "limits", "monitors", "groups", "schedule", "app", "light", "panel"});
        }
        // Comes after the loop, when the schedule and the place have both been read, whichever
        // came first.
        check_sun();
    }
};

// What the TOML reader would take at any length: lines longer than any
// rule needs are refused first, with their number.
bool check_lines(std::string_view text, Checker &c) {
    std::size_t line = 1, start = 0;
    // Runs one past the end, so a last line without a newline is measured too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            // The newline is not counted, but the carriage return of a CRLF line is.
            if (i - start > kLongestRuleLine) {
                c.problem(static_cast<int>(line), 1,
                          "line " + std::to_string(line) + " is " + std::to_string(i - start) +
                              " bytes long; expected at most " + std::to_string(kLongestRuleLine));
                // The first long line is enough: the text will not be parsed, so looking further
                // would not help.
                return false;
            }
            ++line;
            start = i + 1;
        }
    }
    return true;
}

// What toml++ says of a character it did not expect, and, for one beyond
// ASCII (which TOML has only in strings and comments), what would do.
std::string toml_problem(std::string what) {
    // The marker is five bytes long, so saw + 5 is the character that was met. The cast is needed
    // because such a byte is negative where char is signed and would not compare as 0x80 or more.
    // Text without the marker passes unchanged.
    auto saw = what.find("saw '");
    if (saw != std::string::npos && saw + 5 < what.size() && static_cast<unsigned char>(what[saw + 5]) >= 0x80)
        what += " (a character beyond ASCII outside a string or a comment: names and keys are ASCII; put other "
                "text in quotes)";
    return "not TOML: " + what;
}

}  // namespace

// Works on text in memory; file is just a name for messages and is not opened. Each early return
// leaves Reading without rules and with a problem that says why.
Reading parse_rules(std::string_view text, const std::string &file) {
    Checker c;
    c.file = file;
    c.rules.file = file;
    if (text.size() > kLargestRuleFile) {
        // Position 0, 0 stands for the file as a whole.
        c.problem(0, 0, "the file is " + std::to_string(text.size()) + " bytes; expected at most " +
                            std::to_string(kLargestRuleFile));
        // The explicit move is needed because out is a member: a return moves a local variable by
        // itself, but not a part of one.
        return std::move(c.out);
    }
    if (!check_lines(text, c)) return std::move(c.out);
    toml::table parsed;
    try {
        // The parser stops at its first syntax error and throws, so a file that is not TOML gives
        // a single problem.
        parsed = toml::parse(text, file);
    } catch (const toml::parse_error &e) {
        std::string what(e.description());
        // toml++ says "cannot redefine existing table" and the like for a
        // key given twice.
        c.problem(static_cast<int>(e.source().begin.line), static_cast<int>(e.source().begin.column),
                  toml_problem(what));
        return std::move(c.out);
    }
    c.top(parsed);
    // The one place where rules are handed out. Notes do not hold them back, so a caller must be
    // ready to show notes beside a usable set.
    if (c.out.problems.empty()) c.out.rules = std::move(c.rules);
    return std::move(c.out);
}

// Refusals are returned as problems in the same form as those of the content, so a caller has one
// way to report both.
Reading read_rules(const std::string &file) {
    Reading refused;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (stat(file.c_str(), &st) != 0) {
        refused.problems.push_back({0, 0, std::string("cannot be read: ") + std::strerror(errno)});
        return refused;
    }
    // Tested before the file is opened: opening a FIFO can wait for a writer, and a device may
    // have no end.
    if (!S_ISREG(st.st_mode)) {
        refused.problems.push_back({0, 0, "is not a regular file"});
        return refused;
    }
    // Refused by its size alone, before anything is read.
    if (static_cast<uint64_t>(st.st_size) > kLargestRuleFile) {
        refused.problems.push_back({0, 0, "is " + std::to_string(st.st_size) + " bytes; expected at most " +
                                              std::to_string(kLargestRuleFile)});
        return refused;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        refused.problems.push_back({0, 0, std::string("cannot be opened: ") + std::strerror(errno)});
        return refused;
    }
    // Read to at most one byte past the bound: a file that grew meanwhile
    // is refused rather than read without end.
    std::string text(kLargestRuleFile + 1, '\0');
    // A short read sets the stream's fail bit, which is normal here because the buffer is larger
    // than an accepted file. gcount tells how much arrived, and the text is cut to that.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // If the extra byte was filled, the text is over the limit and parse_rules() refuses it by
    // size.
    return parse_rules(text, file);
}

// Gives one line per entry, as in "rules.toml:12:5: message", with problems first and notes after
// them.
std::string describe(const Reading &reading, const std::string &file) {
    std::string out;
    auto line = [&](const Problem &p, const char *kind) {
        out += file;
        if (p.line > 0) out += ":" + std::to_string(p.line) + (p.column > 0 ? ":" + std::to_string(p.column) : "");
        out += std::string(": ") + kind + p.message + "\n";
    };
    for (auto &p : reading.problems) line(p, "");
    // Tells how many problems were counted but not stored once the limit was reached.
    if (reading.more_problems) out += file + ": and " + std::to_string(reading.more_problems) + " more problem(s)\n";
    for (auto &p : reading.notes) line(p, "note: ");
    // Drops the last newline, so the caller decides how the text ends. A reading with no problems
    // and no notes gives an empty string.
    if (!out.empty()) out.pop_back();
    return out;
}


}  // namespace vcpctl::rules
