/* One mapped xdg-shell toplevel with an shm buffer on a connection of its
 * own to $WAYLAND_DISPLAY: the window of a test application (wl_app), or of
 * a test's own process. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct wl_window;

/* Connects and maps the window with the given app_id; returns once the
 * compositor has it mapped, or NULL (with a line on stderr) when it cannot. */
struct wl_window *wl_window_open(const char *app_id);
/* The connection's descriptor, and what has arrived on it handled. */
int wl_window_fd(struct wl_window *window);
int wl_window_dispatch(struct wl_window *window);
void wl_window_close(struct wl_window *window);

#ifdef __cplusplus
}
#endif
