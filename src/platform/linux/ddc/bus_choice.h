// Which I2C bus carries a display's DDC channel: the connector's own link
// when the driver gives one, else the card's one bus that shows the
// display's EDID. Shared by the monitor operations, which open it, and by
// vcpctl's diagnostics, which say how it was found or why none was.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/ddc/sysfs.h"

namespace vcpb::platform::linux_os {

struct Snapshot;
struct Display;
class Channel;

// How a display's DDC bus was found, or why none was.
struct DdcBusChoice {
    std::optional<unsigned> bus;
    sysfs::BusSource source = sysfs::BusSource::none;
    // Found by EDID, or not: the card's buses, not linked to a connector,
    // whose EDID at 0x50 is the display's; the other connectors of the card
    // without a link that show the same EDID; the buses that could not be
    // opened to be asked, with the errno; and those another process held
    // (channel.h) while they were to be asked.
    std::vector<unsigned> matching;
    std::vector<std::string> same_edid;
    std::vector<std::pair<unsigned, int>> unopened;
    std::vector<unsigned> busy;
};

// The DDC bus of a display: its connector's `ddc` link, else an i2c-N
// adapter below the connector, else the card's one bus whose EDID at 0x50
// is the connector's. A bus found by EDID must be the only such bus, and
// the connector the only one of its card without a link that shows that
// EDID: two identical monitors (the same EDID, serial 0 included) could
// not be told apart, so neither is given a bus rather than one guessed.
// Each bus thus goes to at most one connector.
// chosen, when given, takes the bus found by EDID still open from its probe.
DdcBusChoice choose_ddc_bus(const Snapshot &snapshot, const Display &display,
                            std::unique_ptr<Channel> *chosen = nullptr);
std::optional<unsigned> ddc_bus(const Snapshot &snapshot, const Display &display);

}  // namespace vcpb::platform::linux_os
