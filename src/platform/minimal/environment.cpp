// The minimal backend's display environment: one adapter with a display
// of the maker, in clone topology.
#include "platform/minimal/backend.h"

namespace vcpb::platform::minimal {

using vcpb::minimal::g_world;
using vcpb::minimal::kPhysical;

// A null device asks for the adapter, a named one for the display attached to it; the name itself
// is not compared. Index 1 fails, which ends a caller's enumeration after one record.
BOOL EnumDisplayDevicesW(const WCHAR *device, DWORD index, DISPLAY_DEVICEW *record, DWORD) {
    if (index != 0) return 0;
    record->StateFlags = DISPLAY_DEVICE_ACTIVE;
    if (!device) {
        vcpb::minimal::copy_text(record->DeviceName, vcpb::minimal::kDeviceName);
        record->DeviceID[0] = 0;
    } else {
        vcpb::minimal::copy_text(record->DeviceID, vcpb::minimal::kMakerDeviceId);
    }
    return 1;
}

LONG GetDisplayConfigBufferSizes(UINT32, UINT32 *path_count, UINT32 *mode_count) {
    *path_count = 2;
    *mode_count = 2;
    return ERROR_SUCCESS;
}

// Lowers the path count from the 2 announced for the buffers to the 1 in use. The path and mode
// arrays are left as the caller had them; topology may be null.
LONG QueryDisplayConfig(UINT32, UINT32 *path_count, DISPLAYCONFIG_PATH_INFO *, UINT32 *mode_count,
                        DISPLAYCONFIG_MODE_INFO *, DISPLAYCONFIG_TOPOLOGY_ID *topology) {
    *path_count = 1;
    *mode_count = 2;
    if (topology) *topology = DISPLAYCONFIG_TOPOLOGY_CLONE;
    return ERROR_SUCCESS;
}

}  // namespace vcpb::platform::minimal
