// Which monitors a -d selector names, in one place for every command:
// a display's device name (exact, or without "\\.\" in any letter case),
// MFG:MODEL:SERIAL (the PNP ID, model name and serial as `displays` prints
// them, compared without regard to case; an empty part matches anything),
// a maker alone (three letters that no device is named: MFG:: written as
// `displays` shows it, "maker: OVX"),
// bus:N (the monitor on /dev/i2c-N, Linux) or all. And, for `displays` and
// for the messages that list candidates, the shortest selector that names
// one monitor alone.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/host.h"

namespace vcpctl {

struct Selector {
    enum class Kind { first, name, identity, bus, all };
    Kind kind = Kind::first;
    std::string text;                  // as given
    std::array<std::string, 3> parts;  // identity: maker, model, serial
    unsigned bus = 0;
};

// Reads a -d value; an empty one is the first display. A bad bus number
// is a usage error.
Selector parse_selector(const std::string &text);

// One monitor a selector names: a display, and one of its physical monitors
// when the selector names one (absent: the display's first, the library's
// default).
struct Chosen {
    std::size_t display = 0;
    std::optional<int> physical;
};

// Every monitor the selector names, in display order; physical is -p's
// number, which only a device name (or none) takes. A selector that names
// no monitor throws not_found with the monitors attached.
std::vector<Chosen> select_monitors(const std::vector<host::DisplayInfo> &displays, const Selector &selector,
                                    std::optional<int> physical);

// The one monitor a command that takes one works on: as above, and a
// selector that names several is not_found with the candidates listed, each
// with the selector that names it alone.
Chosen select_one(const std::vector<host::DisplayInfo> &displays, const Selector &selector,
                  std::optional<int> physical);

// The shortest selector that names a display's physical monitor alone: an
// identity (MFG:MODEL:SERIAL with the fewest letters, stable when the
// cable moves to another port) where one tells it apart, else the device
// name, with the physical monitor's number when the display has several.
struct UniqueSelector {
    std::string display;          // the -d value
    std::optional<int> physical;  // the -p value, when needed
    std::string text() const;     // "DISPLAY2 -p 1" or ":VG278H:A1"
};
UniqueSelector unique_selector(const std::vector<host::DisplayInfo> &displays, std::size_t display,
                               std::size_t physical);

// The same for every monitor of a list, each in constant time: a listing of
// thousands of monitors stays linear.
class SelectorIndex {
   public:
    explicit SelectorIndex(const std::vector<host::DisplayInfo> &displays);
    UniqueSelector of(std::size_t display, std::size_t physical) const;

   private:
    const std::vector<host::DisplayInfo> &displays_;
    std::unordered_set<std::string> device_keys_;
    // How many monitors each selector of parts names, by its folded text.
    std::unordered_map<std::string, std::size_t> matches_;
};

// "card0-DP-1" or "\\.\DISPLAY2 physical 1": which monitor a report of a
// chosen monitor is about.
std::string monitor_label(const std::vector<host::DisplayInfo> &displays, const Chosen &chosen);

}  // namespace vcpctl
