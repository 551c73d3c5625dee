/*
 * Walks the monitor devices of a display and turns each device's interface name into a registry
 * path, from which the raw EDID bytes are read. display_edids hands every name to registry_edid,
 * and a failure there becomes an empty entry, so that positions still match the devices. The bytes
 * are not decoded here.
 */
#include "host/win32_edid.h"

#include "common/edid.h"
#include "platform/win32/sdk.h"

namespace vcpctl::host {

std::optional<Edid> registry_edid(const std::wstring &interface_name) {
    const std::wstring prefix = L"\\\\?\\DISPLAY#";
    if (interface_name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::size_t id_end = interface_name.find(L'#', prefix.size());
    if (id_end == std::wstring::npos) return std::nullopt;
    std::size_t instance_end = interface_name.find(L'#', id_end + 1);
    if (instance_end == std::wstring::npos) return std::nullopt;
    // \\?\DISPLAY#ABC1234#5&1a&0&UID256#{...} gives the id ABC1234 and the instance 5&1a&0&UID256.
    std::wstring id = interface_name.substr(prefix.size(), id_end - prefix.size());
    std::wstring instance = interface_name.substr(id_end + 1, instance_end - id_end - 1);
    // A backslash in either part would add a level to the path below and lead to another key.
    if (id.empty() || instance.empty() || id.find(L'\\') != std::wstring::npos ||
        instance.find(L'\\') != std::wstring::npos)
        return std::nullopt;
    std::wstring key = L"SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\" + id + L"\\" + instance + L"\\Device Parameters";
    // An EDID with every extension block has at most 256 blocks.
    Edid edid(256 * vcpb::edid::kBlockSize);
    // In: the room in the buffer; out: the bytes read, to which the buffer is then cut.
    DWORD size = static_cast<DWORD>(edid.size());
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EDID", RRF_RT_REG_BINARY, nullptr, edid.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    edid.resize(size);
    return edid;
}

std::vector<std::optional<Edid>> display_edids(const wchar_t *display) {
    std::vector<std::optional<Edid>> out;
    for (DWORD i = 0;; ++i) {
        DISPLAY_DEVICEW device{};
        device.cb = sizeof device;
        if (!EnumDisplayDevicesW(display, i, &device, EDD_GET_DEVICE_INTERFACE_NAME)) break;
        out.push_back(registry_edid(device.DeviceID));
    }
    return out;
}

}  // namespace vcpctl::host
