// The win32 backend's display monitors (user32), physical monitors and
// DDC/CI (dxva2). Each hands its arguments to the platform unchanged and
// returns the platform's result.
#include "platform/win32/backend.h"

namespace vcpb::platform::win32 {

// Enumeration is synchronous: the callback runs for each monitor before this returns, so data may
// point at the caller's locals.
BOOL EnumDisplayMonitors(HDC dc, const RECT *clip, MONITORENUMPROC callback, LPARAM data) {
    // The leading :: picks the SDK's function; without it the name would resolve to this wrapper
    // in the namespace.
    return ::EnumDisplayMonitors(handle<::HDC>(dc), record<const ::RECT>(clip),
                                 reinterpret_cast<::MONITORENUMPROC>(callback), static_cast<::LPARAM>(data));
}

// The caller sets cbSize beforehand; the platform reads it to tell whether the record has room for
// szDevice.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW *info) {
    return ::GetMonitorInfoW(handle<::HMONITOR>(monitor), record<::MONITORINFOEXW>(info));
}

// The count sizes the array that GetPhysicalMonitorsFromHMONITOR fills, so this call comes first.
BOOL GetNumberOfPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD *count) {
    return ::GetNumberOfPhysicalMonitorsFromHMONITOR(handle<::HMONITOR>(monitor), count);
}

// The array must hold count elements. The handles written there belong to the caller until passed
// to DestroyPhysicalMonitors.
BOOL GetPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD count, PHYSICAL_MONITOR *monitors) {
    return ::GetPhysicalMonitorsFromHMONITOR(handle<::HMONITOR>(monitor), count, record<::PHYSICAL_MONITOR>(monitors));
}

// Closes the handles in the array but does not free the array, whose memory stays the caller's to
// release.
BOOL DestroyPhysicalMonitors(DWORD count, PHYSICAL_MONITOR *monitors) {
    return ::DestroyPhysicalMonitors(count, record<::PHYSICAL_MONITOR>(monitors));
}

// No casts here: HANDLE, BYTE and DWORD are asserted in windows_api.h to be the SDK's own types.
BOOL SetVCPFeature(HANDLE monitor, BYTE code, DWORD value) { return ::SetVCPFeature(monitor, code, value); }

BOOL GetVCPFeatureAndVCPFeatureReply(HANDLE monitor, BYTE code, MC_VCP_CODE_TYPE *code_type, DWORD *current,
                                     DWORD *maximum) {
    // The two enums are distinct types, so the pointer needs record, which refuses to compile if
    // their sizes differ.
    return ::GetVCPFeatureAndVCPFeatureReply(monitor, code, record<::MC_VCP_CODE_TYPE>(code_type), current, maximum);
}

BOOL SetMonitorBrightness(HANDLE monitor, DWORD value) { return ::SetMonitorBrightness(monitor, value); }

BOOL SetMonitorContrast(HANDLE monitor, DWORD value) { return ::SetMonitorContrast(monitor, value); }

BOOL SetMonitorRedGreenOrBlueGain(HANDLE monitor, MC_GAIN_TYPE gain, DWORD value) {
    // Passed by value, so a plain cast is enough; it keeps the colour because the enumerators are
    // asserted equal.
    return ::SetMonitorRedGreenOrBlueGain(monitor, static_cast<::MC_GAIN_TYPE>(gain), value);
}

BOOL GetMonitorBrightness(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum) {
    return ::GetMonitorBrightness(monitor, minimum, current, maximum);
}

BOOL GetMonitorContrast(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum) {
    return ::GetMonitorContrast(monitor, minimum, current, maximum);
}

BOOL GetMonitorRedGreenOrBlueGain(HANDLE monitor, MC_GAIN_TYPE gain, DWORD *minimum, DWORD *current,
                                  DWORD *maximum) {
    return ::GetMonitorRedGreenOrBlueGain(monitor, static_cast<::MC_GAIN_TYPE>(gain), minimum, current, maximum);
}

// The length counts the terminating null, so a buffer of exactly that many chars is large enough
// for CapabilitiesRequestAndCapabilitiesReply.
BOOL GetCapabilitiesStringLength(HANDLE monitor, DWORD *length) { return ::GetCapabilitiesStringLength(monitor, length); }

BOOL CapabilitiesRequestAndCapabilitiesReply(HANDLE monitor, char *buffer, DWORD length) {
    return ::CapabilitiesRequestAndCapabilitiesReply(monitor, buffer, length);
}

// dxva2 gives no EDID; a Windows host finds it through the system itself.
BOOL GetPhysicalMonitorEDID(HANDLE, BYTE *, DWORD *) { return 0; }

}  // namespace vcpb::platform::win32
