#include "commands/writes.h"

#include <algorithm>

#include <CLI/CLI.hpp>

#include "readers/capabilities_parser.h"
#include "base/failure.h"
#include "base/output.h"
#include "readers/mccs_table.h"
#include "base/text.h"

namespace vcpctl {

namespace {

bool non_continuous(uint8_t code) {
    auto *entry = mccs::find(code);
    return entry && entry->kind == mccs::Kind::non_continuous;
}

// "15: DisplayPort 1", or "15" where the table names no value.
std::string shown_value(uint8_t code, uint32_t value) {
    const char *name = mccs::value_name(code, value);
    return std::to_string(value) + (name ? std::string(": ") + name : "");
}

void put_value(Report &r, const char *key, const char *name_key, uint8_t code, uint32_t value) {
    r.data[key] = value;
    if (const char *name = mccs::value_name(code, value)) r.data[name_key] = name;
}

}  // namespace

ValueArgument parse_value_argument(std::string_view text, uint8_t code) {
    ValueArgument v;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        if (non_continuous(code))
            usage_error("a relative VALUE ('" + std::string(text) + "') needs a continuous feature; " +
                        vcp_label(code) + " takes one of a list of values");
        uint32_t amount = parse_u32(text.substr(1), "VALUE");
        v.kind = ValueArgument::Kind::relative;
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
    std::string names;
    for (std::size_t i = 0; i < entry->value_count; ++i) {
        const auto &named = entry->values[i];
        if (normalise_name(named.name) == wanted) {
            v.value = named.value;
            return v;
        }
        names += (names.empty() ? "" : ", ") + normalise_name(named.name);
    }
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        v.value = parse_u32(text, "VALUE");
        return v;
    }
    usage_error("unknown value '" + std::string(text) + "' for " + vcp_label(code) + "; a number or one of: " + names);
}

std::optional<std::string> unverifiable(uint8_t code) {
    auto why = [&](const char *reason) { return vcp_label(code) + " " + reason; };
    if (code == 0x60) return why("cannot be read back meaningfully: the monitor may leave for the new input");
    if (code == 0xD6) return why("cannot be read back meaningfully: the monitor may stop answering in its new power mode");
    auto *entry = mccs::find(code);
    if (entry && entry->access == mccs::Access::write_only) return why("is write-only");
    return std::nullopt;
}

void check_listed_value(const Selection &s, uint8_t code, uint32_t value, const std::string &label) {
    if (!non_continuous(code)) return;
    auto raw = host::capabilities_string(s.device(), s.physical());
    if (!raw) return;
    auto caps = caps::parse(*raw);
    auto *feature = caps.feature(code);
    if (!feature || !feature->values || feature->values->empty()) return;
    std::string listed;
    for (auto &v : *feature->values) {
        if (v.value == value) return;
        listed += (listed.empty() ? "" : ", ") + shown_value(code, v.value);
    }
    usage_error(label + ": " + s.device() + " does not list the value " + shown_value(code, value) +
                " in its capabilities string; it lists " + listed + " (--force writes it anyway)");
}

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
    std::optional<uint32_t> previous;
    bool clamped = false;
    if (v.kind == ValueArgument::Kind::relative) {
        vcpb_dword current = 0, maximum = 0;
        read("reading", &current, &maximum);
        // To the range the monitor reports: a step past either end stops there.
        int64_t wanted = static_cast<int64_t>(current) + v.delta;
        int64_t within = std::clamp<int64_t>(wanted, 0, static_cast<int64_t>(maximum));
        clamped = within != wanted;
        previous = current;
        value = static_cast<uint32_t>(within);
    }
    if (!o.force) check_listed_value(s, w.code, value, w.label);
    if (!w.write(value))
        failed("writing " + w.label + " = " + std::to_string(value) + " to " + s.device() + " failed " +
               failure_reason("the monitor did not accept it"));

    if (previous) put_value(r, "previous", "previous_name", w.code, *previous);
    put_value(r, "value", "value_name", w.code, value);
    if (previous) r.data["clamped"] = clamped;
    r.text = w.label + " set " + (previous ? "from " + shown_value(w.code, *previous) + " " : std::string()) + "to " +
             shown_value(w.code, value);
    if (clamped) r.text += value == 0 ? " (stopped at 0)" : " (stopped at the maximum)";
    if (!o.verify) return result;

    if (auto why = unverifiable(w.code)) {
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
    result.status = static_cast<int>(Exit::failed);
    return result;
}

void add_write_options(CLI::App &command, WriteOptions &options) {
    command.add_flag("--verify", options.verify,
                     "read the value back after the write and fail (exit 1, both values) when it did not take; "
                     "input (VCP 0x60), power (VCP 0xD6) and write-only codes cannot be read back and say so");
    command.add_flag("--force", options.force,
                     "write a value that the monitor's capabilities string does not list for the code");
}

int print_write(const WriteResult &w, bool json) {
    print(w.report, json);
    if (w.status) report_error(w.report.text);
    return w.status;
}

}  // namespace vcpctl
