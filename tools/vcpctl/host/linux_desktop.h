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

// For the session service, which runs its own event loop around the
// library's descriptor (vcpbridge_events.h): a hook of its own on the
// desktop's foreground changes (no display mode is written by the library),
// told through vcpb_events_dispatch's count; and the application in front,
// asked as the library's handler asks it. install_foreground_hook is false,
// with why, where no desktop source answers.
bool install_foreground_hook(std::string *why);
void remove_foreground_hook();
std::string foreground_application();

// The foreground watcher and the topology query on this session: a problem
// only where a desktop is there but something stands in the way; a note
// where there is no X desktop at all, which DDC/CI does not need.
std::vector<DesktopCheck> desktop_checks();

}  // namespace vcpctl
