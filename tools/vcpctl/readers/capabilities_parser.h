// A reader of MCCS capabilities strings as monitors send them.
//
// The string is a list of fields, tag(value): prot, type, model, cmds, vcp
// (codes with value lists, which may hold lists of their own), mccs_ver,
// vcpname, windowN(...), and tagged binary fields such as edid bin(3(...)).
// Monitors get it wrong in many ways, so the reader reads what it can and
// reports the rest: no outer parentheses or doubled ones, hex without spaces
// ("0203(10 00)0405"), any letter case, a tag without its parenthesis
// ("modelVG278Hcmds(") or with no tag at all ("27UD58cmds("), a NUL at the
// end, text after the end, bytes that are not ASCII. Unknown tags are kept
// as they stand.
//
// It never fails, takes time linear in the length of the input, and nests
// to a fixed depth only, so no input can exhaust the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcpctl::caps {

// A value of a list feature, with the list that may follow it
// ("DC(00 (00 10 13) 01)": value 00 with sub-values 00 10 13).
struct Value {
    uint8_t value = 0;
    std::vector<uint8_t> sub_values;
    bool operator==(const Value &o) const { return value == o.value && sub_values == o.sub_values; }
};

struct Feature {
    uint8_t code = 0;
    // Absent: the code has no value list; present, maybe empty: "14()".
    // As the monitor lists them, repeats included.
    std::optional<std::vector<Value>> values;
    bool operator==(const Feature &o) const { return code == o.code && values == o.values; }
};

// vcpname(44(Rotate) 14((9300 6500 5500))): names the monitor gives a code
// and the values of its list, in the order the vcp field lists them.
struct FeatureName {
    uint8_t code = 0;
    std::string name;  // may be empty
    std::vector<std::string> value_names;
    bool operator==(const FeatureName &o) const {
        return code == o.code && name == o.name && value_names == o.value_names;
    }
};

// A field kept as text: an unknown tag and its value as they stand, or a
// sub-field of a window.
struct Field {
    std::string tag;
    std::string value;
    bool operator==(const Field &o) const { return tag == o.tag && value == o.value; }
};

// window1(type(PIP) area(25 25 1895 1175) ...)
struct Window {
    std::string tag;  // "window1", lower case
    std::vector<Field> fields;
    bool operator==(const Window &o) const { return tag == o.tag && fields == o.fields; }
};

// edid bin(3(...)): a name, then bin( length ( bytes ) ).
struct Binary {
    std::string tag;  // the word before bin(, as it stands; may be empty
    std::string bytes;
    bool operator==(const Binary &o) const { return tag == o.tag && bytes == o.bytes; }
};

// Something the reader could not read, or read by guessing.
struct Problem {
    std::size_t offset;  // in the input
    std::string message;
};

struct Capabilities {
    // Text fields, with \xNN escapes decoded and outer spaces trimmed.
    std::optional<std::string> prot, type, model, mccs_ver;
    // Lists as the monitor gives them; a code listed twice is one feature,
    // and a second listing adds only the values the first did not have, and
    // to a value listed again only what its own list did not have.
    std::optional<std::vector<uint8_t>> cmds;
    std::optional<std::vector<Feature>> vcp;  // each code once, in the order first listed
    std::vector<FeatureName> vcp_names;      // each code once
    std::vector<Window> windows;
    std::vector<Binary> binaries;
    std::vector<Field> others;  // unknown tags, in order
    std::vector<Problem> problems;

    // What was read, leaving out the problems.
    bool same_content(const Capabilities &o) const;

    const Feature *feature(uint8_t code) const;
    const FeatureName *name_of(uint8_t code) const;
};

// The MCCS version of mccs_ver: "2.1", or "0201" as some monitors write it.
struct Version {
    unsigned major, minor;
};
std::optional<Version> version(const std::string &mccs_ver);

// At most this many problems are listed; the last one counts the rest.
constexpr std::size_t kMaxProblems = 32;

Capabilities parse(std::string_view text);

// The capabilities string of what was read, in one spelling: outer
// parentheses, fields in a fixed order, tags in lower case, hex in upper
// case, spaces between codes, and text escaped where it would otherwise
// read differently. Parsing it gives the same content.
std::string canonical(const Capabilities &caps);

// Text as people should see it: printable ASCII as it is, every other byte
// as \xNN (a backslash as \x5C).
std::string printable(std::string_view text);

// UTF-8 text from a file or a platform (a name, or a message that holds
// one) as people should see it: as it is, but every control character (C0,
// DEL, C1) as printable writes it, so that a hostile name cannot move the
// cursor, clear the screen or forge a line. keep_newlines keeps the line
// breaks of a message composed of lines.
std::string printable_text(std::string_view utf8, bool keep_newlines = false);

}  // namespace vcpctl::caps
