/*
 * Does the work behind the commands: it selects a monitor, reads or writes it through the library,
 * and returns a Report holding JSON data and text side by side. A Selection comes first, because
 * the library calls take no monitor argument and act on the one that init_MCCS selected. Reads
 * fill their report here; writes that carry a value are wrapped as a Writable and go through
 * write_value. A library call that does not succeed ends in failed(), with the platform's reason
 * where it has one. render turns the finished Report into one of its two forms.
 */
#include "commands/commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "readers/capabilities_parser.h"
#include "base/failure.h"
#include "readers/mccs_table.h"
#include "commands/monitor_reports.h"
#include "base/text.h"
#include "commands/write_check.h"
#include "commands/writes.h"

namespace vcpctl {

namespace {

std::string yes_no(bool b) { return b ? "yes" : "no"; }

// A negative code marks a feature without one. It is tested before the cast, which would turn -1
// into a huge unsigned number.
std::string code_text(int code) { return code < 0 ? "no VCP code" : "VCP " + hex_code(static_cast<unsigned>(code)); }

// A code whose values run from 0 to the maximum the monitor reports (a
// continuous code, or one of the maker's the write check takes so): its
// JSON says the minimum, 0, as the features with a minimum of their own do.
bool has_range(uint8_t code) { return write_check::needs_maximum(code, nullptr); }

// "15: DisplayPort 1" where the MCCS table names the value; the name also
// goes into the report's data under `key`.
std::string named_value(Report &r, const char *key, int code, uint32_t value) {
    // A negative code is ruled out first, since the cast to uint8_t would turn -1 into 0xFF, a
    // code of its own. Without a name the key is left out of the data and the text is the bare
    // number.
    const char *name = code < 0 ? nullptr : mccs::value_name(static_cast<uint8_t>(code), value);
    if (name) r.data[key] = name;
    return std::to_string(value) + (name ? std::string(": ") + name : "");
}

// A word as the shell reads it back: quoted when it holds more than
// letters, digits and - _ . : /.
std::string shell_word(const std::string &word) {
    // An empty word is not plain: unquoted, it would vanish from the command line. The test for c
    // == 0 is needed because strchr also finds the terminating null of its list.
    bool plain = !word.empty();
    for (char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && (c == 0 || !std::strchr("-_.:/", c))) plain = false;
    if (plain) return word;
#ifdef _WIN32
    return "\"" + word + "\"";
#endif
    // Nothing is special inside single quotes except the quote itself, so each one closes the
    // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

// The extra search for unlinked buses runs only for a bus:N selector that no listed display
// matches; other selectors work on the plain list. The list returned is the one that indexes from
// select_one refer to.
std::vector<host::DisplayInfo> displays_for(const Selector &selector) {
    auto displays = host::displays();
    if (selector.kind == Selector::Kind::bus &&
        std::none_of(displays.begin(), displays.end(), [&](const host::DisplayInfo &d) { return d.bus == selector.bus; }))
        host::find_unlinked_buses(displays);
    return displays;
}

// Lists the displays afresh, picks one and selects it. The same list must go to select_one and
// select, since the choice is an index into it.
Selection::Selection(const Target &target) {
    Selector selector = parse_selector(target.display);
    auto displays = displays_for(selector);
    select(displays, select_one(displays, selector, target.physical));
}

// For a caller that already has the list: chosen must have been made from this very list, as its
// display index is used without a range check.
Selection::Selection(const std::vector<host::DisplayInfo> &displays, const Chosen &chosen) { select(displays, chosen); }

void Selection::select(const std::vector<host::DisplayInfo> &displays, const Chosen &chosen) {
    const auto &display = displays[chosen.display];
    device_ = display.device;
    // Without a named physical monitor the first one, 0, is used, and the flag passed to init_MCCS
    // below is 0 to say that nobody asked for it by number.
    physical_ = chosen.physical.value_or(0);
    // monitor_ is filled only when the platform listed the physical monitors and the number is
    // within the list; otherwise it keeps its initial state, and init_MCCS decides whether the
    // selection works.
    if (display.physical_monitors && static_cast<std::size_t>(physical_) < display.physical_monitors->size())
        monitor_ = (*display.physical_monitors)[static_cast<std::size_t>(physical_)];
    WideString name = to_wide(device_);
    // The choice flag asks for the physical monitor only when one was named.
    if (!init_MCCS(static_cast<int>(chosen.display), name.c_str(), chosen.physical ? 1 : 0, physical_))
        failed("could not select " + device_ + ": the platform gave no physical monitors for it");
}
// Neither this call nor the reads and writes take a handle: they act on the library's current
// selection. A Selection must therefore outlive the calls made for it, and two of them should not
// overlap. When the constructor throws, this does not run.
Selection::~Selection() { FreePhysicalMonitor(); }

Json Selection::where() const { return Json{{"display", device_}, {"physical", physical_}}; }

Report list_displays() {
    Report r;
    r.data["displays"] = Json::array();
    auto displays = host::displays();
    // Built from the whole list, so that the selector printed for one monitor can take the others
    // into account.
    SelectorIndex selectors(displays);
    for (std::size_t index = 0; index < displays.size(); ++index) {
        auto &d = displays[index];
        Json entry{{"display", d.device}, {"primary", d.primary}};
        r.text += (r.text.empty() ? "" : "\n") + caps::printable_text(d.device) + (d.primary ? "  (primary)" : "");
        // Three cases stay apart: a list with entries, an empty list (the platform said there are
        // none, JSON []), and no list at all (the platform did not say, JSON null).
        if (d.physical_monitors) {
            entry["physical_monitors"] = Json::array();
            if (d.physical_monitors->empty()) r.text += "\n  no physical monitors";
            for (std::size_t i = 0; i < d.physical_monitors->size(); ++i) {
                auto &pm = (*d.physical_monitors)[i];
                auto selector = selectors.of(index, i);
                entry["physical_monitors"].push_back(
                    {{"physical", i},
                     {"description", pm.description},
                     {"identity", pm.identity ? identity_json(*pm.identity) : Json(nullptr)},
                     {"selector", {{"display", selector.display},
                                   {"physical", selector.physical ? Json(*selector.physical) : Json(nullptr)}}}});
                r.text += "\n  physical " + std::to_string(i) + ": " + caps::printable_text(pm.description);
                if (pm.identity)
                    for (auto &line : identity_lines(*pm.identity)) r.text += "\n    " + line;
                // The selector is quoted for the shell so that the line can be pasted: :VG278H:
                // stays as it is, while a model name with a space gets quotes. -p appears only
                // when the selector needs a number.
                r.text += "\n    select with: -d " + shell_word(selector.display) +
                          (selector.physical ? " -p " + std::to_string(*selector.physical) : "");
            }
        } else {
            entry["physical_monitors"] = nullptr;
            r.text += "\n  physical monitors: unknown (the platform did not say)";
        }
        r.data["displays"].push_back(entry);
    }
    // Each display adds at least its name line, so the text is empty only when there are no
    // displays; the JSON then holds an empty array.
    if (r.text.empty()) r.text = "no display monitors";
    return r;
}

Report list_features() {
    Report r;
    r.data["features"] = Json::array();
    r.text = "features (get FEATURE, set FEATURE VALUE):";
    for (auto &f : features()) {
        Json aliases = Json::array();
        for (auto *a : f.aliases) aliases.push_back(a);
        Json entry{{"feature", f.name}, {"description", describe(f)}};
        // The key is left out, not set to null, for a feature without a VCP code.
        if (f.vcp_code >= 0) entry["vcp_code"] = hex_code(static_cast<unsigned>(f.vcp_code));
        // What a feature can do is read from which of its functions are set: get_range means it
        // reports a minimum, and a null set means that set FEATURE takes no VALUE.
        entry["reports_minimum"] = f.get_range != nullptr;
        entry["takes_value"] = f.set != nullptr;
        entry["aliases"] = aliases;
        r.data["features"].push_back(entry);
        // Two aliases a and b give "; also a, b"; without aliases nothing is added.
        std::string also;
        for (auto *a : f.aliases) also += (also.empty() ? "; also " : ", ") + std::string(a);
        // snprintf limits the line to 199 characters and the terminator, so longer descriptions or
        // more aliases call for a larger buffer.
        char line[200];
        std::snprintf(line, sizeof line, "\n  %-19s %-12s %s%s", f.name, code_text(f.vcp_code).c_str(),
                      describe(f).c_str(), also.c_str());
        r.text += line;
    }
    r.data["support_queries"] = Json::array();
    r.text += "\nsupport queries (query SUPPORT):";
    // These codes are cast without a test for a negative one, so an entry of this table must have
    // a code.
    for (auto &q : support_queries()) {
        r.data["support_queries"].push_back(
            {{"support", q.name}, {"description", describe(q)}, {"vcp_code", hex_code(static_cast<unsigned>(q.vcp_code))}});
        char line[160];
        std::snprintf(line, sizeof line, "\n  %-19s %-12s %s", q.name, code_text(q.vcp_code).c_str(), describe(q).c_str());
        r.text += line;
    }
    return r;
}

// Asks the platform for its last failure and uses the given words when it has none. Call it right
// after the call that failed, before another platform call is made.
std::string failure_reason(const std::string &otherwise) {
    return "(" + host::platform_failure().value_or(otherwise) + ")";
}

Report get_feature(const Selection &s, const Feature &f) {
    vcpb_dword minimum = 0, current = 0, maximum = 0;
    // get_range is preferred because it alone gives a minimum. A feature must have one of the two
    // functions to be read here, and only a return of 1 counts as success.
    bool ok = f.get_range ? f.get_range(&minimum, &current, &maximum) == 1 : f.get(&current, &maximum) == 1;
    if (!ok)
        failed("reading " + std::string(f.name) + " from " + s.device() + " failed " +
               failure_reason("the monitor did not answer"));
    Report r;
    r.data = s.where();
    r.data["feature"] = f.name;
    if (f.vcp_code >= 0) r.data["vcp_code"] = hex_code(static_cast<unsigned>(f.vcp_code));
    // Without get_range, minimum is still the 0 it started with, which is right for a code that
    // runs from 0. For other codes the key is left out, as a minimum would mean nothing.
    if (f.get_range || has_range(f.mccs_code)) r.data["minimum"] = minimum;
    r.data["current"] = current;
    r.data["maximum"] = maximum;
    // named_value also stores current_name in the data while the text is built. A reading of 50
    // out of 100 from a feature with a minimum of 0 ends in "= 50 (minimum 0, maximum 100)".
    r.text = std::string(f.name) + " = " + named_value(r, "current_name", f.vcp_code, current) + " (" +
             (f.get_range ? "minimum " + std::to_string(minimum) + ", " : "") + "maximum " + std::to_string(maximum) +
             ")";
    return r;
}

// An empty result means that the feature takes no value, not that one is missing: a missing VALUE
// is a usage error. set_feature relies on this to choose between write_value and set_fixed.
std::optional<ValueArgument> parse_set_value(const Feature &f, const std::optional<std::string> &value_text) {
    if (!f.set) {
        if (value_text) usage_error(std::string(f.name) + " takes no VALUE: setting it always writes 1");
        return std::nullopt;
    }
    if (!value_text) usage_error("set " + std::string(f.name) + " needs a VALUE");
    return parse_value_argument(*value_text, f.mccs_code);
}

namespace {

Report feature_base(const Selection &s, const Feature &f) {
    Report r;
    r.data = s.where();
    r.data["feature"] = f.name;
    if (f.vcp_code >= 0) r.data["vcp_code"] = hex_code(static_cast<unsigned>(f.vcp_code));
    return r;
}

Report vcp_base(const Selection &s, uint8_t code) {
    Report r;
    r.data = s.where();
    r.data["vcp_code"] = hex_code(code);
    r.data["name"] = mccs::describe(code);
    return r;
}

// The functions hold f by reference, so the feature must outlive the Writable. read stays null
// when the feature has no way to be read, which write_value has to allow for.
Writable writable(const Feature &f) {
    Writable w{f.name, f.vcp_code, f.mccs_code, nullptr, [&f](vcpb_dword v) { return f.set(v) == 1; }};
    if (f.get_range)
        w.read = [&f](vcpb_dword *current, vcpb_dword *maximum) {
            // A Writable's read has no place for a minimum, so it is fetched and dropped.
            vcpb_dword minimum = 0;
            return f.get_range(&minimum, current, maximum) == 1;
        };
    else if (f.get)
        w.read = [&f](vcpb_dword *current, vcpb_dword *maximum) { return f.get(current, maximum) == 1; };
    return w;
}

// The same for a bare VCP code, which is always given a read function. The code is captured by
// value, since the parameter is gone by the time the functions run.
Writable writable(uint8_t code) {
    return {vcp_label(code), code, code,
            [code](vcpb_dword *current, vcpb_dword *maximum) {
                return Projector_Get_VCP_code(code, current, maximum) == 1;
            },
            [code](vcpb_dword v) { return Projector_SET_VCP_code(code, v) == 1; }};
}

}  // namespace

WriteResult set_feature(const Selection &s, const Feature &f, const std::optional<ValueArgument> &value,
                        const WriteOptions &o) {
    // A value may be given only for a feature whose set is not null, because writable(f) calls it;
    // parse_set_value keeps to that.
    if (value) return write_value(s, writable(f), *value, o, feature_base(s, f));
    // A feature that takes no value: its operation always writes 1.
    if (f.set_fixed() != 1)
        failed("writing " + std::string(f.name) + " = 1 to " + s.device() + " failed " +
               failure_reason("the monitor did not accept it"));
    WriteResult result{feature_base(s, f), 0};
    result.report.data["value"] = 1;
    result.report.text = std::string(f.name) + " set to 1";
    if (o.verify) {
        // Its 1 is a command, not a value the monitor keeps.
        const std::string why = std::string(f.name) + " writes a command, not a value that can be read back";
        // null, not false: the write was neither confirmed nor contradicted, and not_verified
        // gives the reason.
        result.report.data["verified"] = nullptr;
        result.report.data["not_verified"] = why;
        result.report.text += "; not verified: " + why;
    }
    return result;
}

// Parses the text, writes with the default options and keeps only the report of the result.
Report set_feature(const Selection &s, const Feature &f, const std::optional<std::string> &value_text) {
    return set_feature(s, f, parse_set_value(f, value_text), WriteOptions{}).report;
}

WriteResult set_vcp(const Selection &s, uint8_t code, const ValueArgument &value, const WriteOptions &o) {
    return write_value(s, writable(code), value, o, vcp_base(s, code));
}

Report set_vcp(const Selection &s, uint8_t code, uint32_t value) {
    // The number is wrapped as an absolute value, so it takes the same path through write_value as
    // one from the command line.
    return set_vcp(s, code, ValueArgument{ValueArgument::Kind::absolute, value, 0, false, 0, {}}, WriteOptions{}).report;
}

Report get_vcp(const Selection &s, uint8_t code) {
    vcpb_dword current = 0, maximum = 0;
    if (Projector_Get_VCP_code(code, &current, &maximum) != 1)
        failed("reading VCP " + hex_code(code) + " from " + s.device() + " failed " +
               failure_reason("the monitor did not answer"));
    Report r = vcp_base(s, code);
    // The library call gives no minimum for a bare code, so 0 is written here for codes that run
    // from 0 and the key is left out for the others.
    if (has_range(code)) r.data["minimum"] = 0;
    r.data["current"] = current;
    r.data["maximum"] = maximum;
    r.text = vcp_label(code) + " = " + named_value(r, "current_name", code, current) + " (maximum " +
             std::to_string(maximum) + ")";
    return r;
}

Report query_support(const Selection &s, const SupportQuery &q) {
    vcpb_dword current = 0, maximum = 0;
    if (q.query(&current, &maximum) != 1)
        failed("reading " + std::string(q.name) + " support (VCP " + hex_code(static_cast<unsigned>(q.vcp_code)) +
               ") from " + s.device() + " failed " + failure_reason("the monitor did not answer"));
    Report r;
    r.data = s.where();
    r.data["support"] = q.name;
    r.data["vcp_code"] = hex_code(static_cast<unsigned>(q.vcp_code));
    r.data["current"] = current;
    r.data["maximum"] = maximum;
    r.text = std::string(q.name) + " (VCP " + hex_code(static_cast<unsigned>(q.vcp_code)) + ") = " +
             std::to_string(current) + " (maximum " + std::to_string(maximum) + ")";
    // What the answer says, as far as its form tells: a question of yes or
    // no answers 0 or 1; the others answer with bits, one a thing supported.
    const bool asks_yes_or_no = q.vcp_code == 0xEE || q.vcp_code == 0xEF;
    // A yes or no question answered with anything above 1, say 3, gets neither an answer nor bits:
    // only the raw numbers are reported.
    if (asks_yes_or_no && current <= 1) {
        r.data["answer"] = current == 1;
        r.text += ": " + yes_no(current == 1);
    } else if (!asks_yes_or_no) {
        // A current value of 5 gives the bits 0 and 2 and the text ": bits 0, 2 set"; 4 gives ":
        // bit 2 set"; 0 gives an empty array and ": no bit set".
        Json bits = Json::array();
        std::string list;
        for (unsigned bit = 0; bit < 32; ++bit)
            if (current & (1u << bit)) {
                bits.push_back(bit);
                list += (list.empty() ? "" : ", ") + std::to_string(bit);
            }
        r.data["bits"] = bits;
        r.text += bits.empty() ? ": no bit set" : (bits.size() == 1 ? ": bit " : ": bits ") + list + " set";
    }
    return r;
}

// Needs no Selection: the question is about the machine, not one monitor. Having no parameters, it
// also fits the function type that report_check takes.
Report maker_display() {
    bool attached = ovri_query_projector_model_name();
    Report r;
    r.data["maker_display_attached"] = attached;
    r.text = "a display of the maker (OVX) is attached: " + yes_no(attached);
    return r;
}

// Like maker_display, this asks without a Selection and reports the library's answer as a yes or
// no.
Report clone_topology() {
    bool clone = GetCurrentDisplayConfig();
    Report r;
    r.data["clone_topology"] = clone;
    r.text = "the displays are in clone topology: " + yes_no(clone);
    return r;
}

// An indent of -1 keeps the object on one line. Bytes that are not valid UTF-8, as a monitor's
// strings may hold, are replaced; by default dump would throw on them.
std::string render(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Names reach reports from files and platforms; no control character of
// theirs reaches the terminal.
std::string render(const Report &r, bool json) { return json ? render(r.data) : caps::printable_text(r.text, true); }

}  // namespace vcpctl
