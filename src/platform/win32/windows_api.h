// The Windows API as the win32 backend sees it: the SDK as every Windows
// part of ours sees it (sdk.h), and compile-time proof that the seam's own
// types are laid out like the platform's, so that pointers to them can be
// handed to the platform with a cast.
//
// In the library only this backend includes windows.h. The seam is included
// first: several of its constants share their names with the SDK's macros,
// which would otherwise rewrite the seam's declarations.
#pragma once

#include "platform/platform.h"

namespace vcpb::platform::win32::seam_values {
namespace p = vcpb::platform;
// Captured before the SDK's macros of the same names exist.
constexpr p::DWORD display_device_active = p::DISPLAY_DEVICE_ACTIVE;
constexpr p::DWORD display_device_mirroring_driver = p::DISPLAY_DEVICE_MIRRORING_DRIVER;
constexpr p::UINT32 qdc_database_current = p::QDC_DATABASE_CURRENT;
constexpr p::LONG error_success = p::ERROR_SUCCESS;
constexpr p::DWORD event_system_foreground = p::EVENT_SYSTEM_FOREGROUND;
constexpr p::DWORD event_system_minimizeend = p::EVENT_SYSTEM_MINIMIZEEND;
constexpr p::DWORD winevent_outofcontext = p::WINEVENT_OUTOFCONTEXT;
constexpr p::DWORD winevent_skipownprocess = p::WINEVENT_SKIPOWNPROCESS;
constexpr p::DWORD process_query_information = p::PROCESS_QUERY_INFORMATION;
constexpr p::DWORD process_vm_read = p::PROCESS_VM_READ;
}  // namespace vcpb::platform::win32::seam_values

#include "platform/win32/sdk.h"
// The backend alone: the file-name component of a path.
#include <shlwapi.h>

#include <cstddef>
#include <type_traits>

