// The monitor a command works on: which ones a target names, and the
// selection of one in the library for as long as the command works on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/report.h"
#include "commands/selector.h"
#include "host/host.h"

namespace vcpctl {

// Which monitors a command addresses: a -d selector (selector.h; empty:
// the first display) and optionally one of the display's physical monitors.
struct Target {
    std::string display;
    std::optional<int> physical;
};

// The displays a selector chooses from: with bus:N, the buses of the
// displays that no link names are found as the library finds them, so that
// a monitor on a card whose driver makes no link can be named by its bus.
std::vector<host::DisplayInfo> displays_for(const Selector &selector);

// A selection in force for as long as the object lives: made with init_MCCS,
// released with FreePhysicalMonitor.
class Selection {
   public:
    // The one monitor the target names (a selector that names several is
    // not_found).
    explicit Selection(const Target &target);
    // A monitor chosen from the list (select_monitors).
    Selection(const std::vector<host::DisplayInfo> &displays, const Chosen &chosen);
    ~Selection();
    Selection(const Selection &) = delete;
    Selection &operator=(const Selection &) = delete;

    const std::string &device() const { return device_; }
    int physical() const { return physical_; }
    // What the platform listed for the physical monitor; null when it
    // listed none.
    const host::PhysicalMonitorInfo *monitor() const { return monitor_ ? &*monitor_ : nullptr; }
    // {"display": ..., "physical": ...}, the start of every report about it.
    Json where() const;

   private:
    void select(const std::vector<host::DisplayInfo> &displays, const Chosen &chosen);
    std::string device_;
    int physical_ = 0;
    std::optional<host::PhysicalMonitorInfo> monitor_;
};

}  // namespace vcpctl
