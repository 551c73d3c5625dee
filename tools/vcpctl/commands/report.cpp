/*
 * Turns a Report into the one string that is printed, as JSON or as text, and builds phrases that
 * other commands put into their reports and failure messages.
 */
#include "commands/report.h"

#include "base/output.h"
#include "base/text.h"
#include "host/host.h"
#include "readers/capabilities_parser.h"
#include "readers/mccs_table.h"

namespace vcpctl {

// Indent -1 keeps the JSON on one line, and the replace handler substitutes invalid UTF-8 where
// dump would otherwise throw.
std::string render(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Names reach reports from files and platforms; no control character of
// theirs reaches the terminal.
std::string render(const Report &r, bool json) { return json ? render(r.data) : caps::printable_text(r.text, true); }

void print(const Report &r, bool json) { write_out(render(r, json) + "\n"); }

std::string code_text(int code) { return code < 0 ? "no VCP code" : "VCP " + hex_code(static_cast<unsigned>(code)); }

std::string named_value(Report &r, const char *key, int code, uint32_t value) {
    // A negative code has no table entry to look up, so the value is shown as a bare number.
    const char *name = code < 0 ? nullptr : mccs::value_name(static_cast<uint8_t>(code), value);
    if (name) r.data[key] = name;
    return std::to_string(value) + (name ? std::string(": ") + name : "");
}

std::string failure_reason(const std::string &otherwise) {
    return "(" + host::platform_failure().value_or(otherwise) + ")";
}

}  // namespace vcpctl
