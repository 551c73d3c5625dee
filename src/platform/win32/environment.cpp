// The win32 backend's display environment: display devices and the display
// configuration database (user32).
#include "platform/win32/backend.h"

namespace vcpb::platform::win32 {

BOOL EnumDisplayDevicesW(const WCHAR *device, DWORD index, DISPLAY_DEVICEW *device_record, DWORD flags) {
    // The leading :: selects the Windows function; without it the name would find this wrapper and
    // call itself.
    return ::EnumDisplayDevicesW(device, index, record<::DISPLAY_DEVICEW>(device_record), flags);
}

LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32 *path_count, UINT32 *mode_count) {
    // The counts size the arrays for QueryDisplayConfig. They are a snapshot: the configuration
    // can change before that call.
    return ::GetDisplayConfigBufferSizes(flags, path_count, mode_count);
}

LONG QueryDisplayConfig(UINT32 flags, UINT32 *path_count, DISPLAYCONFIG_PATH_INFO *paths, UINT32 *mode_count,
                        DISPLAYCONFIG_MODE_INFO *modes, DISPLAYCONFIG_TOPOLOGY_ID *topology) {
    // Both counts carry array capacities in and the numbers of filled elements out. The error code
    // is returned unchanged.
    return ::QueryDisplayConfig(flags, path_count, record<::DISPLAYCONFIG_PATH_INFO>(paths), mode_count,
                                record<::DISPLAYCONFIG_MODE_INFO>(modes),
                                record<::DISPLAYCONFIG_TOPOLOGY_ID>(topology));
}

}  // namespace vcpb::platform::win32
