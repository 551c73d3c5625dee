#include "monitor/selection.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "state.h"
#include "support.h"

namespace vcpb::monitor {

namespace p = platform;

namespace {

// Identical unit by unit, terminators included. The platform's name is read
// only within its 32 units, also when it carries no terminator.
bool same_device_name(const p::WCHAR (&device)[32], const p::WCHAR *wanted) {
    for (int i = 0; i < 32; ++i) {
        if (device[i] != wanted[i]) return false;
        if (device[i] == 0) return true;
    }
    return false;
}

p::BOOL VCPB_STDCALL match_monitor(p::HMONITOR monitor, p::HDC, p::RECT *, p::LPARAM) {
    p::MONITORINFOEXW info{};
    info.cbSize = p::kMonitorInfoExSize;
    if (p::in_force().GetMonitorInfoW(monitor, &info) != 0 && same_device_name(info.szDevice, state().wanted_device_name))
        state().found_monitor = monitor;
    return 1;  // visit every monitor
}

// Destroys the handles the platform gave and frees the array; the found
// monitor stays.
void drop_physical_monitors() {
    auto &s = state();
    if (s.physical_monitor_array) {
        if (s.physical_monitor_count != 0) p::in_force().DestroyPhysicalMonitors(s.physical_monitor_count, s.physical_monitor_array);
        p::in_force().ReleaseMemory(s.physical_monitor_array);
        s.physical_monitor_array = nullptr;
    }
}

}  // namespace

bool select(int32_t monitor_index, const p::WCHAR *device_name, int32_t choice_flag, int32_t physical_index) {
    auto &s = state();
    if (monitor_index < 0) return false;
    // A name that does not fit the wanted device name is refused like a
    // negative index: nothing changes.
    int length = bounded_length(device_name, kWantedDeviceNameLength);
    if (length < 0) return false;

    // The selection being replaced is released first, so re-selecting
    // without FreePhysicalMonitor leaks no handle.
    drop_physical_monitors();

    std::memcpy(s.wanted_device_name, device_name, sizeof(p::WCHAR) * (length + 1));
    p::in_force().EnumDisplayMonitors(nullptr, nullptr, &match_monitor, 0);

    // With no match, found_monitor still holds an earlier match (if not
    // released since) or null, for which the count query fails.
    p::BOOL counted = p::in_force().GetNumberOfPhysicalMonitorsFromHMONITOR(s.found_monitor, &s.physical_monitor_count);
    s.monitor_index = monitor_index;
    if (counted == 0) return false;
    // No physical monitor: nothing to select.
    if (s.physical_monitor_count == 0) return false;

    const p::DWORD count = s.physical_monitor_count;
    // A count whose array does not fit the address space (32-bit) is no
    // selection.
    auto *array = zeroed_array<p::PHYSICAL_MONITOR>(count);
    if (!array) return false;

    if (p::in_force().GetPhysicalMonitorsFromHMONITOR(s.found_monitor, count, array) == 0) {
        // No handles to keep: the array goes at once instead of waiting for
        // the release.
        p::in_force().ReleaseMemory(array);
        return false;
    }
    s.physical_monitor_array = array;

    // The chosen monitor trades places with the first, so the release still
    // destroys every handle. An index outside the array keeps the first.
    if (count > 1 && choice_flag == 1 && physical_index > 0 && static_cast<p::DWORD>(physical_index) < count)
        std::swap(array[0], array[physical_index]);
    return true;
}

void release() {
    drop_physical_monitors();
    state().found_monitor = nullptr;
}

int32_t monitor_index() { return state().monitor_index; }

p::HANDLE selected_monitor() {
    auto &s = state();
    if (!s.physical_monitor_array || s.physical_monitor_count == 0) return nullptr;
    return s.physical_monitor_array[0].hPhysicalMonitor;
}

}  // namespace vcpb::monitor
