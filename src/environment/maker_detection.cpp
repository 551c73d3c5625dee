#include <cstddef>

#include "environment/environment.h"
#include "platform/platform.h"

namespace vcpb::environment {

namespace p = platform;

namespace {

constexpr p::WCHAR kMakerId[] = {u'O', u'V', u'X'};
constexpr std::size_t kMakerIdLength = sizeof kMakerId / sizeof kMakerId[0];
// Hardware-ID form: an eight-unit class prefix, then the PNP manufacturer
// ID, so eleven units cover both.
constexpr std::size_t kIdWindow = 11;

// Active and not flagged 0x8; in adapter records that value marks a
// mirroring driver, and a display carrying it does not count either.
bool counted(p::DWORD state_flags) {
    return (state_flags & p::DISPLAY_DEVICE_ACTIVE) != 0 && (state_flags & p::DISPLAY_DEVICE_MIRRORING_DRIVER) == 0;
}

// The window is copied up to the ID's terminator and never beyond eleven
// units, so an unterminated ID is never read past its field.
bool window_holds_maker_id(const p::WCHAR (&device_id)[128]) {
    static_assert(kIdWindow < sizeof device_id / sizeof device_id[0]);
    p::WCHAR window[kIdWindow + 1] = {};
    std::size_t length = 0;
    while (length < kIdWindow && device_id[length] != 0) {
        window[length] = device_id[length];
        ++length;
    }
    for (std::size_t start = 0; start + kMakerIdLength <= length; ++start) {
        std::size_t i = 0;
        while (i < kMakerIdLength && window[start + i] == kMakerId[i]) ++i;
        if (i == kMakerIdLength) return true;
    }
    return false;
}

}  // namespace

bool maker_display_attached() {
    bool found = false;
    p::DISPLAY_DEVICEW adapter;
    for (p::DWORD adapter_index = 0;; ++adapter_index) {
        adapter = {};
        adapter.cb = p::kDisplayDeviceSize;
        if (p::in_force().EnumDisplayDevicesW(nullptr, adapter_index, &adapter, 0) == 0) break;
        // The adapter's own flags do not matter: every adapter's displays are
        // visited, and a match stops no enumeration.
        for (p::DWORD display_index = 0;; ++display_index) {
            p::DISPLAY_DEVICEW display{};
            display.cb = p::kDisplayDeviceSize;
            if (p::in_force().EnumDisplayDevicesW(adapter.DeviceName, display_index, &display, 0) == 0) break;
            if (counted(display.StateFlags) && window_holds_maker_id(display.DeviceID)) found = true;
        }
    }
    return found;
}

}  // namespace vcpb::environment
