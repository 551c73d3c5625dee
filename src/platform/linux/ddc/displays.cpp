/*
 * Turns the cards sysfs reports into a list of connected displays, and keeps one such reading in a
 * process-wide record for as long as the count of living DiscoveryHolds is above zero.
 */
#include "platform/linux/ddc/displays.h"

namespace vcpb::platform::linux_os {

namespace {

struct Held {
    int depth = 0;
    std::optional<Snapshot> snapshot;
};

Held &held() {
    static Held h;
    return h;
}

Snapshot fresh_snapshot() {
    Snapshot s;
    s.cards = sysfs::cards();
    for (std::size_t i = 0; i < s.cards.size(); ++i) {
        for (auto &c : s.cards[i].connectors) {
            if (!c.connected) continue;
            Display d;
            d.connector = c;
            // An index stays right when the snapshot is copied; a pointer into cards would not.
            d.card = i;
            d.identity = edid::decode(c.edid.data(), c.edid.size());
            s.displays.push_back(std::move(d));
        }
    }
    return s;
}

}  // namespace

Snapshot read_snapshot() {
    auto &h = held();
    if (h.depth == 0) return fresh_snapshot();
    // Read at the first call under a hold; later calls get copies.
    if (!h.snapshot) h.snapshot = fresh_snapshot();
    return *h.snapshot;
}

DiscoveryHold::DiscoveryHold() { ++held().depth; }

DiscoveryHold::~DiscoveryHold() {
    if (--held().depth == 0) held().snapshot.reset();
}

}  // namespace vcpb::platform::linux_os
