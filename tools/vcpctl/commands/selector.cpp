/*
 * Turns the text of a display selector into a list of chosen monitors, and does the reverse: finds
 * a short text that selects a given monitor. parse_selector only classifies the text;
 * select_monitors matches it against the displays, and select_one insists on a single result.
 * SelectorIndex counts how many monitors share each combination of identity parts, so that of()
 * can offer one that is unique and otherwise fall back to the device name. Error messages use that
 * index to list monitors by selectors the user can type.
 */
#include "commands/selector.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "readers/capabilities_parser.h"
#include "base/failure.h"
#include "base/text.h"

namespace vcpctl {

namespace {

using Parts = std::array<std::string, 3>;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Maker, model and serial as `displays` prints them: the serial string, else
// the serial number.
Parts identity_parts(const MonitorIdentity &id) {
    // The order of preference matters to both directions: matching and the suggested selectors
    // read the serial from here, so a suggested serial is one that matches.
    std::string serial = !id.serial.empty() ? id.serial : id.serial_number ? std::to_string(*id.serial_number) : "";
    return {id.pnp_id, id.product_name, serial};
}

// An empty wanted part matches anything: {"OVX", "", ""} accepts each monitor of that maker,
// whatever its model and serial.
bool identity_matches(const Parts &wanted, const MonitorIdentity &id) {
    Parts have = identity_parts(id);
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (!wanted[i].empty() && !equal_ignoring_ascii_case(wanted[i], have[i])) return false;
    return true;
}

// Two kinds of absence: a null pointer means there is no such physical monitor in the list, a
// pointer to an empty optional means the monitor is listed but has no identity.
const std::optional<MonitorIdentity> *identity_of(const host::DisplayInfo &d, std::size_t physical) {
    if (!d.physical_monitors || physical >= d.physical_monitors->size()) return nullptr;
    return &(*d.physical_monitors)[physical].identity;
}

// The display of that name: exact, else without "\\.\" in any letter case,
// as the world loader tells names apart.
std::optional<std::size_t> display_named(const std::vector<host::DisplayInfo> &displays, const std::string &name) {
    // The exact pass covers the whole list before the looser one starts, so an exact name late in
    // the list wins over a loose match earlier in it.
    for (std::size_t i = 0; i < displays.size(); ++i)
        if (displays[i].device == name) return i;
    const std::string key = device_key(name);
    for (std::size_t i = 0; i < displays.size(); ++i)
        if (device_key(displays[i].device) == key) return i;
    return std::nullopt;
}

std::vector<Chosen> identity_matches(const std::vector<host::DisplayInfo> &displays, const Parts &wanted) {
    std::vector<Chosen> out;
    for (std::size_t d = 0; d < displays.size(); ++d) {
        if (!displays[d].physical_monitors) continue;
        for (std::size_t k = 0; k < displays[d].physical_monitors->size(); ++k) {
            // k is within the list here, so the pointer is not null; only the identity itself may
            // be missing.
            auto *id = identity_of(displays[d], k);
            if (*id && identity_matches(wanted, **id)) out.push_back({d, static_cast<int>(k)});
        }
    }
    return out;
}

// A display's monitors for `all`: each physical monitor where it has
// several, else the display itself; none for a display known to have no
// physical monitor.
void add_whole_display(const std::vector<host::DisplayInfo> &displays, std::size_t d, std::vector<Chosen> &out) {
    const auto &pm = displays[d].physical_monitors;
    if (pm && pm->size() > 1) {
        for (std::size_t k = 0; k < pm->size(); ++k) out.push_back({d, static_cast<int>(k)});
    } else if (!pm || !pm->empty()) {
        // No number is set, so selecting this entry leaves the choice flag of init_MCCS at 0.
        out.push_back({d, std::nullopt});
    }
}

std::string describe(const std::vector<host::DisplayInfo> &displays, const SelectorIndex &index, const Chosen &c) {
    const auto &d = displays[c.display];
    // A choice without a number is described by the display's first physical monitor.
    std::size_t k = c.physical ? static_cast<std::size_t>(*c.physical) : 0;
    std::string text = monitor_label(displays, c);
    if (d.physical_monitors && k < d.physical_monitors->size()) {
        const auto &pm = (*d.physical_monitors)[k];
        text += ": " + caps::printable(pm.description);
        if (pm.identity) {
            Parts p = identity_parts(*pm.identity);
            if (!p[2].empty()) text += ", serial " + caps::printable(p[2]);
        }
        text += " (-d " + index.of(c.display, k).text() + ")";
    }
    return text;
}

std::string listing(const std::vector<host::DisplayInfo> &displays, const std::vector<Chosen> &chosen) {
    // One index serves the whole listing, so the identities are counted once and not again for
    // each line.
    SelectorIndex index(displays);
    std::string out;
    for (auto &c : chosen) out += "\n  " + describe(displays, index, c);
    return out;
}

// The result brings its own leading space or line break, so callers write "attached:" with nothing
// after it.
std::string attached(const std::vector<host::DisplayInfo> &displays) {
    std::vector<Chosen> all;
    for (std::size_t d = 0; d < displays.size(); ++d) add_whole_display(displays, d, all);
    return all.empty() ? " none" : listing(displays, all);
}

// Three letters, as a PNP ID is written: a maker.
bool maker_alone(const std::string &text) {
    if (text.size() != 3) return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// Where the platform listed no physical monitors there is nothing to compare with, and a number
// that is not negative passes. With two listed, 0 and 1 pass and 2 is not found.
void check_physical(const host::DisplayInfo &d, std::optional<int> physical) {
    if (!physical) return;
    if (*physical < 0) usage_error("--physical must not be negative");
    if (d.physical_monitors && static_cast<std::size_t>(*physical) >= d.physical_monitors->size())
        not_found(d.device + " has " + std::to_string(d.physical_monitors->size()) +
                  " physical monitor(s); there is no physical monitor " + std::to_string(*physical));
}

std::string device_list(const std::vector<host::DisplayInfo> &displays) {
    std::string out;
    for (auto &d : displays) out += (out.empty() ? "" : ", ") + d.device;
    return out.empty() ? "none" : out;
}

}  // namespace

Selector parse_selector(const std::string &given) {
    Selector s;
    if (given.empty()) return s;
    s.text = given;
    const std::string *text = &given;
    // "all" and "bus:" are tested before colons are counted. "bus:1:2" has the two colons of an
    // identity, but is refused here as a bad bus number.
    if (equal_ignoring_ascii_case(*text, "all")) {
        s.kind = Selector::Kind::all;
    } else if (starts_with_ignoring_case(*text, "bus:")) {
        s.kind = Selector::Kind::bus;
        std::string number = text->substr(4);
        // Six digits at most keep the number within what stoul and unsigned can hold, and the
        // digit test rules out signs and spaces that stoul would accept.
        if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos)
            usage_error("bad bus in --display '" + *text + "': expected bus:N, N the number of /dev/i2c-N");
        s.bus = static_cast<unsigned>(std::stoul(number));
    } else if (auto first = text->find(':'); first != std::string::npos) {
        auto second = text->find(':', first + 1);
        // Exactly two colons make an identity: "OVX:27Q:" gives the parts "OVX", "27Q" and an
        // empty serial. With one colon, or three and more, the text is taken as a device name.
        if (second != std::string::npos && text->find(':', second + 1) == std::string::npos) {
            s.kind = Selector::Kind::identity;
            s.parts = {text->substr(0, first), text->substr(first + 1, second - first - 1), text->substr(second + 1)};
        } else {
            s.kind = Selector::Kind::name;
        }
    } else {
        s.kind = Selector::Kind::name;
    }
    return s;
}

std::vector<Chosen> select_monitors(const std::vector<host::DisplayInfo> &displays, const Selector &s,
                                    std::optional<int> physical) {
    if (displays.empty()) not_found("no display monitors are attached");
    if (s.kind == Selector::Kind::first) {
        check_physical(displays.front(), physical);
        return {{0, physical}};
    }
    // A device name first, even one that looks like an identity: the names
    // that worked before keep working.
    if (s.kind == Selector::Kind::name || s.kind == Selector::Kind::identity) {
        if (auto d = display_named(displays, s.text)) {
            check_physical(displays[*d], physical);
            return {{*d, physical}};
        }
        // Three letters that name no device go on to be tried as a maker; other names end here.
        if (s.kind == Selector::Kind::name && !maker_alone(s.text))
            not_found("display not found: '" + s.text + "' (attached: " + device_list(displays) + ")");
    }
    // Past this point the selector picks physical monitors by itself, so a separate number would
    // conflict with it. First display and device name have already returned with theirs.
    if (physical)
        usage_error("--physical goes with a device name: '" + s.text + "' names physical monitors itself");
    std::vector<Chosen> out;
    switch (s.kind) {
        case Selector::Kind::name:
            // What displays prints as "maker: OVX": MFG:: by another name.
            out = identity_matches(displays, {s.text, "", ""});
            if (out.empty())
                not_found("display not found: '" + s.text + "', and no monitor's maker is " + s.text +
                          " (attached:" + attached(displays) + ")");
            break;
        case Selector::Kind::identity:
            out = identity_matches(displays, s.parts);
            if (out.empty())
                not_found("no monitor is '" + s.text + "' (maker:model:serial); attached:" + attached(displays));
            break;
        case Selector::Kind::bus:
            for (std::size_t d = 0; d < displays.size(); ++d)
                if (displays[d].bus == s.bus) add_whole_display(displays, d, out);
            if (out.empty()) not_found("no display has its DDC/CI channel on bus " + std::to_string(s.bus) +
                                       " (/dev/i2c-" + std::to_string(s.bus) + "); attached:" + attached(displays));
            break;
        case Selector::Kind::all:
            for (std::size_t d = 0; d < displays.size(); ++d) add_whole_display(displays, d, out);
            if (out.empty()) not_found("no display has a physical monitor");
            break;
        default:
            break;
    }
    return out;
}

Chosen select_one(const std::vector<host::DisplayInfo> &displays, const Selector &s, std::optional<int> physical) {
    auto chosen = select_monitors(displays, s, physical);
    if (chosen.size() == 1) return chosen.front();
    // An empty result has already been reported by select_monitors, so this message is about
    // several matches, and each line of the listing carries a narrower selector to use instead.
    not_found("'" + s.text + "' names " + std::to_string(chosen.size()) +
              " monitors, and this command works on one; name one of them:" + listing(displays, chosen));
}

std::string UniqueSelector::text() const {
    return physical ? display + " -p " + std::to_string(*physical) : display;
}

namespace {

// Model, serial and maker alone first, then in pairs, then all three; among
// those of one length, the first. Bit 2 is the maker, 1 the model, 0 the
// serial.
constexpr unsigned kMasks[] = {0b010, 0b001, 0b100, 0b110, 0b011, 0b101, 0b111};

// Folds ASCII letters only, in step with the comparison in identity_matches: texts that differ
// just in the case of those letters share one count in matches_.
std::string folded(std::string s) {
    for (auto &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The selector of those parts of an identity, when each is there to be
// written: an empty part would match anything, and a colon would end it.
std::optional<std::string> partial(const Parts &have, unsigned mask, bool colons_allowed) {
    Parts wanted;
    for (std::size_t i = 0; i < 3; ++i) {
        // The highest bit goes with the first part: i = 0 tests 0b100, the maker. Mask 0b101 on
        // maker OVX, model 27Q and serial 9 therefore gives "OVX::9".
        if (!(mask & (0b100u >> i))) continue;
        if (have[i].empty() || (!colons_allowed && have[i].find(':') != std::string::npos)) return std::nullopt;
        wanted[i] = have[i];
    }
    return wanted[0] + ":" + wanted[1] + ":" + wanted[2];
}

}  // namespace

SelectorIndex::SelectorIndex(const std::vector<host::DisplayInfo> &displays) : displays_(displays) {
    for (auto &d : displays) {
        // Kept in the same form display_named compares, so of() can tell when an identity text
        // would be taken for a device name.
        device_keys_.insert(device_key(d.device));
        if (!d.physical_monitors) continue;
        for (auto &pm : *d.physical_monitors) {
            if (!pm.identity) continue;
            Parts have = identity_parts(*pm.identity);
            // A monitor adds one to the count of each combination it can fill. Two monitors of
            // model 27Q leave ":27q:" at 2, which rules that text out for both, while their
            // differing serials stay at 1. Colons are allowed here because these texts are only
            // counted; of() does not offer them.
            for (unsigned mask : kMasks)
                if (auto text = partial(have, mask, true)) ++matches_[folded(*text)];
        }
    }
}

// Tries the identity combinations first and uses the device name when none is unique. The physical
// index counts from 0 within the display, and the display index must be valid for the list the
// index was built from.
UniqueSelector SelectorIndex::of(std::size_t display, std::size_t physical) const {
    const auto *id = identity_of(displays_[display], physical);
    if (id && *id) {
        Parts have = identity_parts(**id);
        std::optional<std::string> best;
        for (unsigned mask : kMasks) {
            auto text = partial(have, mask, false);
            // Only a strictly shorter text replaces the best so far, so kMasks decides ties. For
            // OVX, 27Q and 9, all unique, ":27Q:" has five characters and is taken first, "::9"
            // with three replaces it, and "OVX::" does not.
            if (!text || (best && best->size() <= text->size())) continue;
            // A device name of that text would win over the identity.
            if (device_keys_.count(device_key(*text))) continue;
            auto found = matches_.find(folded(*text));
            // A count of 1 is this monitor itself; anything higher means another one would match
            // too.
            if (found != matches_.end() && found->second == 1) best = text;
        }
        // An identity already points at a physical monitor, and select_monitors refuses a number
        // beside it, so none is given.
        if (best) return {*best, std::nullopt};
    }
    UniqueSelector u;
    const std::string &device = displays_[display].device;
    constexpr std::string_view prefix = "\\\\.\\";
    // The prefix is dropped for easier typing, "\\.\DISPLAY1" becoming "DISPLAY1"; display_named
    // finds the display by either form.
    u.display = device.compare(0, prefix.size(), prefix) == 0 ? device.substr(prefix.size()) : device;
    // A shortened name that would be read as "all" or as a bus would select something else, so the
    // text is parsed back and the full device name kept in that case.
    Selector as_read = parse_selector(u.display);
    if (as_read.kind != Selector::Kind::name && as_read.kind != Selector::Kind::identity) u.display = device;
    const auto &pm = displays_[display].physical_monitors;
    // The device name alone does not tell several physical monitors apart, so the number is added
    // and text() gives, for example, "DISPLAY1 -p 1".
    if (pm && pm->size() > 1) u.physical = static_cast<int>(physical);
    return u;
}

UniqueSelector unique_selector(const std::vector<host::DisplayInfo> &displays, std::size_t display,
                               std::size_t physical) {
    // Builds a whole index for one answer; a caller that needs many keeps a SelectorIndex, as
    // listing() does.
    return SelectorIndex(displays).of(display, physical);
}

std::string monitor_label(const std::vector<host::DisplayInfo> &displays, const Chosen &c) {
    const auto &d = displays[c.display];
    bool several = d.physical_monitors && d.physical_monitors->size() > 1;
    // Identity matches carry a number even for a display's sole monitor, so the number is shown
    // only where there are several.
    return d.device + (c.physical && several ? " physical " + std::to_string(*c.physical) : "");
}

}  // namespace vcpctl
