// What stands between this session and the foreground watcher or the
// topology query, for diagnostics (vcpctl doctor): the session's variables,
// the client libraries, the X server and what it offers.
#pragma once

#include <optional>
#include <string>

namespace vcpb::platform::linux_os {

struct DesktopReport {
    std::string display, wayland_display, session_type;  // $DISPLAY, $WAYLAND_DISPLAY, $XDG_SESSION_TYPE
    // Empty when the library loaded.
    std::string xcb_problem, xcb_res_problem, xcb_randr_problem, drm_problem;
    bool x_connected = false;
    std::string x_problem;  // why there is no connection
    // The desktop source the watcher would be served by (empty: none), and
    // why those before it in the order did not answer.
    std::string desktop_source, sources_refused;
    bool source_names_processes = false;  // else applications by app_id: a weaker match
    bool xwayland = false;  // the server is Xwayland: only X11 windows are seen
    bool window_manager_reports_active_window = false;
    bool server_names_processes = false;
    bool server_ids_are_ours = false;
    // The topology as the query would report it, or why there is none.
    std::optional<std::string> topology;  // "clone", "extend", "internal", "external"
    std::string topology_source;          // "RandR" or "DRM"
    std::string topology_problem;
    unsigned active_outputs = 0;
};

DesktopReport desktop_report();

// Why the foreground watcher cannot be installed here: each desktop
// source's refusal, "name: reason" joined by "; "; empty when one answers.
std::string watcher_obstacle();

}  // namespace vcpb::platform::linux_os
