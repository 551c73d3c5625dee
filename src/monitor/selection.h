// Monitor selection: which physical monitor every feature call addresses.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vcpb::monitor {

bool select(int32_t monitor_index, const platform::WCHAR *device_name, int32_t choice_flag,
            int32_t physical_index);
void release();
int32_t monitor_index();

// The selected monitor's handle, or null when no selection is in force.
platform::HANDLE selected_monitor();

}  // namespace vcpb::monitor
