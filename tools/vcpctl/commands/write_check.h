// Whether a value may go to a monitor's VCP code without --force: the one
// check of vcpctl's writes (set, vcp set, load, watch) and of the session
// service's SetVcp and StepVcp, so that a value one of them refuses is
// refused by all. (The service refuses besides a code the capabilities
// string does not list at all, which vcpctl's own writes send: its
// clients' sliders and keys have no business with such a code.) It asks
// nothing of the monitor itself: the caller gives
// what it knows (the parsed capabilities string, the maximum read for the
// code), and the check says which of the two it needs for a code.
//
// The rules, for every code:
// - A code that takes one of a list of values (MCCS non-continuous, or one
//   MCCS leaves to the maker) and for which the capabilities string lists
//   values takes only those.
// - A continuous code, and one of the maker's features (0xE0 to 0xEF) whose
//   values the string does not list, takes 0 to the maximum the monitor
//   reports for it. A maximum of 0 tells no range, and is no limit.
// - Whatever the caller does not know (no capabilities string, a maximum
//   that could not be read) limits nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "readers/capabilities_parser.h"

namespace vcpctl::write_check {

// Whether check() may use the capabilities string for this code: ask the
// monitor for it (or take the one remembered) only when so.
bool needs_capabilities(uint8_t code);
// Whether check() may use the maximum, given the capabilities (null when
// none were read): read the code first only when so.
bool needs_maximum(uint8_t code, const caps::Capabilities *capabilities);

struct Refusal {
    enum class Why {
        out_of_range,  // above the maximum the monitor reports
        not_listed,    // not among the values the capabilities string lists
    };
    Why why;
    // What is wrong, said of the monitor, whose name (and the code's) the
    // caller puts before it: "reports a maximum of 100; 150 is above it",
    // "lists 0, 1, 2, 3, 4 for it in its capabilities string, not 9".
    std::string text;
};

// Nothing when `value` may be written to `code`, else why not.
std::optional<Refusal> check(uint8_t code, uint32_t value, const caps::Capabilities *capabilities,
                             std::optional<uint32_t> maximum);

}  // namespace vcpctl::write_check
