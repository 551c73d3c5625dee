// What a command shows: JSON for scripts and text for people, made from one
// report, so that the two never say different things.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vcpctl {

using Json = nlohmann::ordered_json;

struct Report {
    Json data;
    std::string text;  // one or more lines, without the final newline
};

// The text of a report as printed: JSON on one line, or the text.
std::string render(const Report &r, bool json);
std::string render(const Json &j);

// Written whole, with its newline: a capabilities string may hold NUL bytes.
void print(const Report &r, bool json);

// "VCP 0x10", or "no VCP code" for -1 (the platform's dedicated operation).
std::string code_text(int code);

// "15: DisplayPort 1" where the MCCS table names the value; the name also
// goes into the report's data under `key`.
std::string named_value(Report &r, const char *key, int code, uint32_t value);

// The reason a failure message gives in parentheses: the platform's, when
// it has one (host::platform_failure()), else the one given.
std::string failure_reason(const std::string &otherwise);

}  // namespace vcpctl
