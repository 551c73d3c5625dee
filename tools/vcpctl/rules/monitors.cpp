/*
 * Turns the host's displays into a flat list with one Monitor per physical monitor, numbering
 * repeated ids in the order the displays come.
 */
#include "rules/monitors.h"

#include <cctype>
#include <map>

#include "common/edid.h"

namespace vcpctl::rules {

std::vector<Monitor> monitors_of(const std::vector<host::DisplayInfo> &displays) {
    std::vector<Monitor> out;
    std::map<std::string, int> seen;
    for (auto &d : displays) {
        // physical_monitors is optional: a display without it gives no Monitor.
        if (!d.physical_monitors) continue;
        for (std::size_t p = 0; p < d.physical_monitors->size(); ++p) {
            auto &pm = (*d.physical_monitors)[p];
            Monitor m;
            if (!pm.edid.empty()) {
                m.id = "m" + vcpb::edid::fingerprint(pm.edid.data(), pm.edid.size());
            } else {
                m.id = "c_";
                for (char c : d.device) m.id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                if (p) m.id += "_" + std::to_string(p);
            }
            int n = ++seen[m.id];
            if (n > 1) m.id += "_" + std::to_string(n);
            m.display = d;
            // The copied display is narrowed to this one monitor, so a selector sees no sibling
            // behind the same device.
            m.display.physical_monitors = std::vector<host::PhysicalMonitorInfo>{pm};
            out.push_back(std::move(m));
        }
    }
    return out;
}

}  // namespace vcpctl::rules
