// What a world description says about its physical monitors beyond what
// the simulated world itself holds: who each monitor is (an optional "edid"
// in hex), and the bytes of its capabilities string. The world loader reads
// both.
#pragma once

#include <cstddef>
#include <string>

#include "files/json_reader.h"
#include "readers/monitor_identity.h"

namespace vcpctl {

// Who a physical monitor is, by its "edid" in hex: two digits to a byte,
// spaces and line breaks allowed. One that is not hex or not an EDID is a
// usage error naming its place.
MonitorIdentity edid_identity(const JsonNode &n);

// A capabilities string is bytes, not text: each character of the JSON
// string, U+0000 to U+00FF, is the byte of that number, so that a world can
// hold what monitors send (a NUL at the end, a byte 0xFF). Other characters
// are refused, and so is a string longer than any monitor can send: DDC/CI
// reads it in fragments at 16-bit offsets.
constexpr std::size_t kLongestCapabilities = 65536;
std::string capabilities_bytes(const JsonNode &n);

}  // namespace vcpctl
