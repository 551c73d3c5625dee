// What a world description says about its physical monitors beyond what
// the simulated world itself holds: who each monitor is (an optional "edid"
// in hex), and the bytes of its capabilities string.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_reader.h"
#include "monitor_identity.h"

namespace vcpctl {

// By display, then physical monitor; absent where the world gives no EDID.
using WorldIdentities = std::vector<std::vector<std::optional<MonitorIdentity>>>;

// Reads every "edid" of a world description that load_world accepted. An
// EDID is hex, two digits to a byte, spaces and line breaks allowed; one that
// is not hex or not an EDID is a usage error naming its place.
WorldIdentities load_identities(const nlohmann::json &description, const std::string &file);

std::optional<MonitorIdentity> identity_of(const WorldIdentities &identities, std::size_t display,
                                           std::size_t physical);

// A capabilities string is bytes, not text: each character of the JSON
// string, U+0000 to U+00FF, is the byte of that number, so that a world can
// hold what monitors send (a NUL at the end, a byte 0xFF). Other characters
// are refused.
std::string capabilities_bytes(const JsonNode &n);

}  // namespace vcpctl
