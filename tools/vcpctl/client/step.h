// vcpctl step: what a brightness key runs. A step up or down, queued with
// the session service (StepVcp, QUEUED), so the process exits as soon as
// the service has taken it and two quick presses add up to one write; then
// the level on screen. The monitors: all of them, the one that shows the
// window in front (focused) or holds the pointer (pointer), as the service
// learns from the desktop (MonitorAt, else here from the same sources), or
// a -d selector.
//
// Without a service on the session bus (none runs and the bus cannot start
// one) the step is written here, as set FEATURE +N does.
#pragma once

#include <optional>
#include <string>

#include "commands/feature_table.h"

namespace vcpctl::client {

struct StepRequest {
    const Feature *feature = nullptr;
    int32_t delta = 0;
    bool percent = false;        // delta in percent of each monitor's maximum
    std::string target = "all";  // all, focused, pointer, or a -d selector
    bool osd = true;
    bool json = false;
};

// "+5", "-10", "+5%": the step; a usage error otherwise.
void parse_step(const std::string &text, StepRequest &request);

// Runs it; the exit status (failures are thrown as Error).
int step(const StepRequest &request);

}  // namespace vcpctl::client
