/*
 * Turns VALUE text into a ValueArgument, resolves that against the monitor into one number, writes
 * it and, if asked, reads it back. Parsing works from the text and the MCCS table, so steps,
 * percentages and unknown words are settled later in write_value(), which has the selected monitor
 * at hand. The maximum read for a step or percentage is passed on to refusal(), which spares a
 * second read. Usage errors and failed reads or writes leave through usage_error() and failed(),
 * while a read-back that differs is returned as a status with the full report.
 */
#include "commands/writes.h"

#include <algorithm>
#include <functional>

#include <CLI/CLI.hpp>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"
#include "commands/write_check.h"
#include "readers/capabilities_parser.h"
#include "readers/mccs_table.h"

namespace vcpctl {

std::string shown_value(uint8_t code, uint32_t value) {
    const char *name = mccs::value_name(code, value);
    return std::to_string(value) + (name ? std::string(": ") + name : "");
}

void put_value(Report &r, const char *key, const char *name_key, uint8_t code, uint32_t value) {
    r.data[key] = value;
    if (const char *name = mccs::value_name(code, value)) r.data[name_key] = name;
}

namespace {

// A code missing from the table gives false, so steps and percentages are accepted for it and left
// to write_value().
bool non_continuous(uint8_t code) {
    auto *entry = mccs::find(code);
    return entry && entry->kind == mccs::Kind::non_continuous;
}

// Why write_check refuses the value, said of the monitor, or nothing:
// with the capabilities string and the maximum where the check needs them.
std::optional<std::string> refusal(const Selection &s, uint8_t code, uint32_t value, std::optional<uint32_t> maximum,
                                   const std::function<std::optional<uint32_t>()> &read_maximum) {
    std::optional<caps::Capabilities> capabilities;
    // The string is fetched only when the check can use it. If there is none, known stays null and
    // no list restricts the value.
    if (write_check::needs_capabilities(code))
        if (auto raw = host::capabilities_string(s.device(), s.physical())) capabilities = caps::parse(*raw);
    const caps::Capabilities *known = capabilities ? &*capabilities : nullptr;
    // A step or percentage brings its maximum along; a plain number arrives without one, and the
    // read happens only if the check can use it. The capabilities have to be parsed first, since a
    // list of values makes the maximum needless for a maker's code.
    if (!maximum && write_check::needs_maximum(code, known)) maximum = read_maximum();
    auto refused = write_check::check(code, value, known, maximum);
    if (!refused) return std::nullopt;
    return s.device() + " " + refused->text;
}

}  // namespace

// Tries the forms in a fixed order: unsigned percentage, signed step, name from the table, number,
// and last an unknown word. "40%" gives percent 40, while "-10%" fails the first test because of
// its sign and becomes delta -10 with delta_percent set.
ValueArgument parse_value_argument(std::string_view text, uint8_t code) {
    ValueArgument v;
    if (!text.empty() && text.back() == '%' && text[0] != '+' && text[0] != '-') {
        if (non_continuous(code))
            usage_error("a percentage ('" + std::string(text) + "') needs a continuous feature; " + vcp_label(code) +
                        " takes one of a list of values");
        uint32_t percent = parse_u32(text.substr(0, text.size() - 1), "VALUE");
        if (percent > 100)
            usage_error("'" + std::string(text) + "' is more than the whole range: a percentage is 0% to 100%");
        v.kind = ValueArgument::Kind::percent;
        v.percent = percent;
        return v;
    }
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        if (non_continuous(code))
            usage_error("a relative VALUE ('" + std::string(text) + "') needs a continuous feature; " +
                        vcp_label(code) + " takes one of a list of values");
        std::string_view number = text.substr(1);
        if (!number.empty() && number.back() == '%') {
            number.remove_suffix(1);
            v.delta_percent = true;
        }
        uint32_t amount = parse_u32(number, "VALUE");
        if (v.delta_percent && amount > 100)
            usage_error("'" + std::string(text) + "' is more than the whole range: a step is at most 100%");
        v.kind = ValueArgument::Kind::relative;
        // Widened to signed 64 bits before the minus, because negating the unsigned amount would
        // wrap around.
        v.delta = text[0] == '+' ? static_cast<int64_t>(amount) : -static_cast<int64_t>(amount);
        return v;
    }
    // Names first: some begin with a digit ("6500 K").
    auto *entry = mccs::find(code);
    if (!entry || !entry->values) {
        v.value = parse_u32(text, "VALUE");
        return v;
    }
    const std::string wanted = normalise_name(text);
    for (std::size_t i = 0; i < entry->value_count; ++i) {
        const auto &named = entry->values[i];
        if (normalise_name(named.name) == wanted) {
            v.value = named.value;
            return v;
        }
    }
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        v.value = parse_u32(text, "VALUE");
        return v;
    }
    if (text.empty()) usage_error("an empty VALUE for " + vcp_label(code));
    // Not refused yet: write_value() passes it to unknown_name(), which can name the values of the
    // selected monitor.
    v.kind = ValueArgument::Kind::name;
    v.name = std::string(text);
    return v;
}

