// Which desktop source a hook is served by: the first that answers, the
// compositors' own doors before the protocol that gives no process, and X11
// last, since under Xwayland it sees only X11 windows.
#include <cstdlib>
#include <cstring>

#include "platform/linux/desktop/source.h"

namespace vcpb::platform::linux_os {

const std::vector<SourceCandidate> &source_candidates() {
    static const std::vector<SourceCandidate> candidates{
        {"sway", "sway IPC", &open_sway_source, true},
        {"kwin", "KWin script", &open_kwin_source, true},
        {"gnome", "GNOME Shell extension", &open_gnome_source, true},
        {"wlr", "wlr foreign-toplevel", &open_wlr_source, true},
        {"x11", "X11", &open_x11_source, false},
    };
    return candidates;
}

std::unique_ptr<DesktopSource> open_desktop_source(std::string *why) {
    const char *forced = std::getenv("VCPB_DESKTOP_SOURCE");
    if (forced && !*forced) forced = nullptr;
    why->clear();
    bool known = false;
    for (const SourceCandidate &c : source_candidates()) {
        if (forced && std::strcmp(forced, c.key) != 0) continue;
        known = true;
        std::string refusal;
        if (auto source = c.open(&refusal)) return source;
        if (!why->empty()) *why += "; ";
        *why += std::string(c.name) + ": " + refusal;
    }
    if (!known) *why = std::string("VCPB_DESKTOP_SOURCE=") + forced + " names no desktop source (sway, kwin, gnome, wlr, x11)";
    return nullptr;
}

}  // namespace vcpb::platform::linux_os
