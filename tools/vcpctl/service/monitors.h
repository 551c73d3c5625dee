// Which monitors the session has, as the service names them: each
// connected display with who it is (its EDID), its DDC bus, the object id
// under which the service shows it on the bus, and the shortest vcpctl -d
// selector that names it alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace vcpctl::service {

struct MonitorInfo {
    std::string id;         // see object_ids()
    std::string connector;  // the display's device name: card0-DP-1
    std::optional<unsigned> bus;
    std::vector<uint8_t> edid;  // as the kernel read it; empty when none
    std::optional<MonitorIdentity> identity;
    std::string description;  // the EDID's product name, else "Generic PnP Monitor"
    std::string fingerprint;  // 16 hex digits of the EDID's hash; empty without an EDID
    std::string selector;     // the shortest -d selector that names it alone
};

// The monitors connected now, in connector order (displays() of the host
// layer), their buses found as the library finds them; empty when there is
// no DRM device.
std::vector<MonitorInfo> discover();

// The monitors as the selector code takes a display list.
std::vector<host::DisplayInfo> as_displays(const std::vector<MonitorInfo> &monitors);

// "m" and the EDID's fingerprint, so that a monitor keeps its id across
// replugs and restarts; for the second and later connected monitors of one
// EDID "_2", "_3" in connector order; without an EDID "c_" and the
// connector with every byte but a letter or digit as "_". Fills in id.
void assign_ids(std::vector<MonitorInfo> &monitors);

}  // namespace vcpctl::service
