// The simulated display devices and display configuration (devices.h).
#include "platform/simulated/devices.h"

namespace vcpb::sim {

namespace {
std::u16string decimal(std::size_t n) {
    std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}
}  // namespace

DisplayDevice &Adapter::add_display(std::u16string id, p::DWORD flags) {
    DisplayDevice d;
    d.device_name = device_name + u"\\Monitor" + decimal(displays.size());
    d.device_id = std::move(id);
    d.state_flags = flags;
    displays.push_back(std::move(d));
    return displays.back();
}

Adapter &DeviceTree::add_adapter(std::u16string device_name) {
    Adapter a;
    a.device_name = device_name.empty() ? u"\\\\.\\DISPLAY" + decimal(adapters.size() + 1) : std::move(device_name);
    if (adapters.empty()) a.state_flags |= kAdapterPrimaryDevice;
    adapters.push_back(std::move(a));
    return adapters.back();
}

Adapter *DeviceTree::adapter_named(std::u16string_view device_name) {
    for (auto &a : adapters)
        if (a.device_name == device_name) return &a;
    return nullptr;
}

}  // namespace vcpb::sim
