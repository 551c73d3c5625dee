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
    // The first adapter of each name, kept up as adapters are added, so that
    // the enumeration of a large tree costs no scan per adapter. A name that
    // the index does not give as it stands now (an adapter renamed since)
    // is looked up plainly, and the index is made afresh.
    if (indexed_ > adapters.size()) {
        first_of_name_.clear();
        indexed_ = 0;
    }
    for (; indexed_ < adapters.size(); ++indexed_) first_of_name_.emplace(adapters[indexed_].device_name, indexed_);
    auto it = first_of_name_.find(std::u16string(device_name));
    if (it != first_of_name_.end() && adapters[it->second].device_name == device_name) return &adapters[it->second];
    first_of_name_.clear();
    indexed_ = 0;
    for (auto &a : adapters)
        if (a.device_name == device_name) return &a;
    return nullptr;
}

}  // namespace vcpb::sim
