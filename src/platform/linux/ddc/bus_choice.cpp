/*
 * Finds the I2C bus that reaches a display's monitor. A bus linked to the connector wins outright,
 * without probing. Otherwise the card's remaining buses are opened and their EDIDs compared with
 * the connector's, and a bus is accepted only when the match is unambiguous. The result also lists
 * the buses and connectors that stood in the way, so a caller can tell why none was chosen.
 */
#include "platform/linux/ddc/bus_choice.h"

#include <algorithm>

#include "common/edid.h"
#include "platform/linux/ddc/channel.h"
#include "platform/linux/ddc/displays.h"

namespace vcpb::platform::linux_os {

namespace {

// Compares the first block only, so extension blocks may differ. Data shorter than a block matches
// nothing, not even another empty EDID.
bool same_base_block(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    return a.size() >= edid::kBlockSize && b.size() >= edid::kBlockSize &&
           std::equal(a.begin(), a.begin() + edid::kBlockSize, b.begin());
}

}  // namespace

DdcBusChoice choose_ddc_bus(const Snapshot &s, const Display &d, std::unique_ptr<Channel> *chosen) {
    DdcBusChoice out;
    auto linked = sysfs::linked_bus(d.connector);
    if (linked.number) {
        out.bus = linked.number;
        out.source = linked.source;
        return out;
    }
    // For drivers that link no bus to their connectors.
    const std::vector<uint8_t> &edid = d.connector.edid;
    if (edid.size() < edid::kBlockSize) return out;
    const sysfs::Card &card = s.cards[d.card];
    std::vector<unsigned> taken;  // linked to a connector: that one's
    for (auto &c : card.connectors) {
        if (auto other = sysfs::linked_bus(c); other.number) {
            taken.push_back(*other.number);
        } else if (c.connected && c.name != d.connector.name && same_base_block(c.edid, edid)) {
            // An identical monitor on an unlinked connector: a matching bus could be that one's.
            out.same_edid.push_back(c.name);
        }
    }
    std::unique_ptr<Channel> matched;
    for (unsigned bus : sysfs::card_buses(card)) {
        if (std::find(taken.begin(), taken.end(), bus) != taken.end()) continue;
        auto probe = std::make_unique<Channel>(bus);
        if (!probe->open()) {
            out.unopened.emplace_back(bus, probe->open_error());
            continue;
        }
        std::vector<uint8_t> read;
        if (probe->read_edid(&read)) {
            if (same_base_block(read, edid)) {
                out.matching.push_back(bus);
                matched = std::move(probe);
            }
        } else if (probe->busy()) {
            out.busy.push_back(bus);
        }
    }
    // Two matches, or one match plus a twin connector, leave the bus unset. On success the probe's
    // open channel passes to the caller if wanted, else it is destroyed on return.
    if (out.matching.size() == 1 && out.same_edid.empty()) {
        out.bus = out.matching.front();
        out.source = sysfs::BusSource::edid_match;
        if (chosen) *chosen = std::move(matched);
    }
    return out;
}

std::optional<unsigned> ddc_bus(const Snapshot &s, const Display &d) { return choose_ddc_bus(s, d).bus; }

}  // namespace vcpb::platform::linux_os
