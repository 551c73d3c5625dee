// The simulated display devices (adapters and their displays) and the
// display configuration database.
#pragma once

namespace vcpb::sim {

struct DeviceTree {};

}  // namespace vcpb::sim
