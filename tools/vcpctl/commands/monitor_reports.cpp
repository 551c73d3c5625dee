/*
 * Turns what a monitor says of itself into reports. The capabilities string is fetched through the
 * host and parsed once; the parsed form then goes to capabilities_json for programs and
 * capabilities_text for people, and display_mode_line sets the library's own check beside it.
 * raw_capabilities skips the parsing and gives the string as sent. Bytes from the monitor may be
 * in no known encoding, so they pass through bytes_json on the way to JSON and through
 * caps::printable in the parsed text.
 */
#include "commands/monitor_reports.h"

#include <cstdio>

#include "base/failure.h"
#include "host/host.h"
#include "readers/mccs_table.h"
#include "base/text.h"

namespace vcpctl {

namespace {

std::string hex2(unsigned b) {
    char buf[8];
    // The mask keeps the result to two digits, so bytes written one after another stay in pairs.
    std::snprintf(buf, sizeof buf, "%02X", b & 0xFFu);
    return buf;
}

// Null tells a field that was not sent from one sent empty, which gives "".
Json optional_text(const std::optional<std::string> &s) { return s ? bytes_json(*s) : Json(nullptr); }

// The monitor's own names for the values of a code, by value: vcpname gives
// them in the order in which vcp lists the values.
const std::string *monitor_value_name(const caps::Capabilities &c, const caps::Feature &f, std::size_t index) {
    const caps::FeatureName *n = c.name_of(f.code);
    // Null also when the monitor names fewer values than it lists. The pointer leads into c, so it
    // must not outlive it.
    if (!n || index >= n->value_names.size()) return nullptr;
    return &n->value_names[index];
}

// f.values must be set and index within it, as in the loop of feature_line. The monitor's own name
// is preferred and quoted, to tell it from an MCCS name, which has no quotes: 11 ("Name") against
// 11 (Name). Values nested under this one follow in brackets, as in 02 [04 05].
std::string value_text(const caps::Capabilities &c, const caps::Feature &f, std::size_t index) {
    const caps::Value &v = (*f.values)[index];
    std::string out = hex2(v.value);
    if (auto *own = monitor_value_name(c, f, index))
        out += " (\"" + caps::printable(*own) + "\")";
    else if (const char *name = mccs::value_name(f.code, v.value))
        out += " (" + std::string(name) + ")";
    if (!v.sub_values.empty()) {
        out += " [";
        for (std::size_t i = 0; i < v.sub_values.size(); ++i) out += (i ? " " : "") + hex2(v.sub_values[i]);
        out += "]";
    }
    return out;
}

std::string feature_line(const caps::Capabilities &c, const caps::Feature &f) {
    std::string line = hex_code(f.code) + " " + mccs::describe(f.code);
    if (const caps::FeatureName *n = c.name_of(f.code); n && !n->name.empty())
        line += ", named \"" + caps::printable(n->name) + "\" by the monitor";
    // A code that the MCCS table does not have gets no brackets; one whose kind is unspecified
    // shows its access alone.
    if (const mccs::VcpCode *entry = mccs::find(f.code)) {
        line += " [";
        if (entry->kind != mccs::Kind::unspecified) line += std::string(mccs::kind_abbreviation(entry->kind)) + ", ";
        line += std::string(mccs::access_abbreviation(entry->access)) + "]";
    }
    // No list at all adds nothing to the line, while an empty list is said to be empty.
    if (f.values) {
        line += ":";
        if (f.values->empty()) line += " no values listed";
        for (std::size_t i = 0; i < f.values->size(); ++i) line += (i ? ", " : " ") + value_text(c, f, i);
    }
    return line;
}

// The library's own display-mode check of the string, which is a rule of its
// own (no vcp at all, or "E0(" after "vcp"), not a reading of the string;
// where the string as read above says otherwise, that too.
std::string display_mode_line(const caps::Capabilities &c, bool library_says) {
    std::string line = "display mode (VCP 0xE0), the library's own check (Projector_Get_VCP_Support_List): ";
    line += library_says ? "yes" : "no";
    const caps::Feature *e0 = c.feature(0xE0);
    // Counts as a yes when 0xE0 is listed with at least one value. The check and this reading can
    // differ, since the library asks only for "E0(" after "vcp": an empty "E0()" passes there and
    // not here.
    bool read = e0 && e0->values && !e0->values->empty();
    if (read == library_says) return line;
    line += "; the string as read above: ";
    // These reasons for a no are reached when the library said yes; the last branch is the
    // opposite case, where values were read and the library said no.
    if (!c.vcp)
        line += "no VCP features given";
    else if (!e0)
        line += "0xE0 not listed";
    else if (!read)
        line += "0xE0 listed without values";
    else
        line += "0xE0 listed with values";
    return line;
}

}  // namespace

// Takes each byte as the character of the same number and writes it in UTF-8. The result is valid
// UTF-8 whatever the monitor sent, and a reader can get the bytes back, one per character.
Json bytes_json(std::string_view bytes) {
    std::string utf8;
    for (char ch : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for ASCII in the
        // test below.
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            utf8.push_back(ch);
        } else {
            // Two bytes are enough up to 0xFF: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
            // 0xA9.
            utf8.push_back(static_cast<char>(0xC0 | (b >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return Json(utf8);
}

// Keeps the difference between a part that was not sent and one sent empty: cmds, vcp and a
// feature's values are null in the first case and an empty array in the second. The lists from
// vcpname on are arrays in either case.
Json capabilities_json(const caps::Capabilities &c) {
    Json j;
    j["prot"] = optional_text(c.prot);
    j["type"] = optional_text(c.type);
    j["model"] = optional_text(c.model);
    // The version once; the field as sent beside it only where it says
    // another thing ("0201") or no version at all.
    auto version = c.mccs_ver ? caps::version(*c.mccs_ver) : std::nullopt;
    std::string shown = version ? std::to_string(version->major) + "." + std::to_string(version->minor) : "";
    j["mccs_version"] = version ? Json(shown) : Json(nullptr);
    // Without a readable version, shown is empty, so whatever nonempty text was sent differs from
    // it and is kept.
    if (c.mccs_ver && *c.mccs_ver != shown) j["mccs_ver"] = optional_text(c.mccs_ver);
    if (c.cmds) {
        j["cmds"] = Json::array();
        for (uint8_t b : *c.cmds) j["cmds"].push_back(hex_code(b));
    } else {
        j["cmds"] = nullptr;
    }
    if (c.vcp) {
        j["vcp"] = Json::array();
        for (auto &f : *c.vcp) {
            // Null for a code outside the MCCS table; type and access are then null, while the
            // name still comes from describe.
            const mccs::VcpCode *entry = mccs::find(f.code);
            Json item{{"code", hex_code(f.code)}, {"name", mccs::describe(f.code)}};
            item["type"] = entry ? Json(mccs::kind_name(entry->kind)) : Json(nullptr);
            item["access"] = entry ? Json(mccs::access_name(entry->access)) : Json(nullptr);
            const caps::FeatureName *own = c.name_of(f.code);
            item["monitor_name"] = own && !own->name.empty() ? bytes_json(own->name) : Json(nullptr);
            if (f.values) {
                item["values"] = Json::array();
                for (std::size_t i = 0; i < f.values->size(); ++i) {
                    const caps::Value &v = (*f.values)[i];
                    const char *name = mccs::value_name(f.code, v.value);
                    // The same index as the value's, since names and values are matched by
                    // position. Both names are given here, where the text form chooses one.
                    const std::string *own_name = monitor_value_name(c, f, i);
                    Json value{{"value", hex_code(v.value)}, {"name", name ? Json(name) : Json(nullptr)}};
                    value["monitor_name"] = own_name ? bytes_json(*own_name) : Json(nullptr);
                    value["sub_values"] = Json::array();
                    for (uint8_t s : v.sub_values) value["sub_values"].push_back(hex_code(s));
                    item["values"].push_back(value);
                }
            } else {
                item["values"] = nullptr;
            }
            j["vcp"].push_back(item);
        }
    } else {
        j["vcp"] = nullptr;
    }
    j["vcpname"] = Json::array();
    for (auto &n : c.vcp_names) {
        Json names = Json::array();
        for (auto &v : n.value_names) names.push_back(bytes_json(v));
        j["vcpname"].push_back({{"code", hex_code(n.code)}, {"name", bytes_json(n.name)}, {"value_names", names}});
    }
    j["windows"] = Json::array();
    for (auto &w : c.windows) {
        Json fields = Json::array();
        for (auto &f : w.fields) fields.push_back({{"tag", bytes_json(f.tag)}, {"value", bytes_json(f.value)}});
        j["windows"].push_back({{"tag", bytes_json(w.tag)}, {"fields", fields}});
    }
    j["binary"] = Json::array();
    for (auto &b : c.binaries) {
        std::string hex;
        for (char ch : b.bytes) hex += hex2(static_cast<unsigned char>(ch));
        // The bytes are complete here, two digits each without spaces, so the hex text is twice as
        // long as length says.
        j["binary"].push_back({{"tag", bytes_json(b.tag)}, {"length", b.bytes.size()}, {"bytes", hex}});
    }
    j["other"] = Json::array();
    for (auto &f : c.others) j["other"].push_back({{"tag", bytes_json(f.tag)}, {"value", bytes_json(f.value)}});
    j["problems"] = Json::array();
    for (auto &p : c.problems) j["problems"].push_back({{"offset", p.offset}, {"message", p.message}});
    j["canonical"] = bytes_json(caps::canonical(c));
    return j;
}

// Collects the lines first and joins them at the end. Parts that nearly every reader looks for say
// "not given" when absent; the rarer ones further down are left out.
std::string capabilities_text(const caps::Capabilities &c) {
    std::vector<std::string> lines;
    auto text = [&](const char *label, const std::optional<std::string> &v) {
        lines.push_back(std::string(label) + ": " + (v ? caps::printable(*v) : "not given"));
    };
    text("model", c.model);
    text("type", c.type);
    text("protocol", c.prot);
    if (!c.mccs_ver) {
        lines.push_back("MCCS version: not given");
    } else {
        auto v = caps::version(*c.mccs_ver);
        std::string shown = v ? std::to_string(v->major) + "." + std::to_string(v->minor) : std::string();
        std::string as_sent = caps::printable(*c.mccs_ver);
        // Three outcomes: unreadable text is shown with a remark, "2.1" is shown as it is, and a
        // field that reads as 2.1 but is written otherwise shows both forms.
        lines.push_back("MCCS version: " + (!v ? as_sent + " (not a version number)"
                                            : shown == as_sent ? shown : shown + " (sent as " + as_sent + ")"));
    }
    if (c.cmds) {
        std::string line = "commands:";
        if (c.cmds->empty()) line += " none listed";
        for (uint8_t b : *c.cmds) line += " " + hex2(b);
        lines.push_back(line);
    } else {
        lines.push_back("commands: not given");
    }
    if (c.vcp) {
        lines.push_back("VCP features: " + std::to_string(c.vcp->size()));
        for (auto &f : *c.vcp) lines.push_back("  " + feature_line(c, f));
    } else {
        lines.push_back("VCP features: not given");
    }
    for (auto &n : c.vcp_names) {
        if (c.feature(n.code)) continue;  // shown with its feature
        std::string line = "named but not listed: " + hex_code(n.code) + " \"" + caps::printable(n.name) + "\"";
        // The first value is led in by ", values ", the others by ", ".
        for (std::size_t i = 0; i < n.value_names.size(); ++i)
            line += (i ? ", " : ", values ") + std::string("\"") + caps::printable(n.value_names[i]) + "\"";
        lines.push_back(line);
    }
    for (auto &w : c.windows) {
        std::string line = caps::printable(w.tag) + ":";
        for (auto &f : w.fields) line += " " + caps::printable(f.tag) + "(" + caps::printable(f.value) + ")";
        lines.push_back(line);
    }
    for (auto &b : c.binaries) {
        std::string line = (b.tag.empty() ? std::string("binary") : caps::printable(b.tag)) + ": " +
                           std::to_string(b.bytes.size()) + " bytes";
        // Long blocks are cut to 32 bytes here and end in " ..."; the size before them is still
        // the full one, and the JSON has the rest.
        constexpr std::size_t kShown = 32;
        for (std::size_t i = 0; i < b.bytes.size() && i < kShown; ++i)
            line += (i ? " " : ", ") + hex2(static_cast<unsigned char>(b.bytes[i]));
        if (b.bytes.size() > kShown) line += " ...";
        lines.push_back(line);
    }
    if (!c.others.empty()) {
        std::string line = "other fields:";
        for (auto &f : c.others) line += " " + caps::printable(f.tag) + "(" + caps::printable(f.value) + ")";
        lines.push_back(line);
    }
    if (!c.problems.empty()) {
        lines.push_back("could not read, or read by guessing:");
        // The offset is the one the parser recorded with the problem.
        for (auto &p : c.problems) lines.push_back("  at byte " + std::to_string(p.offset) + ": " + p.message);
    }
    std::string out;
    // The newline goes between lines, so the text ends without one and the caller adds its own.
    for (auto &l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

Report describe_capabilities(const Selection &s) {
    // The library's check first: where the platform keeps the string it read
    // for the selection, the host then takes it without asking again.
    bool listed = Projector_Get_VCP_Support_List();
    // A bus that another process holds would only be waited for again.
    if (auto busy = host::platform_failure())
        failed("reading the capabilities string of " + s.device() + " failed (" + *busy + ")");
    // Dereferenced below without another test, so failed must not return.
    auto raw = host::capabilities_string(s.device(), s.physical());
    if (!raw)
        failed("reading the capabilities string of " + s.device() + " failed " +
               failure_reason("the monitor did not answer"));
    return capabilities_report(s.where(), *raw, listed);
}

// Works from a string already in hand and asks no monitor, so the caller supplies where it came
// from and the library's verdict. The parsed results are added to the keys that where already
// holds.
Report capabilities_report(Json where, const std::string &raw, bool library_says) {
    caps::Capabilities c = caps::parse(raw);
    Report r;
    r.data = std::move(where);
    r.data["display_mode_listed"] = library_says;
    r.data["capabilities"] = capabilities_json(c);
    r.text = capabilities_text(c) + "\n" + display_mode_line(c, library_says);
    return r;
}

Report raw_capabilities(const Selection &s) {
    // The library's check is not run first here, as its answer is not part of this report.
    auto raw = host::capabilities_string(s.device(), s.physical());
    if (!raw)
        failed("reading the capabilities string of " + s.device() + " failed " +
               failure_reason("the monitor did not answer"));
    Report r;
    r.data = s.where();
    r.data["raw"] = bytes_json(*raw);
    // The text is the string byte for byte, neither wrapped nor made printable; the JSON beside it
    // has the UTF-8 form.
    r.text = *raw;
    return r;
}

// Details that the monitor did not give become null, so the keys are the same for each monitor.
// The serial text and the serial number are separate fields, and either may be missing without the
// other. The maker's name is looked up from the PnP ID with the given file, and is null when none
// is found.
Json identity_json(const MonitorIdentity &id, const std::string &pnp_ids_file) {
    auto maker = maker_name(id.pnp_id, pnp_ids_file);
    Json texts = Json::array();
    for (auto &t : id.texts) texts.push_back(bytes_json(t));
    return Json{{"pnp_id", id.pnp_id},
                {"maker", maker ? Json(*maker) : Json(nullptr)},
                {"product_code", id.product_code},
                {"product_name", id.product_name.empty() ? Json(nullptr) : bytes_json(id.product_name)},
                {"serial", id.serial.empty() ? Json(nullptr) : bytes_json(id.serial)},
                {"serial_number", id.serial_number ? Json(*id.serial_number) : Json(nullptr)},
                {"week", id.week ? Json(*id.week) : Json(nullptr)},
                {"year", id.year ? Json(*id.year) : Json(nullptr)},
                {"model_year", id.model_year},
                {"texts", texts}};
}

}  // namespace vcpctl
