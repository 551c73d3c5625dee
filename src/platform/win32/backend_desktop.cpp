// Seam operations of the win32 backend for the display environment: display
// devices and the display configuration database (user32); and the heap.
#include <cstdlib>

#include "platform/win32/windows_api.h"

namespace vcpb::platform {

using win32::record;

BOOL EnumDisplayDevicesW(const WCHAR *device, DWORD index, DISPLAY_DEVICEW *device_record, DWORD flags) {
    return ::EnumDisplayDevicesW(device, index, record<::DISPLAY_DEVICEW>(device_record), flags);
}

LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32 *path_count, UINT32 *mode_count) {
    return ::GetDisplayConfigBufferSizes(flags, path_count, mode_count);
}

LONG QueryDisplayConfig(UINT32 flags, UINT32 *path_count, DISPLAYCONFIG_PATH_INFO *paths, UINT32 *mode_count,
                        DISPLAYCONFIG_MODE_INFO *modes, DISPLAYCONFIG_TOPOLOGY_ID *topology) {
    return ::QueryDisplayConfig(flags, path_count, record<::DISPLAYCONFIG_PATH_INFO>(paths), mode_count,
                                record<::DISPLAYCONFIG_MODE_INFO>(modes),
                                record<::DISPLAYCONFIG_TOPOLOGY_ID>(topology));
}

// The C runtime's heap: the host's process shares it, and nothing of ours
// needs to be set up at load.
void *AllocateMemory(std::size_t bytes) { return std::malloc(bytes); }

void ReleaseMemory(void *block) { std::free(block); }

}  // namespace vcpb::platform
