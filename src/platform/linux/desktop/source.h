// The doors through which a desktop tells which window has the focus: an X
// server's active window, a compositor's IPC, a script or extension inside
// the compositor, a Wayland protocol. The watcher (watcher.cpp) opens one of
// them when the first hook is installed and turns what it reads into the
// seam's foreground events; everything about processes stays in the
// watcher, the same for every source.
//
// A source never blocks except for a round trip to its peer, gives the
// watcher its descriptors for the event loop (events/loop.h), and reads only
// when told that one is readable (or after a query of its own, see
// holds_unread()).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vcpb::platform::linux_os {

// A window that has the focus, as its source names it.
struct Focus {
    uint64_t window = 0;  // the source's id for it; 0: no window has the focus
    // The client's process as the compositor or server learnt it from the
    // client's socket, when the source gives one with the event; otherwise
    // the watcher asks window().
    std::optional<uint32_t> pid;
    // The application's id, for sources that give no process at all.
    std::string app_id;
    uint32_t time = 0;  // the source's time of the change in ms, or 0
};

class DesktopSource {
   public:
    virtual ~DesktopSource() = default;
    // For doctor and watch: "sway IPC", "KWin script", "GNOME Shell
    // extension", "wlr foreign-toplevel", "X11".
    virtual const char *name() const = 0;
    virtual std::vector<int> fds() const = 0;
    // The window that has the focus now, asked once when the source opens.
    virtual Focus focused() = 0;
    // Takes what has arrived, without waiting: the focus it reports (several
    // reports read at once come down to the last), or nothing once nothing
    // more has come. Called again until it gives nothing.
    virtual std::optional<Focus> read() = 0;
    // What the source can tell of a window now (its process, or its
    // application's id): a round trip for X11, what the compositor last
    // said of it for the others. Neither when nothing is known.
    virtual Focus window(uint64_t window) = 0;
    // After a query outside a dispatch: whether it read along something that
    // the descriptors no longer show (the watcher then wakes its own).
    virtual bool holds_unread() { return false; }
    // True once the peer has gone; nothing works from then on.
    virtual bool lost() const = 0;
    // Why a source whose door answered cannot tell the window in front
    // (lost() from its first focused() on: KWin refused our script, or the
    // name its script calls is taken); empty otherwise.
    virtual std::string problem() const { return {}; }
};

// Each opener gives its source when its door answers in this session, or
// null with the reason in *why.
using SourceOpener = std::unique_ptr<DesktopSource> (*)(std::string *why);

struct SourceCandidate {
    const char *key;   // for VCPB_DESKTOP_SOURCE: sway, kwin, gnome, wlr, x11
    const char *name;  // as DesktopSource::name()
    SourceOpener open;
    bool wayland;      // a Wayland compositor's door
};

// The candidates in the order they are tried.
const std::vector<SourceCandidate> &source_candidates();

// The first candidate that answers (only the one VCPB_DESKTOP_SOURCE names,
// when it is set), or null. *why gets the refusals of the candidates tried
// before, "name: reason" joined by "; " (all of them when none answers).
std::unique_ptr<DesktopSource> open_desktop_source(std::string *why);

std::unique_ptr<DesktopSource> open_sway_source(std::string *why);
std::unique_ptr<DesktopSource> open_kwin_source(std::string *why);
std::unique_ptr<DesktopSource> open_gnome_source(std::string *why);
std::unique_ptr<DesktopSource> open_wlr_source(std::string *why);
std::unique_ptr<DesktopSource> open_x11_source(std::string *why);

}  // namespace vcpb::platform::linux_os
