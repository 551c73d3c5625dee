// The rules' view of the machine's monitors, from what the host layer
// lists (host.h): the ids the service gives them, so that reports and
// the service name a monitor alike.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "rules/host.h"

namespace vcpctl::rules {

// "m" and the EDID's 16 hex digits; "_2", "_3" for a second and third
// monitor of the same EDID, in connector order; without an EDID "c_" and
// the device name with each character other than a letter or digit as '_'.
// One Monitor per physical monitor of each display.
std::vector<Monitor> monitors_of(const std::vector<host::DisplayInfo> &displays);

}  // namespace vcpctl::rules
