// Seam operations of the simulated backend: display devices and the display
// configuration database.
#include "platform/platform.h"
#include "platform/simulated/world.h"

namespace vcpb::platform {

namespace {
sim::World &w() { return sim::World::active(); }
}  // namespace

// No adapters and no configuration until the environment queries fill this
// in: every operation is logged and fails.
BOOL EnumDisplayDevicesW(const WCHAR *, DWORD, DISPLAY_DEVICEW *, DWORD) {
    w().record("EnumDisplayDevicesW", "EnumDisplayDevicesW()");
    return 0;
}
LONG GetDisplayConfigBufferSizes(UINT32, UINT32 *, UINT32 *) {
    w().record("GetDisplayConfigBufferSizes", "GetDisplayConfigBufferSizes()");
    return 87;  // ERROR_INVALID_PARAMETER
}
LONG QueryDisplayConfig(UINT32, UINT32 *, DISPLAYCONFIG_PATH_INFO *, UINT32 *, DISPLAYCONFIG_MODE_INFO *,
                        DISPLAYCONFIG_TOPOLOGY_ID *) {
    w().record("QueryDisplayConfig", "QueryDisplayConfig()");
    return 87;
}

}  // namespace vcpb::platform
