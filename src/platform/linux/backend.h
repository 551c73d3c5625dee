// The operations of the Linux backend, one per field of the seam, with the
// seam's own signatures; and the helpers its files share.
#pragma once

#include <optional>

#include "platform/platform.h"

namespace vcpb::platform::linux_os {

VCPB_PLATFORM_OPERATIONS(VCPB_DECLARE_OPERATION)

struct Snapshot;
struct Display;
// The DDC bus of a display: its connector's `ddc` link, else an i2c-N
// adapter below the connector, else the card's bus whose EDID at 0x50 is
// the connector's. Nothing when none is found.
std::optional<unsigned> ddc_bus(const Snapshot &snapshot, const Display &display);

}  // namespace vcpb::platform::linux_os
