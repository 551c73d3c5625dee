// Who the monitors of a display are on Windows: the EDIDs that the system
// keeps for them in the registry. dxva2 gives no EDID, so vcpctl.exe and
// the tray find them here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vcpctl::host {

using Edid = std::vector<uint8_t>;

// The EDID of the monitor device with this interface name,
// \\?\DISPLAY#<id>#<instance>#{class}, from
// HKLM\SYSTEM\CurrentControlSet\Enum\DISPLAY\<id>\<instance>\Device Parameters.
std::optional<Edid> registry_edid(const std::wstring &interface_name);

// The EDIDs of a display's monitors ("\\.\DISPLAY1"), in the order of its
// monitor devices, which is the order of its physical monitors.
std::vector<std::optional<Edid>> display_edids(const wchar_t *display);

}  // namespace vcpctl::host