namespace {

// A name that is none of the code's: refused with the names of the values
// the monitor lists for it (else every name the table has), the nearest
// first.
[[noreturn]] void unknown_name(const Selection &s, const Writable &w, const std::string &given) {
    auto *entry = mccs::find(w.code);
    std::vector<std::string> names;
    std::string where = "; a number or one of: ";
    if (auto raw = host::capabilities_string(s.device(), s.physical())) {
        auto capabilities = caps::parse(*raw);
        if (auto *feature = capabilities.feature(w.code); feature && feature->values)
            for (auto &listed : *feature->values) {
                const char *name = mccs::value_name(w.code, listed.value);
                names.push_back(name ? normalise_name(name) : std::to_string(listed.value));
                where = "; " + s.device() + " lists ";
            }
    }
    // With no string, or no values listed for the code, the table's names stand in and the message
    // keeps its general wording.
    if (names.empty())
        for (std::size_t i = 0; entry && i < entry->value_count; ++i)
            names.push_back(normalise_name(entry->values[i].name));
    std::vector<std::string> all;
    for (std::size_t i = 0; entry && i < entry->value_count; ++i) all.push_back(normalise_name(entry->values[i].name));
    // The name meant may be one the monitor does not list: the list says so.
    std::string hint = did_you_mean(normalise_name(given), all);
    std::string list;
    for (auto &n : names) list += (list.empty() ? "" : ", ") + n;
    usage_error("unknown value '" + given + "' for " + w.label + hint + where + list);
}

}  // namespace

std::optional<std::string> unverifiable(uint8_t code) {
    auto why = [&](const char *reason) { return vcp_label(code) + " " + reason; };
    // The input and power codes are tested before the table lookup, so they count as unverifiable
    // whatever access the table gives them.
    if (code == 0x60) return why("cannot be read back meaningfully: the monitor may leave for the new input");
    if (code == 0xD6) return why("cannot be read back meaningfully: the monitor may stop answering in its new power mode");
    auto *entry = mccs::find(code);
    if (entry && entry->access == mccs::Access::write_only) return why("is write-only");
    return std::nullopt;
}

