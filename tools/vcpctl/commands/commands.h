// The tool's commands, each a plain function that drives the library
// through its public header and returns what to show: JSON for scripts and
// text for people. Failures are thrown as Error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/feature_table.h"
#include "host/host.h"
#include "commands/selector.h"

namespace vcpctl {

using Json = nlohmann::ordered_json;

struct Report {
    Json data;
    std::string text;  // one or more lines, without the final newline
};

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

Report list_displays();
Report list_features();
Report get_feature(const Selection &s, const Feature &f);
// What set FEATURE [VALUE] writes (writes.h): the value for a feature that
// takes one; nothing for one that takes none (it always writes 1). Throws a
// usage error for a missing, unwanted or bad VALUE.
struct ValueArgument;
struct WriteOptions;
struct WriteResult;
std::optional<ValueArgument> parse_set_value(const Feature &f, const std::optional<std::string> &value);
WriteResult set_feature(const Selection &s, const Feature &f, const std::optional<ValueArgument> &value,
                        const WriteOptions &o);
WriteResult set_vcp(const Selection &s, uint8_t code, const ValueArgument &value, const WriteOptions &o);
// The same with a plain value and no checks beyond the command line's.
Report set_feature(const Selection &s, const Feature &f, const std::optional<std::string> &value);
Report get_vcp(const Selection &s, uint8_t code);
Report set_vcp(const Selection &s, uint8_t code, uint32_t value);
Report query_support(const Selection &s, const SupportQuery &q);
Report maker_display();
Report clone_topology();

// The reason a failure message gives in parentheses: the platform's, when
// it has one (host::platform_failure()), else the one given.
std::string failure_reason(const std::string &otherwise);

// The text of a report as printed: JSON on one line, or the text.
std::string render(const Report &r, bool json);
std::string render(const Json &j);

}  // namespace vcpctl
