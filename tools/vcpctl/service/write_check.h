// What the service refuses to write without the caller's force flag: what
// vcpctl refuses (commands/writes.h). The one place the service asks it, so
// that the shared check of careful writes replaces it here alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "readers/capabilities_parser.h"
#include "service/engine.h"

namespace vcpctl::service {

// Refused, with a message that says what the monitor lists, when the
// capabilities (when known) do not list the code, or list values for a
// code that is not continuous (the maker's display mode included) and not
// this one; or when the value is above the maximum the monitor last
// reported for a code without a list. Nothing: let it
// through. label names the monitor in the message.
std::optional<Outcome> refuse_write(const caps::Capabilities *capabilities, const std::optional<Known> &known,
                                    uint8_t code, uint32_t value, const std::string &label);

// Whether the capabilities (when known) list the code.
bool listed(const caps::Capabilities *capabilities, uint8_t code);

}  // namespace vcpctl::service
