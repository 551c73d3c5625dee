/*
 * Converts between a monitor's own units and the link's percent, and works out hotkey steps, all
 * in integers rounded to the nearest; both link directions take their range from bounds(), so they
 * agree on its ends.
 */
#include "policy/levels.h"

#include <algorithm>

namespace tray {

namespace {

// The range in the monitor's units, at least one unit wide.
void bounds(uint32_t maximum, LinkRange range, uint64_t &low, uint64_t &high) {
    low = (uint64_t{maximum} * range.low + 50) / 100;
    high = (uint64_t{maximum} * range.high + 50) / 100;
    // With a maximum of 10, 50 to 52 percent gives 5 and 5, widened to 5..6; 98 to 100 percent
    // gives 10 and 10, moved down to 9..10.
    if (high <= low) {  // narrower than one unit of a short scale
        high = std::min<uint64_t>(low + 1, maximum);
        low = high > 0 ? high - 1 : 0;
    }
}

}  // namespace

uint32_t link_position(uint32_t value, uint32_t maximum, LinkRange range) {
    if (maximum == 0) return 0;
    uint64_t low, high;
    bounds(maximum, range, low, high);
    if (value <= low || high == low) return 0;
    if (value >= high) return 100;
    return static_cast<uint32_t>(((value - low) * 100 + (high - low) / 2) / (high - low));
}

uint32_t link_value(uint32_t position, uint32_t maximum, LinkRange range) {
    uint64_t low, high;
    bounds(maximum, range, low, high);
    position = std::min<uint32_t>(position, 100);
    return static_cast<uint32_t>(low + ((high - low) * position + 50) / 100);
}

uint32_t stepped(uint32_t base, uint32_t maximum, int percent) {
    if (percent == 0) return std::min(base, maximum);
    int64_t magnitude = (int64_t{maximum} * (percent < 0 ? -int64_t{percent} : percent) + 50) / 100;
    // On a maximum of 3, 10 percent rounds to 0, and the key would do nothing.
    if (magnitude == 0) magnitude = 1;
    int64_t target = int64_t{std::min(base, maximum)} + (percent < 0 ? -magnitude : magnitude);
    return static_cast<uint32_t>(std::clamp<int64_t>(target, 0, maximum));
}

}  // namespace tray
