// Brightness levels as people move them: the link that moves every monitor
// together, each through its own range, and the steps of a hotkey.
#pragma once

#include <cstdint>

namespace tray {

// The part of a monitor's scale that the link uses, in percent of its
// maximum: a monitor that is too bright at its top can be kept lower.
struct LinkRange {
    uint32_t low = 0, high = 100;  // 0 <= low < high <= 100
    bool operator==(const LinkRange &o) const { return low == o.low && high == o.high; }
};

// Where a value of a monitor stands on the link's 0 to 100: 0 at or below
// its range, 100 at or above it.
uint32_t link_position(uint32_t value, uint32_t maximum, LinkRange range);
// The monitor's value for a link position (0 to 100, more counts as 100),
// rounded to the nearest.
uint32_t link_value(uint32_t position, uint32_t maximum, LinkRange range);

// A hotkey's step from base: percent of the maximum (negative down), at
// least one unit of the monitor's scale, clamped to 0..maximum.
uint32_t stepped(uint32_t base, uint32_t maximum, int percent);

}  // namespace tray
