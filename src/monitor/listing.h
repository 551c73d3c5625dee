// The display listing of the native library (include/vcpbridge_displays.h):
// every display monitor of the platform in force with its physical
// monitors, their descriptions and who they are, through the same
// operations a selection uses, without touching the selection.
#pragma once

#include <cstdint>

#include "vcpbridge_displays.h"

namespace vcpb::monitor {

int32_t list_displays(vcpb_display_info *displays, int32_t capacity);

}  // namespace vcpb::monitor
