// One client connection to the X server of $DISPLAY, as the foreground
// watcher uses it: the EWMH active window of the root (_NET_ACTIVE_WINDOW,
// kept by the window manager) and the process that owns a window.
//
// The connection never blocks the caller's thread except for a round trip
// to the server. Its file descriptor is readable when the server has sent
// something that is still in the socket; events that a round trip read
// along with its reply wait in xcb's queue instead, with the socket quiet
// (the watcher then makes its own descriptor readable). drain() takes both
// and says whether the active window may have changed. Nothing here is
// global and no handler of the process is installed (xcb has none), so a
// host that speaks X itself is not disturbed.
//
// Which process owns a window is asked of the server (X-Resource 1.2, the
// client's process id as the server learnt it from the socket), never of
// the window's own properties while the server can answer; see
// choose_owner().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <xcb/xcb.h>

#include "platform/linux/os/libraries.h"

namespace vcpb::platform::linux_os {

// What is known about a window's owner; the decision is choose_owner().
struct OwnerEvidence {
    bool window_exists = false;
    // X-Resource: the server can name its clients' processes.
    bool server_names_processes = false;
    // The server named this process's own connection with this process's
    // id; false when it runs in another PID namespace (a container), whose
    // ids mean nothing here.
    bool server_ids_are_ours = false;
    std::optional<uint32_t> server_pid;  // the window's client, as the server knows it
    // Declared by the window's client itself.
    std::optional<uint32_t> net_wm_pid;
    std::optional<std::string> client_machine;  // WM_CLIENT_MACHINE
    std::string this_machine;                   // this host's node name
};

// The id of the process that owns the window, or 0 for none:
// - a window that does not exist has none;
// - where the server names processes, its answer is the only one taken: a
//   client it cannot name (a remote one) has none, and a window's own
//   _NET_WM_PID is never believed over it;
// - a server whose ids are not this namespace's names no process;
// - without X-Resource, _NET_WM_PID, and only when WM_CLIENT_MACHINE is this
//   machine, since an id from another machine would name an unrelated
//   process here.
uint32_t choose_owner(const OwnerEvidence &evidence);

class XDesktop {
   public:
    // A connection to $DISPLAY that watches the root window's properties;
    // null, with the reason in *why, when there is no X server to talk to.
    static std::unique_ptr<XDesktop> connect(std::string *why);
    ~XDesktop();
    XDesktop(const XDesktop &) = delete;
    XDesktop &operator=(const XDesktop &) = delete;

    int fd() const;
    // True once the connection has failed (the server went away); nothing
    // else works from then on.
    bool lost() const;

    enum class Arrived { nothing, active_window_changed, lost };
    // Takes every event that has arrived (without waiting): whether one said
    // that the root's _NET_ACTIVE_WINDOW was written, with the server time
    // of the last such event.
    Arrived drain(uint32_t *server_time);

    // The root's _NET_ACTIVE_WINDOW as the server has it now: a window, 0
    // for none (or no EWMH window manager), absent when the server could not
    // be asked.
    std::optional<xcb_window_t> active_window();

    // The evidence about a window's owner (one round trip), and the
    // decision on it.
    OwnerEvidence owner_evidence(xcb_window_t window);
    uint32_t owner(xcb_window_t window) { return choose_owner(owner_evidence(window)); }

    // For diagnostics.
    bool server_names_processes() const { return server_names_processes_; }
    bool server_ids_are_ours() const { return server_ids_are_ours_; }
    // The window manager announces _NET_ACTIVE_WINDOW in _NET_SUPPORTED.
    bool window_manager_reports_active_window();

   private:
    XDesktop(const Xcb &x, xcb_connection_t *c, xcb_window_t root);
    std::optional<uint32_t> server_pid_of(uint32_t resource);
    // The process id among the client ids of a reply, if the server gave one.
    std::optional<uint32_t> pid_in(xcb_res_query_client_ids_reply_t *reply);

    const Xcb &x_;
    xcb_connection_t *c_;
    xcb_window_t root_;
    xcb_atom_t net_active_window_ = XCB_ATOM_NONE, net_wm_pid_ = XCB_ATOM_NONE, net_supported_ = XCB_ATOM_NONE;
    bool server_names_processes_ = false;
    bool server_ids_are_ours_ = false;
    std::string this_machine_;
};

}  // namespace vcpb::platform::linux_os
