// What the monitor operations (monitors.cpp) offer beside the seam: why a
// call failed when another process held the bus, the capabilities already
// read, and the release of buses that hot-plug takes away.
#pragma once

#include <optional>
#include <string>

namespace vcpb::platform::linux_os {

struct Snapshot;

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
