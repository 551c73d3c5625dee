// vcpctl status [--follow]: a line per monitor with a feature's last known
// value (brightness by default) from the session service, and with
// --follow a line per change the service tells of: a value that landed or
// that a read found changed, a monitor added, removed, gone offline or back,
// a rule that wrote, the service itself gone or back. The lines are what
// status bars read: text for i3blocks and polybar (--format chooses it),
// with --json waybar's form (text, tooltip, class, percentage) with the
// rest of what is known beside it.
//
// Only the service's properties and signals are read: a line is never a
// read of the monitor. A value the service does not know yet is read once,
// when the monitor first shows up, and only while it is online.
#pragma once

#include <string>

#include "commands/feature_table.h"

namespace vcpctl::client {

struct StatusRequest {
    const Feature *feature = nullptr;
    std::string display;  // a -d selector; empty: every monitor
    bool follow = false;
    bool json = false;
    std::string format;  // empty: the default for text or JSON
};

// Checks a --format text: its {names} must be the known ones.
void check_status_format(const std::string &format);

int status(const StatusRequest &request);

}  // namespace vcpctl::client