// The number is settled first, then checked, then written, so a usage error or a failed first read
// leaves the monitor's value as it was. The report is filled in only after the write was accepted.
WriteResult write_value(const Selection &s, const Writable &w, const ValueArgument &v, const WriteOptions &o,
                        Report base) {
    auto read = [&](const char *why, vcpb_dword *current, vcpb_dword *maximum) {
        if (!w.read || !w.read(current, maximum))
            failed(std::string(why) + " " + w.label + " from " + s.device() + " failed " +
                   failure_reason("the monitor did not answer"));
    };
    WriteResult result{std::move(base), 0};
    Report &r = result.report;
    uint32_t value = v.value;
    std::optional<uint32_t> previous, known_maximum;
    bool clamped = false;
    // unknown_name() does not return, so the default value of 0 in such an argument never reaches
    // the monitor.
    if (v.kind == ValueArgument::Kind::name) unknown_name(s, w, v.name);
    if (v.kind == ValueArgument::Kind::relative || v.kind == ValueArgument::Kind::percent) {
        vcpb_dword current = 0, maximum = 0;
        read("reading", &current, &maximum);
        known_maximum = maximum;
        previous = current;
        // Adding 50 before the division rounds to nearest: 50% of 255 is (12750 + 50) / 100 = 128.
        // The 64-bit product cannot overflow.
        if (v.kind == ValueArgument::Kind::percent) {
            if (maximum == 0)
                usage_error(w.label + ": " + s.device() + " reports no maximum for it, so " +
                            std::to_string(v.percent) + "% is of no range; give the value itself");
            // Of the range the monitor reports, to the nearest value.
            value = static_cast<uint32_t>((static_cast<uint64_t>(maximum) * v.percent + 50) / 100);
        } else {
            // To the range the monitor reports: a step past either end stops
            // there.
            int64_t delta =
                v.delta_percent ? (v.delta * static_cast<int64_t>(maximum) + (v.delta < 0 ? -50 : 50)) / 100 : v.delta;
            // The 50 follows the sign of the step because integer division truncates toward zero:
            // -10% of 255 is (-2550 - 50) / 100 = -26. The signed 64-bit sum lets a step below 0
            // show as negative instead of wrapping.
            int64_t wanted = static_cast<int64_t>(current) + delta;
            int64_t within = std::clamp<int64_t>(wanted, 0, static_cast<int64_t>(maximum));
            // With a current value of 95, a step of +10 and a maximum of 100, wanted is 105 and
            // within is 100, so the step counts as clamped.
            clamped = within != wanted;
            value = static_cast<uint32_t>(within);
        }
    }
    // A read that fails in this callback is no error: it yields no maximum, and the check then has
    // no range to apply. With force, neither the capabilities string nor this read is requested.
    if (!o.force) {
        auto why = refusal(s, w.code, value, known_maximum, [&]() -> std::optional<uint32_t> {
            vcpb_dword current = 0, maximum = 0;
            if (!w.read || !w.read(&current, &maximum)) return std::nullopt;
            return maximum;
        });
        if (why) usage_error(w.label + ": " + *why + "; --force writes it anyway");
    }
    if (!w.write(value))
        failed("writing " + w.label + " = " + std::to_string(value) + " to " + s.device() + " failed " +
               failure_reason("the monitor did not accept it"));

    if (previous) put_value(r, "previous", "previous_name", w.code, *previous);
    put_value(r, "value", "value_name", w.code, value);
    if (v.kind == ValueArgument::Kind::relative) r.data["clamped"] = clamped;
    r.text = w.label + " set " + (previous ? "from " + shown_value(w.code, *previous) + " " : std::string()) + "to " +
             shown_value(w.code, value);
    if (v.kind == ValueArgument::Kind::percent) {
        r.data["percent"] = v.percent;
        r.text += " (" + std::to_string(v.percent) + "% of " + std::to_string(*known_maximum) + ")";
    }
    if (clamped) r.text += value == 0 ? " (stopped at 0)" : " (stopped at the maximum)";
    if (!o.verify) return result;

    if (auto why = unverifiable(w.code)) {
        // The field has three states: null when a read-back would mean nothing, true when the
        // values match, false when they differ.
        r.data["verified"] = nullptr;
        r.data["not_verified"] = *why;
        r.text += "; not verified: " + *why;
        return result;
    }
    vcpb_dword current = 0, maximum = 0;
    read("reading back", &current, &maximum);
    r.data["verified"] = current == value;
    put_value(r, "read_back", "read_back_name", w.code, current);
    if (current == value) {
        r.text += "; read back: the same";
        return result;
    }
    r.text += "; but the monitor reports " + shown_value(w.code, current) + ": the value did not take";
    // Handed back as a status and not raised through failed(), so that the caller still gets the
    // report with both values.
    result.status = static_cast<int>(Exit::failed);
    return result;
}

// CLI11 binds each flag to the field itself and sets it while parsing, so options must live at
// least until the command line is parsed.
void add_write_options(CLI::App &command, WriteOptions &options) {
    command.add_flag("--verify", options.verify,
                     "read the value back after the write and fail (exit 1, both values) when it did not take; "
                     "input (VCP 0x60), power (VCP 0xD6) and write-only codes cannot be read back and say so");
    command.add_flag("--force", options.force,
                     "write a value above the maximum the monitor reports for the code, or one that its "
                     "capabilities string does not list for it");
}

int print_write(const WriteResult &w, bool json) {
    print(w.report, json);
    if (w.status) report_error(w.report.text);
    return w.status;
}

}  // namespace vcpctl