namespace vcpb::platform::win32 {

namespace p = vcpb::platform;

// ---- The seam's types against the SDK's ----------------------------------

static_assert(std::is_same_v<p::BOOL, ::BOOL>);
static_assert(std::is_same_v<p::BYTE, ::BYTE>);
static_assert(std::is_same_v<p::DWORD, ::DWORD>);
static_assert(std::is_same_v<p::WCHAR, ::WCHAR>);
static_assert(std::is_same_v<p::UINT32, ::UINT32>);
static_assert(std::is_same_v<p::HANDLE, ::HANDLE>);
// int against long: the same 32-bit signed integer on this target.
static_assert(sizeof(p::LONG) == sizeof(::LONG) && std::is_signed_v<::LONG>);
static_assert(sizeof(p::LPARAM) == sizeof(::LPARAM) && std::is_signed_v<::LPARAM>);

static_assert(sizeof(p::RECT) == sizeof(::RECT));
static_assert(offsetof(p::RECT, left) == offsetof(::RECT, left) && offsetof(p::RECT, top) == offsetof(::RECT, top) &&
              offsetof(p::RECT, right) == offsetof(::RECT, right) &&
              offsetof(p::RECT, bottom) == offsetof(::RECT, bottom));

static_assert(sizeof(p::PHYSICAL_MONITOR) == sizeof(::PHYSICAL_MONITOR));
static_assert(alignof(p::PHYSICAL_MONITOR) == alignof(::PHYSICAL_MONITOR));
static_assert(offsetof(p::PHYSICAL_MONITOR, hPhysicalMonitor) == offsetof(::PHYSICAL_MONITOR, hPhysicalMonitor));
static_assert(offsetof(p::PHYSICAL_MONITOR, szPhysicalMonitorDescription) ==
              offsetof(::PHYSICAL_MONITOR, szPhysicalMonitorDescription));
static_assert(sizeof(p::PHYSICAL_MONITOR::szPhysicalMonitorDescription) ==
              sizeof(::PHYSICAL_MONITOR::szPhysicalMonitorDescription));

// In C++ the SDK derives MONITORINFOEXW from MONITORINFO, so its szDevice
// sits right after the base record.
static_assert(sizeof(p::MONITORINFOEXW) == sizeof(::MONITORINFOEXW));
static_assert(p::kMonitorInfoExSize == sizeof(::MONITORINFOEXW));
static_assert(offsetof(p::MONITORINFOEXW, cbSize) == offsetof(::MONITORINFO, cbSize));
static_assert(offsetof(p::MONITORINFOEXW, rcMonitor) == offsetof(::MONITORINFO, rcMonitor));
static_assert(offsetof(p::MONITORINFOEXW, rcWork) == offsetof(::MONITORINFO, rcWork));
static_assert(offsetof(p::MONITORINFOEXW, dwFlags) == offsetof(::MONITORINFO, dwFlags));
static_assert(offsetof(p::MONITORINFOEXW, szDevice) == sizeof(::MONITORINFO));
static_assert(sizeof(p::MONITORINFOEXW::szDevice) == sizeof(::MONITORINFOEXW::szDevice));

static_assert(sizeof(p::DISPLAY_DEVICEW) == sizeof(::DISPLAY_DEVICEW));
static_assert(p::kDisplayDeviceSize == sizeof(::DISPLAY_DEVICEW));
static_assert(offsetof(p::DISPLAY_DEVICEW, cb) == offsetof(::DISPLAY_DEVICEW, cb));
static_assert(offsetof(p::DISPLAY_DEVICEW, DeviceName) == offsetof(::DISPLAY_DEVICEW, DeviceName));
static_assert(offsetof(p::DISPLAY_DEVICEW, DeviceString) == offsetof(::DISPLAY_DEVICEW, DeviceString));
static_assert(offsetof(p::DISPLAY_DEVICEW, StateFlags) == offsetof(::DISPLAY_DEVICEW, StateFlags));
static_assert(offsetof(p::DISPLAY_DEVICEW, DeviceID) == offsetof(::DISPLAY_DEVICEW, DeviceID));
static_assert(offsetof(p::DISPLAY_DEVICEW, DeviceKey) == offsetof(::DISPLAY_DEVICEW, DeviceKey));

// Opaque to the library, so only the element sizes must agree (arrays of
// them are indexed by the platform). The SDK's records hold 64-bit members
// and so may want 8-byte alignment: the library takes these arrays from the
// heap, whose blocks are aligned for any type.
static_assert(sizeof(p::DISPLAYCONFIG_PATH_INFO) == sizeof(::DISPLAYCONFIG_PATH_INFO));
static_assert(sizeof(p::DISPLAYCONFIG_MODE_INFO) == sizeof(::DISPLAYCONFIG_MODE_INFO));
static_assert(alignof(::DISPLAYCONFIG_PATH_INFO) <= alignof(std::max_align_t));
static_assert(alignof(::DISPLAYCONFIG_MODE_INFO) <= alignof(std::max_align_t));
static_assert(sizeof(p::DISPLAYCONFIG_TOPOLOGY_ID) == sizeof(::DISPLAYCONFIG_TOPOLOGY_ID));
static_assert(p::DISPLAYCONFIG_TOPOLOGY_INTERNAL == ::DISPLAYCONFIG_TOPOLOGY_INTERNAL &&
              p::DISPLAYCONFIG_TOPOLOGY_CLONE == ::DISPLAYCONFIG_TOPOLOGY_CLONE &&
              p::DISPLAYCONFIG_TOPOLOGY_EXTEND == ::DISPLAYCONFIG_TOPOLOGY_EXTEND &&
              p::DISPLAYCONFIG_TOPOLOGY_EXTERNAL == ::DISPLAYCONFIG_TOPOLOGY_EXTERNAL);

static_assert(sizeof(p::MC_GAIN_TYPE) == sizeof(::MC_GAIN_TYPE));
static_assert(int{p::MC_RED_GAIN} == int{::MC_RED_GAIN} && int{p::MC_GREEN_GAIN} == int{::MC_GREEN_GAIN} &&
              int{p::MC_BLUE_GAIN} == int{::MC_BLUE_GAIN});
static_assert(sizeof(p::MC_VCP_CODE_TYPE) == sizeof(::MC_VCP_CODE_TYPE));
static_assert(int{p::MC_MOMENTARY} == int{::MC_MOMENTARY} && int{p::MC_SET_PARAMETER} == int{::MC_SET_PARAMETER});

static_assert(seam_values::display_device_active == DISPLAY_DEVICE_ACTIVE);
static_assert(seam_values::display_device_mirroring_driver == DISPLAY_DEVICE_MIRRORING_DRIVER);
static_assert(seam_values::qdc_database_current == QDC_DATABASE_CURRENT);
static_assert(seam_values::error_success == ERROR_SUCCESS);
static_assert(seam_values::event_system_foreground == EVENT_SYSTEM_FOREGROUND);
static_assert(seam_values::event_system_minimizeend == EVENT_SYSTEM_MINIMIZEEND);
static_assert(seam_values::winevent_outofcontext == WINEVENT_OUTOFCONTEXT);
static_assert(seam_values::winevent_skipownprocess == WINEVENT_SKIPOWNPROCESS);
static_assert(seam_values::process_query_information == PROCESS_QUERY_INFORMATION);
static_assert(seam_values::process_vm_read == PROCESS_VM_READ);

// The seam's callbacks are callee-cleans with arguments of the platform's
// sizes, so the platform may call them through its own pointer types.
static_assert(sizeof(p::MONITORENUMPROC) == sizeof(::MONITORENUMPROC));
static_assert(sizeof(p::WINEVENTPROC) == sizeof(::WINEVENTPROC));

// ---- Conversions ---------------------------------------------------------

// Handles are opaque pointers on both sides.
template <typename To, typename From>
To handle(From h) {
    static_assert(std::is_pointer_v<To> && std::is_pointer_v<From>);
    return reinterpret_cast<To>(h);
}

// A record or array of the seam, as the platform's own type (layouts
// checked above).
template <typename To, typename From>
To *record(From *r) {
    static_assert(sizeof(To) == sizeof(From));
    return reinterpret_cast<To *>(r);
}

}  // namespace vcpb::platform::win32
