// The library state: the one process-wide record of every cell that lives
// from one call to the next. All initial values are static; nothing is
// computed at load.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vcpb {

namespace p = platform;

constexpr int kWantedDeviceNameLength = 255;  // elements, terminator included
constexpr int kExecutableNameLength = 260;    // elements, terminator included
constexpr int kProfileSlots = 256;
constexpr int kMaxCountedEntries = 255;

struct ProfileEntry {
    p::WCHAR executable_name[kExecutableNameLength];
    p::DWORD display_mode;
};

struct LibraryState {
    // Monitor selection.
    int32_t monitor_index = -1;
    p::WCHAR wanted_device_name[kWantedDeviceNameLength] = {};
    p::HMONITOR found_monitor = nullptr;
    p::DWORD physical_monitor_count = 0;
    // Present only while it holds handles the platform gave: those are ours
    // to destroy.
    p::PHYSICAL_MONITOR *physical_monitor_array = nullptr;

    // Reading cells, shared by the named readers.
    p::DWORD reading_minimum = 0;
    p::DWORD reading_current = 0;
    p::DWORD reading_maximum = 0;

    // Application profile table.
    ProfileEntry application_profile_table[kProfileSlots] = {};
    int32_t entry_count = 0;
    p::DWORD pending_mode = 0;

    // Foreground watcher.
    p::DWORD default_display_mode = 0;
    p::HWINEVENTHOOK hook_handle = nullptr;
    vcpb_app_name_callback application_name_callback = nullptr;
    p::WCHAR foreground_application_name[kExecutableNameLength] = {};
    bool foreground_application_name_present = false;
    bool matched_flag = false;
};

// The process-wide record.
LibraryState &state();

// Puts every cell back to its load-time value without touching the platform.
// For tests only: a host never needs it, so it is not exported.
void reset_library_state();

}  // namespace vcpb
