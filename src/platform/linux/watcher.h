// The Linux backend's desktop: the watcher and process operations of the
// seam (watcher.cpp), the two display-configuration operations
// (environment.cpp), and what the event-loop exports and diagnostics
// reach.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vcpb::platform::linux_os {

// ---- Watcher and processes (watcher.cpp) ----
//
// SetWinEventHook opens the session's desktop source (desktop/source.h: one
// for all hooks, opened by the first and closed with the last): sway's
// IPC, KWin, GNOME Shell, wlr foreign-toplevel, or the X server of $DISPLAY
// and its root window's _NET_ACTIVE_WINDOW. When the source names a new
// window in front, EVENT_SYSTEM_FOREGROUND goes to every hook whose range
// holds it, in the order of installation, during a dispatch (events/loop.h) on the
// caller's thread; window = the source's id of the window, object and child
// 0, thread = the owner's id (its main thread's), time = the source's time
// of the change (the X server's; else milliseconds since boot).
//
// The owner is the process the compositor or X server names (see
// choose_owner in desktop/x11_connection.h for X11). A source that names no process
// (wlr foreign-toplevel) gives the application's id instead; the window's
// owner is then an id above every process id, standing for the executable
// of the application's desktop entry (desktop/app_ids.h), and a handle on
// it reports that image.
// A hook with WINEVENT_SKIPOWNPROCESS gets nothing for windows of this
// process; one with a process id gets only that process's windows.
// EVENT_SYSTEM_MINIMIZEEND is never raised: X11 tells that a window left
// the iconic state only on that window's own properties, and a restored
// window that comes to the front is announced as the active window anyway.
//
// Null (no hook) where no source answers, for a null handler, a reversed range,
// or a thread id (X windows have no threads to filter by).
HWINEVENTHOOK SetWinEventHook(DWORD event_min, DWORD event_max, HMODULE module, WINEVENTPROC handler,
                              DWORD process_id, DWORD thread_id, DWORD flags);
// 1 when the hook was installed and is now removed (a hook cut off from a
// server that went away included); 0 for anything else.
BOOL UnhookWinEvent(HWINEVENTHOOK hook);
// The active window as last announced, or null (no hook, no active window).
HWND GetForegroundWindow();
// The owner's id (see choose_owner in desktop/x11_connection.h), and as the result its
// main thread's id, which is the same number; 0 with *process_id untouched
// when the window has no process that can be named. During a notification
// the event's window gets the process identified when the event was read.
DWORD GetWindowThreadProcessId(HWND window, DWORD *process_id);
// A handle bound to the process (see processes.h). During a notification,
// the event's process id gets a handle on the process identified when the
// event was read, never on one that has taken over its id since. Null for
// id 0 or no such process.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
// flags 0 or PROCESS_NAME_NATIVE (the same path here). The image path in
// UTF-16 (malformed UTF-8 becomes U+FFFD) with its terminator, its length
// in *size; 0, writing nothing, when the handle lacks query access, the
// process has gone, or the path and terminator exceed *size.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, WCHAR *buffer, DWORD *size);
WCHAR *PathFindFileNameW(const WCHAR *path);
// 1 and the handle is closed; 0 for a handle never given or already closed.
BOOL CloseHandle(HANDLE handle);

// The desktop's part of a dispatch (events/loop.h): a desktop that went
// away tried again, then the windows that came to the front delivered to
// the hooks; the number delivered, or -1 once the desktop the hooks need
// is lost. first (the system changes) runs inside it, so that what a host
// does from its callbacks meets the hooks as during a delivery.
int dispatch_desktop(void (*first)());
// The name of the desktop source the hooks are served by, or null while
// none is open.
const char *desktop_source_in_use();
// Why the desktop source whose door answered last, when the hooks were
// installed or while a lost desktop is waited for, cannot tell the window
// in front ("KWin script: KWin refused the script"); empty once one can.
// Such a source is not taken: the hook is refused, or the wait goes on
// with its growing pauses.
const std::string &desktop_refusal();

// ---- Display configuration (environment.cpp) ----
LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32 *path_count, UINT32 *mode_count);
LONG QueryDisplayConfig(UINT32 flags, UINT32 *path_count, DISPLAYCONFIG_PATH_INFO *paths, UINT32 *mode_count,
                        DISPLAYCONFIG_MODE_INFO *modes, DISPLAYCONFIG_TOPOLOGY_ID *topology);

}  // namespace vcpb::platform::linux_os
