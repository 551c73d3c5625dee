/*
 * Gathers diagnostics by trying the real paths: it opens a desktop source and an X connection,
 * queries the outputs, and keeps what each answered or why it did not. desktop_report() runs these
 * probes one after another, and a failed one leaves its result fields at their defaults without
 * stopping the next. Topology comes last, so its early return skips no other probe.
 * watcher_obstacle() asks only whether a source opens, and drops it again at once.
 */
#include "platform/linux/desktop/report.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linux/desktop/source.h"
#include "platform/linux/os/libraries.h"
#include "platform/linux/desktop/topology.h"
#include "platform/linux/desktop/x11_connection.h"
#include "platform/linux/desktop/xcb_reply.h"

namespace vcpb::platform::linux_os {

namespace {

std::string variable(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Null for Topology::none, which lets desktop_report() leave the topology unset and give a reason
// instead.
const char *topology_name(Topology t) {
    switch (t) {
        case Topology::internal: return "internal";
        case Topology::external: return "external";
        case Topology::clone: return "clone";
        case Topology::extend: return "extend";
        case Topology::none: break;
    }
    return nullptr;
}

bool server_is_xwayland() {
    const Xcb *x = xcb();
    if (!x) return false;
    // xcb_connect() returns an object even when the connection fails, so the error is tested
    // separately and xcb_disconnect() runs on both paths.
    xcb_connection_t *c = x->xcb_connect(nullptr, nullptr);
    bool found = false;
    if (!x->xcb_connection_has_error(c)) {
        const char *name = "XWAYLAND";
        Reply<xcb_query_extension_reply_t> r(
            x->xcb_query_extension_reply(c, x->xcb_query_extension(c, std::strlen(name), name), nullptr));
        found = r && r->present;
    }
    x->xcb_disconnect(c);
    return found;
}

}  // namespace

std::string watcher_obstacle() {
    std::string why;
    return open_desktop_source(&why) ? std::string() : why;
}

DesktopReport desktop_report() {
    DesktopReport r;
    r.display = variable("DISPLAY");
    r.wayland_display = variable("WAYLAND_DISPLAY");
    r.session_type = variable("XDG_SESSION_TYPE");
    LibraryReport libraries = library_report();
    r.xcb_problem = libraries.xcb;
    r.xcb_res_problem = libraries.xcb_res;
    r.xcb_randr_problem = libraries.xcb_randr;
    r.drm_problem = libraries.drm;

    if (auto source = open_desktop_source(&r.sources_refused)) {
        r.desktop_source = source->name();
        // Compared by text with the source's name(), so renaming that source would turn this true.
        r.source_names_processes = r.desktop_source != "wlr foreign-toplevel";
    }
    if (auto x = XDesktop::connect(&r.x_problem)) {
        r.x_connected = true;
        r.window_manager_reports_active_window = x->window_manager_reports_active_window();
        r.server_names_processes = x->server_names_processes();
        r.server_ids_are_ours = x->server_ids_are_ours();
        r.xwayland = server_is_xwayland();
    }

    std::string randr_why, drm_why;
    auto outputs = randr_outputs(&randr_why);
    r.topology_source = "RandR";
    // DRM is asked only when RandR gave nothing; if both fail, both reasons are reported.
    if (!outputs) {
        outputs = drm_outputs(&drm_why);
        r.topology_source = "DRM";
    }
    if (!outputs) {
        r.topology_source.clear();
        r.topology_problem = "RandR: " + randr_why + "; DRM: " + drm_why;
        return r;
    }
    TopologySummary s = decide_topology(*outputs);
    r.active_outputs = s.active_outputs;
    if (const char *name = topology_name(s.topology)) r.topology = name;
    else r.topology_problem = "no output is lit";
    return r;
}

}  // namespace vcpb::platform::linux_os
