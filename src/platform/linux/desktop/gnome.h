// What the GNOME Shell source finds in this session, for diagnostics and
// for vcpctl, which installs our extension where it is missing.
#pragma once

#include <string>

namespace vcpb::platform::linux_os {

// The extension's UUID, as installed under gnome-shell/extensions/.
constexpr const char *kGnomeExtensionUuid = "focus@vcpbridge";

struct GnomeShellProbe {
    bool shell_on_bus = false;       // org.gnome.Shell has an owner on the session bus
    bool extension_running = false;  // and our extension answers in it
    std::string problem;             // why not, when either is false
};

// Asks the session bus (a round trip or two, within the call bound).
GnomeShellProbe probe_gnome_shell();

}  // namespace vcpb::platform::linux_os
