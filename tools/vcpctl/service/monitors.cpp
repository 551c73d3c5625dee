/*
 * Turns the host layer's display list into the service's own monitor records, and back into a
 * display list for the selector code. discover() fills one record per display and leaves the ids
 * to assign_ids(), which needs the finished list because the number given to a duplicate depends
 * on the records before it.
 */
#include "service/monitors.h"

#include <map>

#include "base/failure.h"
#include "commands/selector.h"
#include "common/edid.h"

namespace vcpctl::service {

std::vector<MonitorInfo> discover() {
    std::vector<host::DisplayInfo> displays;
    try {
        displays = host::displays();
        host::find_unlinked_buses(displays);
    } catch (const Error &) {
        return {};  // no DRM device: no monitors, which is a state, not a fault
    }
    std::vector<MonitorInfo> out;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const host::DisplayInfo &d = displays[i];
        MonitorInfo m;
        m.connector = d.device;
        m.bus = d.bus;
        if (d.physical_monitors && !d.physical_monitors->empty()) {
            const host::PhysicalMonitorInfo &pm = d.physical_monitors->front();
            m.edid = pm.edid;
            m.identity = pm.identity;
            m.description = pm.description;
        }
        if (!m.edid.empty()) m.fingerprint = vcpb::edid::fingerprint(m.edid.data(), m.edid.size());
        // Worked out against the whole display list, since what is short enough for one display
        // depends on the others connected.
        m.selector = unique_selector(displays, i, 0).text();
        out.push_back(std::move(m));
    }
    assign_ids(out);
    return out;
}

std::vector<host::DisplayInfo> as_displays(const std::vector<MonitorInfo> &monitors) {
    std::vector<host::DisplayInfo> out;
    for (auto &m : monitors) {
        host::DisplayInfo d;
        d.device = m.connector;
        d.bus = m.bus;
        d.primary = out.empty();
        d.physical_monitors = std::vector<host::PhysicalMonitorInfo>{{m.description, m.identity, m.edid}};
        out.push_back(std::move(d));
    }
    return out;
}

void assign_ids(std::vector<MonitorInfo> &monitors) {
    std::map<std::string, int> seen;
    for (auto &m : monitors) {
        if (m.fingerprint.empty()) {
            m.id = "c_";
            for (unsigned char c : m.connector)
                m.id += ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ? char(c) : '_';
            continue;
        }
        // Counted in list order: two monitors of fingerprint F become "mF" and "mF_2". When the
        // first is unplugged, the next discover() gives the remaining one "mF", so ids of
        // identical monitors can move.
        int n = ++seen[m.fingerprint];
        m.id = "m" + m.fingerprint + (n > 1 ? "_" + std::to_string(n) : std::string());
    }
}

}  // namespace vcpctl::service
