// The display monitors of the Linux backend: the connected DRM connectors,
// in card then connector order (the first is the primary), and what their
// EDIDs say. Shared by the monitor operations and the display-device
// enumeration.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/edid.h"
#include "platform/linux/ddc/sysfs.h"

namespace vcpb::platform::linux_os {

struct Display {
    sysfs::Connector connector;
    std::size_t card = 0;  // index into the snapshot's cards
    std::optional<edid::Identity> identity;
    std::string description() const {
        return identity ? edid::description(*identity) : std::string("Generic PnP Monitor");
    }
};

// One reading of sysfs.
struct Snapshot {
    std::vector<sysfs::Card> cards;
    std::vector<Display> displays;  // connected connectors only
    const Display *find(const std::string &name) const {
        for (auto &d : displays)
            if (d.connector.name == name) return &d;
        return nullptr;
    }
};

// A fresh reading, or the held one while a DiscoveryHold lives.
Snapshot read_snapshot();

// Keeps one reading of sysfs for as long as it lives: every operation then
// sees the machine as it was when the hold began, so that a host that lists
// the displays and then selects one reads sysfs once. For a short command
// only, which may take the machine as unchanged while it runs; a long-lived
// host (a watcher) holds none and every enumeration reads afresh. Holds
// nest; the outermost takes the reading.
class DiscoveryHold {
   public:
    DiscoveryHold();
    ~DiscoveryHold();
    DiscoveryHold(const DiscoveryHold &) = delete;
    DiscoveryHold &operator=(const DiscoveryHold &) = delete;
};

}  // namespace vcpb::platform::linux_os
