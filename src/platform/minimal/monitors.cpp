// The minimal backend's display monitor, physical monitor and DDC/CI: one
// of each, answering at once.
#include <cstring>

#include "platform/minimal/backend.h"

namespace vcpb::platform::minimal {

using vcpb::minimal::g_world;
using vcpb::minimal::kPhysical;

// Calls back once, before returning, and ignores the callback's result because there is no second
// monitor to skip. The rectangle lives on this stack frame, so the callback must not keep its
// address.
BOOL EnumDisplayMonitors(HDC, const RECT *, MONITORENUMPROC callback, LPARAM data) {
    RECT r{0, 0, 1920, 1080};
    callback(vcpb::minimal::kMonitor, nullptr, &r, data);
    return 1;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW *info) {
    if (monitor != vcpb::minimal::kMonitor) return 0;
    info->rcMonitor = info->rcWork = {0, 0, 1920, 1080};
    info->dwFlags = 1;
    vcpb::minimal::copy_text(info->szDevice, vcpb::minimal::kDeviceName);
    return 1;
}


BOOL GetNumberOfPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD *count) {
    if (monitor != vcpb::minimal::kMonitor) return 0;
    *count = 1;
    return 1;
}

BOOL GetPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD count, PHYSICAL_MONITOR *monitors) {
    // The count has to be exactly the 1 that GetNumberOfPhysicalMonitorsFromHMONITOR reports; a
    // larger array is refused too.
    if (monitor != vcpb::minimal::kMonitor || count != 1) return 0;
    monitors[0].hPhysicalMonitor = kPhysical;
    monitors[0].szPhysicalMonitorDescription[0] = 0;
    return 1;
}

// Nothing was allocated for the physical monitor, so there is nothing to release and kPhysical
// keeps working afterwards.
BOOL DestroyPhysicalMonitors(DWORD, PHYSICAL_MONITOR *) { return 1; }

BOOL SetVCPFeature(HANDLE monitor, BYTE code, DWORD value) {
    if (monitor != kPhysical) return 0;
    // A BYTE code reaches 0 to 255, exactly the table's 256 entries, so no range check is needed.
    // The value is stored as given, without comparing it with the maximum.
    g_world.vcp[code].current = value;
    return 1;
}

// The code type is ignored and its pointer is not written, so a caller must not read it after the
// call.
BOOL GetVCPFeatureAndVCPFeatureReply(HANDLE monitor, BYTE code, MC_VCP_CODE_TYPE *, DWORD *current, DWORD *maximum) {
    if (monitor != kPhysical) return 0;
    *current = g_world.vcp[code].current;
    *maximum = g_world.vcp[code].maximum;
    return 1;
}

namespace {
// Shared by the brightness, contrast and gain setters. Those readings are separate from the vcp
// table, so a value set here does not show up in GetVCPFeatureAndVCPFeatureReply.
BOOL set_current(HANDLE monitor, vcpb::minimal::Reading &r, DWORD value) {
    if (monitor != kPhysical) return 0;
    r.current = value;
    return 1;
}
BOOL get_reading(HANDLE monitor, const vcpb::minimal::Reading &r, DWORD *minimum, DWORD *current, DWORD *maximum) {
    if (monitor != kPhysical) return 0;
    *minimum = r.minimum;
    *current = r.current;
    *maximum = r.maximum;
    return 1;
}
}  // namespace

BOOL SetMonitorBrightness(HANDLE monitor, DWORD value) { return set_current(monitor, g_world.brightness, value); }
BOOL SetMonitorContrast(HANDLE monitor, DWORD value) { return set_current(monitor, g_world.contrast, value); }
BOOL SetMonitorRedGreenOrBlueGain(HANDLE monitor, MC_GAIN_TYPE gain, DWORD value) {
    // The range test comes before the indexing because gain has three entries; any other value
    // returns 0 without touching the array.
    return gain >= 0 && gain <= 2 ? set_current(monitor, g_world.gain[gain], value) : 0;
}
BOOL GetMonitorBrightness(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum) {
    return get_reading(monitor, g_world.brightness, minimum, current, maximum);
}
BOOL GetMonitorContrast(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum) {
    return get_reading(monitor, g_world.contrast, minimum, current, maximum);
}
BOOL GetMonitorRedGreenOrBlueGain(HANDLE monitor, MC_GAIN_TYPE gain, DWORD *minimum, DWORD *current,
                                  DWORD *maximum) {
    return gain >= 0 && gain <= 2 ? get_reading(monitor, g_world.gain[gain], minimum, current, maximum) : 0;
}

BOOL GetCapabilitiesStringLength(HANDLE monitor, DWORD *length) {
    if (monitor != kPhysical) return 0;
    *length = static_cast<DWORD>(g_world.capabilities.size() + 1);
    return 1;
}

BOOL CapabilitiesRequestAndCapabilitiesReply(HANDLE monitor, char *buffer, DWORD length) {
    if (monitor != kPhysical || length == 0) return 0;
    std::size_t n = g_world.capabilities.size() + 1;
    // Copies the smaller of the reply and the buffer. A reply of 11 bytes in a buffer of 20 writes
    // 11 and leaves the other 9 alone.
    std::memcpy(buffer, g_world.capabilities.c_str(), n < length ? n : length);
    return 1;
}

// The one monitor has no EDID to tell.
BOOL GetPhysicalMonitorEDID(HANDLE, BYTE *, DWORD *) { return 0; }

}  // namespace vcpb::platform::minimal
