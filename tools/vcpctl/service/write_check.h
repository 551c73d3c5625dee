// What the service refuses to write without the caller's force flag: a code
// the monitor's capabilities do not list, and the values vcpctl's own
// writes refuse (commands/write_check.h, the one check of every write).
// The service asks it here alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "readers/capabilities_parser.h"
#include "service/engine.h"

namespace vcpctl::service {

// Refused, with a message that says what the monitor lists, when the
// capabilities (when known) do not list the code, or when write_check
// refuses the value (the maximum the one last read). Nothing: let it
// through. label names the monitor in the message.
std::optional<Outcome> refuse_write(const caps::Capabilities *capabilities, const std::optional<Known> &known,
                                    uint8_t code, uint32_t value, const std::string &label);

// Whether the capabilities (when known) list the code.
bool listed(const caps::Capabilities *capabilities, uint8_t code);

}  // namespace vcpctl::service
