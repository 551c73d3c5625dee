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
#include "platform/linux/displays.h"

namespace vcpb::platform::linux_os {

namespace {

constexpr DWORD kAttachedToDesktop = 0x1;  // adapter: drives part of the desktop
constexpr DWORD kPrimaryDevice = 0x4;      // adapter: holds the primary display
constexpr DWORD kDisplayActive = DISPLAY_DEVICE_ACTIVE;
constexpr DWORD kDisplayAttached = 0x2;

template <std::size_t N>
void put(WCHAR (&field)[N], const std::string &text) {
    auto wide = utf::to_utf16<WCHAR>(text);
    std::size_t n = std::min(wide.size(), N - 1);
    std::copy_n(wide.begin(), n, field);
    field[n] = 0;
}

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

// The display configuration (GetDisplayConfigBufferSizes, QueryDisplayConfig)
// is the desktop's: display_config.cpp.

}  // namespace vcpb::platform::linux_os
