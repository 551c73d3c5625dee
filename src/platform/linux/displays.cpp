/*
 * Reads the cards once and lists a display, with its decoded EDID, for each connector that reports
 * a monitor.
 */
#include "platform/linux/displays.h"

namespace vcpb::platform::linux_os {

Snapshot read_snapshot() {
    Snapshot s;
    s.cards = sysfs::cards();
    for (std::size_t i = 0; i < s.cards.size(); ++i) {
        for (auto &c : s.cards[i].connectors) {
            if (!c.connected) continue;
            Display d;
            d.connector = c;
            // An index into s.cards, valid while that vector keeps its order.
            d.card = i;
            d.identity = edid::decode(c.edid.data(), c.edid.size());
            s.displays.push_back(std::move(d));
        }
    }
    return s;
}

}  // namespace vcpb::platform::linux_os
