// The operations of the Linux backend, one per field of the seam, with the
// seam's own signatures; and the helpers its files share.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/linux/ddc/sysfs.h"
#include "platform/platform.h"

namespace vcpb::platform::linux_os {

VCPB_PLATFORM_OPERATIONS(VCPB_DECLARE_OPERATION)

// Text into a fixed WCHAR field of a record, as UTF-16, cut to fit and
// ended with a null.
template <std::size_t N>
void put(WCHAR (&field)[N], const std::string &text) {
    auto wide = utf::to_utf16<WCHAR>(text);
    std::size_t n = std::min(wide.size(), N - 1);
    std::copy_n(wide.begin(), n, field);
    field[n] = 0;
}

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

// Why the last VCP or capabilities operation of this process failed, when
// it failed because another process held the bus (channel.h); nothing
// after a success or any other failure. For a host's messages: the library
// itself reports only that the call failed.
std::optional<std::string> busy_failure();

// The capabilities string that a live physical monitor handle of the
// connector has already read, as the capabilities operations give it;
// nothing when no live handle has read it. Reads nothing from the display:
// a host that shows the string beside the library's own check (vcpctl caps)
// takes the library's read instead of making a second one.
std::optional<std::string> kept_capabilities(const std::string &connector);

// Hot-plug: closes at once the descriptor of every physical monitor handle
// on the bus, which the kernel is removing (it waits for every open
// descriptor before the bus can go). The handles stay valid for
// DestroyPhysicalMonitors; their DDC/CI operations fail from now on.
void release_bus(unsigned bus);
// The same for every handle whose connector is no longer connected, or
// whose connector's linked bus is now another one.
void release_stale_buses(const Snapshot &snapshot);

}  // namespace vcpb::platform::linux_os
