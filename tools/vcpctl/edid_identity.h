// The identity part of an EDID, for vcpctl's displays listing: the base
// block's vendor and product fields and its text descriptors, nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "monitor_identity.h"

namespace vcpctl {

// Only the first 128 bytes are read; a wrong checksum is tolerated (the
// identity is still what the block says). Nothing when the block is shorter
// than 128 bytes or its header is wrong; why, in *why.
std::optional<MonitorIdentity> identity_from_edid(std::string_view edid, std::string *why = nullptr);

}  // namespace vcpctl
