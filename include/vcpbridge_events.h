/*
 * vcpbridge_events.h: the foreground watcher's event loop on Linux, for hosts
 * of libvcpbridge.so. Not part of the Windows DLL, where the platform
 * delivers the watcher's notifications through the thread's message loop.
 *
 * The library creates no thread. Its notifications (the work that
 * ovri_init_windows_evenet_hook installs: switching the display mode,
 * calling the application-name callback) run only inside
 * vcpb_events_dispatch, on the thread that calls it; that is the thread on
 * which the host makes all its library calls.
 *
 * A host with a loop of its own adds one file descriptor to it:
 *
 *     int fd = vcpb_events_fd();              // once; it stays the same
 *     ovri_init_windows_evenet_hook(1);
 *     for (;;) {
 *         struct pollfd p = {fd, POLLIN, 0};
 *         if (poll(&p, 1, -1) > 0 && vcpb_events_dispatch() < 0)
 *             break;                          // the X server went away
 *     }
 *     ovri_unhook_windows_event();
 *
 * (GLib: g_unix_fd_add(fd, G_IO_IN, ...); Qt: a QSocketNotifier on fd; a
 * libuv loop: uv_poll_start on fd.)
 *
 * A host that also wants to hear of monitors plugged and unplugged, of the
 * system waking from sleep, and to keep its watcher through a restart of
 * the X server, asks for it once, on the same descriptor:
 *
 *     vcpb_events_on_system_change(on_change, host);   // see below
 */
#ifndef VCPBRIDGE_EVENTS_H
#define VCPBRIDGE_EVENTS_H

#include "vcpbridge.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A file descriptor to poll for POLLIN. It becomes readable when the
 * watcher may have something to deliver: when the X server has told it of a
 * change of the root window's properties, of which the active window is one
 * among many (a window opened or closed, the stacking order; a window
 * manager writes several for one switch). It is level-triggered and stays
 * readable until vcpb_events_dispatch has taken what made it so; a dispatch
 * that finds no new foreground window delivers nothing and returns 0. While
 * nothing changes on the desktop it does not become readable. The same
 * descriptor for the life of the process, whether or not a watcher is
 * installed, so it can be added to a loop once, before or after
 * ovri_init_windows_evenet_hook. The library owns it: never read, write or
 * close it. -1 (errno set) only when the process is out of descriptors. */
VCPB_API int vcpb_events_fd(void);

/* Delivers, on this thread, every notification that is pending now, then
 * returns without waiting. Returns the number of foreground changes
 * delivered (0 when there was nothing, and when no watcher is installed),
 * or -1 when the watcher's connection to the X server has been lost: it
 * delivers nothing more and the descriptor stays quiet; remove it with
 * ovri_unhook_windows_event. While the host listens for system changes
 * (vcpb_events_on_system_change), a lost connection is waited for instead
 * (VCPB_DESKTOP_LOST), and -1 is not returned for it. A call made from
 * inside a notification (from the application-name callback or the
 * system-change callback) does nothing and returns 0. */
VCPB_API int vcpb_events_dispatch(void);

/* Changes of the machine besides the foreground, told to a host that asks
 * for them (vcpb_events_on_system_change), during vcpb_events_dispatch and
 * before the foreground changes of the same dispatch:
 *
 * VCPB_DISPLAYS_CHANGED: monitors were connected, disconnected or replaced,
 *   or one moved to another I2C bus (a dock, an MST port); told once a
 *   burst of hot-plug messages has settled, sometimes when nothing the host
 *   cares about changed. The library has already closed its descriptors on
 *   buses that went: a selection on such a bus fails every call from now on.
 *   What to do: select again (FreePhysicalMonitor, then init_MCCS with the
 *   device name), check who the monitor is now, and write again what it
 *   should show.
 * VCPB_SYSTEM_WOKE: the system resumed from sleep. Monitors may be back in
 *   their power-on state, and their DDC/CI may answer nothing for seconds:
 *   write again what they should show, retrying with growing pauses for some
 *   seconds.
 * VCPB_DESKTOP_LOST, VCPB_DESKTOP_BACK: the X server of the foreground
 *   watcher went away, and the watcher is connected again (same DISPLAY).
 *   While a host listens, the watcher waits for a server that goes away,
 *   trying again after growing pauses of at most a few seconds, and its
 *   hooks stay installed; on its return the window in front is delivered as
 *   a foreground change. A host that does not listen keeps the contract of
 *   vcpb_events_dispatch: -1, and the watcher is cut off. */
#define VCPB_DISPLAYS_CHANGED 0x1
#define VCPB_SYSTEM_WOKE 0x2
#define VCPB_DESKTOP_LOST 0x4
#define VCPB_DESKTOP_BACK 0x8

typedef void (*vcpb_system_change_callback)(int change, void *context);

/* Starts telling the host of the changes above (a null callback stops it;
 * a watcher that waits for its X server is then cut off when its next try
 * is due, as if the host had never listened).
 * The library listens to udev and to logind on the system bus, on the
 * descriptor of vcpb_events_fd; while nothing changes, it stays quiet. A
 * call from the callback is allowed; the callback may make any library
 * call. Returns the changes that can be heard here (VCPB_DISPLAYS_CHANGED
 * needs libudev and a netlink socket, VCPB_SYSTEM_WOKE a system bus with
 * logind), 0 after a null callback, or -1 (errno set) when the descriptor
 * cannot be had. */
VCPB_API int vcpb_events_on_system_change(vcpb_system_change_callback callback, void *context);

#ifdef __cplusplus
}
#endif

#endif /* VCPBRIDGE_EVENTS_H */
