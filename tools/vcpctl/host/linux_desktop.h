// The desktop side of vcpctl on a Linux PC: the message loop in which the
// foreground watcher works (vcpbridge_events.h), and what the doctor says
// about the desktop.
#pragma once

#include <string>
#include <vector>

namespace vcpctl {

struct DesktopCheck {
    std::string subject;
    bool ok = true;
    bool note = false;  // information, not a problem
    std::string finding, fix;
};

// The foreground watcher and the topology query on this session: a problem
// only where a desktop is there but something stands in the way; a note
// where there is no X desktop at all, which DDC/CI does not need.
std::vector<DesktopCheck> desktop_checks();

}  // namespace vcpctl
