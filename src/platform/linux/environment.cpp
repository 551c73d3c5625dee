// Seam operations of the Linux backend: display devices and the display
// topology.
//
// Adapters are the DRM cards, named as sysfs names them (card0); the
// displays of an adapter are its connected connectors (card0-DP-1), with
// the hardware ID that Windows builds from the EDID, so that the maker
// check reads them unchanged.
#include <algorithm>

#include "common/edid.h"
#include "common/utf.h"
#include "platform/linux/backend.h"
#include "platform/linux/watcher.h"
#include "platform/linux/ddc/displays.h"
#include "platform/linux/desktop/topology.h"

namespace vcpb::platform::linux_os {

namespace {

constexpr DWORD kAttachedToDesktop = 0x1;  // adapter: drives part of the desktop
constexpr DWORD kPrimaryDevice = 0x4;      // adapter: holds the primary display
constexpr DWORD kDisplayActive = DISPLAY_DEVICE_ACTIVE;
constexpr DWORD kDisplayAttached = 0x2;

// The name the caller passed, as far as a DeviceName field holds it.
std::string name_of(const WCHAR *device) {
    std::u16string s;
    for (std::size_t i = 0; i < 32 && device[i]; ++i) s.push_back(static_cast<char16_t>(device[i]));
    return utf::to_utf8(s);
}

}  // namespace

BOOL EnumDisplayDevicesW(const WCHAR *device, DWORD index, DISPLAY_DEVICEW *record, DWORD) {
    if (!record || record->cb != kDisplayDeviceSize) return 0;
    Snapshot s = read_snapshot();
    if (!device) {
        if (index >= s.cards.size()) return 0;
        const auto &card = s.cards[index];
        DWORD flags = 0;
        for (std::size_t i = 0; i < s.displays.size(); ++i) {
            if (s.displays[i].card != index) continue;
            flags |= kAttachedToDesktop;
            if (i == 0) flags |= kPrimaryDevice;
        }
        put(record->DeviceName, card.name);
        put(record->DeviceString, card.driver.empty() ? card.name : card.driver);
        record->StateFlags = flags;
        put(record->DeviceID, card.pci_id);
        put(record->DeviceKey, card.path);
        return 1;
    }
    std::string adapter = name_of(device);
    auto card = std::find_if(s.cards.begin(), s.cards.end(), [&](const auto &c) { return c.name == adapter; });
    if (card == s.cards.end()) return 0;
    std::size_t card_index = static_cast<std::size_t>(card - s.cards.begin());
    DWORD position = 0;
    for (std::size_t i = 0; i < s.displays.size(); ++i) {
        const Display &d = s.displays[i];
        if (d.card != card_index || position++ != index) continue;
        put(record->DeviceName, d.connector.name);
        put(record->DeviceString, d.description());
        // Active: the card drives it (a connected display that is switched
        // off in the desktop's settings is attached but not active).
        record->StateFlags = kDisplayAttached | (d.connector.enabled ? kDisplayActive : 0);
        unsigned instance = static_cast<unsigned>(i);
        put(record->DeviceID, d.identity ? edid::hardware_id(*d.identity, instance) : edid::default_hardware_id(instance));
        put(record->DeviceKey, d.connector.path);
        return 1;
    }
    return 0;
}

// ---- The display configuration ----
//
// The topology of topology.h reported as the Windows database would report
// it: one path per active output; one mode per picture (a source mode) and
// one per active output (a target mode), as Windows counts them. The
// records themselves are not filled: their layout is Windows', and nothing
// reads them here. Only QDC_DATABASE_CURRENT is answered, the one query that
// reports a topology.


namespace {

constexpr LONG ERROR_GEN_FAILURE = 31;
constexpr LONG ERROR_NOT_SUPPORTED = 50;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;

struct Counts {
    LONG status = ERROR_SUCCESS;
    TopologySummary summary;
    UINT32 paths = 0, modes = 0;
};

Counts current() {
    Counts out;
    std::string why;
    auto outputs = current_outputs(&why);
    if (!outputs) {
        out.status = ERROR_NOT_SUPPORTED;
        return out;
    }
    out.summary = decide_topology(*outputs);
    out.paths = out.summary.active_outputs;
    out.modes = out.summary.pictures + out.summary.active_outputs;
    return out;
}

DISPLAYCONFIG_TOPOLOGY_ID topology_id(Topology t) {
    switch (t) {
        case Topology::internal: return DISPLAYCONFIG_TOPOLOGY_INTERNAL;
        case Topology::external: return DISPLAYCONFIG_TOPOLOGY_EXTERNAL;
        case Topology::clone: return DISPLAYCONFIG_TOPOLOGY_CLONE;
        case Topology::extend: return DISPLAYCONFIG_TOPOLOGY_EXTEND;
        case Topology::none: break;
    }
    return 0;
}

}  // namespace

LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32 *path_count, UINT32 *mode_count) {
    if (flags != QDC_DATABASE_CURRENT || !path_count || !mode_count) return ERROR_INVALID_PARAMETER;
    Counts now = current();
    if (now.status != ERROR_SUCCESS) return now.status;
    *path_count = now.paths;
    *mode_count = now.modes;
    return ERROR_SUCCESS;
}

LONG QueryDisplayConfig(UINT32 flags, UINT32 *path_count, DISPLAYCONFIG_PATH_INFO *paths, UINT32 *mode_count,
                        DISPLAYCONFIG_MODE_INFO *modes, DISPLAYCONFIG_TOPOLOGY_ID *topology) {
    if (flags != QDC_DATABASE_CURRENT || !path_count || !mode_count || !paths || !modes || !topology)
        return ERROR_INVALID_PARAMETER;
    Counts now = current();
    if (now.status != ERROR_SUCCESS) return now.status;
    if (now.summary.topology == Topology::none) return ERROR_GEN_FAILURE;
    // The configuration grew since the counts were asked for.
    if (*path_count < now.paths || *mode_count < now.modes) return ERROR_INSUFFICIENT_BUFFER;
    *path_count = now.paths;
    *mode_count = now.modes;
    *topology = topology_id(now.summary.topology);
    return ERROR_SUCCESS;
}

}  // namespace vcpb::platform::linux_os
