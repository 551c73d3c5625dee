/*
 * Opens one fixed-size grey toplevel on its own Wayland connection and keeps it answering the
 * compositor. Opening runs in stages: the registry round trip lets the listeners fill in the
 * globals, a commit without a buffer draws out the first configure, and only then is the
 * shared-memory buffer attached. The listeners run inside the dispatch and round-trip calls and
 * report back through the window struct. After opening, the caller polls the descriptor and
 * dispatches, so that pings are still answered, and finally closes the window.
 */
#define _GNU_SOURCE
#include "wl_window.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

struct wl_window {
    struct wl_display *display;
    struct wl_registry *registry;
    struct wl_compositor *compositor;
    struct wl_shm *shm;
    struct xdg_wm_base *wm_base;
    struct wl_surface *surface;
    struct xdg_surface *xdg;
    struct xdg_toplevel *toplevel;
    struct wl_buffer *buffer;
    /* Set by the first configure and never cleared; opening waits on it before attaching a buffer. */
    int configured;
};

static void ping(void *data, struct xdg_wm_base *base, uint32_t serial) {
    (void)data;
    xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_base_listener = {ping};

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
    struct wl_window *w = data;
    (void)version;
    if (!strcmp(interface, wl_compositor_interface.name))
        w->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (!strcmp(interface, wl_shm_interface.name))
        w->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (!strcmp(interface, xdg_wm_base_interface.name)) {
        w->wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
        /* No user data: the handler needs only the base it is passed. */
        xdg_wm_base_add_listener(w->wm_base, &wm_base_listener, NULL);
    }
}
static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

static void surface_configure(void *data, struct xdg_surface *surface, uint32_t serial) {
    struct wl_window *w = data;
    /* xdg-shell requires this acknowledgement before a buffer is committed to the surface. */
    xdg_surface_ack_configure(surface, serial);
    w->configured = 1;
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

/* The suggested size is ignored, so the window keeps the size of its buffer. */
static void toplevel_configure(void *d, struct xdg_toplevel *t, int32_t w, int32_t h, struct wl_array *s) {
    (void)d, (void)t, (void)w, (void)h, (void)s;
}
static void toplevel_close(void *d, struct xdg_toplevel *t) { (void)d, (void)t; }
static const struct xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close};

static struct wl_buffer *make_buffer(struct wl_shm *shm, int width, int height) {
    /* Four bytes a pixel: 200 by 100 gives a stride of 800 and a size of 80000 bytes. */
    int stride = width * 4, size = stride * height;
    int fd = memfd_create("wl_window", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) return NULL;
    void *pixels = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) return NULL;
    /* The same value in each colour byte makes a mid grey; the X byte is ignored. */
    memset(pixels, 0x80, (size_t)size);
    munmap(pixels, (size_t)size);
    struct wl_shm_pool *pool = wl_shm_create_pool(shm, fd, size);
    struct wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    /* The buffer keeps the pool's memory alive on the compositor's side, and libwayland duplicated
       the descriptor when the request was made, so both can go here. */
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

struct wl_window *wl_window_open(const char *app_id) {
    /* Zeroed, so that wl_window_close can tell which objects a partly opened window has. */
    struct wl_window *w = calloc(1, sizeof *w);
    w->display = wl_display_connect(NULL);
    if (!w->display) {
        fprintf(stderr, "wl_window: no Wayland display\n");
        /* Freed directly, because wl_window_close disconnects the display without checking it. */
        free(w);
        return NULL;
    }
    w->registry = wl_display_get_registry(w->display);
    wl_registry_add_listener(w->registry, &registry_listener, w);
    wl_display_roundtrip(w->display);
    if (!w->compositor || !w->shm || !w->wm_base) {
        fprintf(stderr, "wl_window: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
        wl_window_close(w);
        return NULL;
    }
    w->surface = wl_compositor_create_surface(w->compositor);
    w->xdg = xdg_wm_base_get_xdg_surface(w->wm_base, w->surface);
    xdg_surface_add_listener(w->xdg, &surface_listener, w);
    w->toplevel = xdg_surface_get_toplevel(w->xdg);
    xdg_toplevel_add_listener(w->toplevel, &toplevel_listener, NULL);
    xdg_toplevel_set_app_id(w->toplevel, app_id);
    xdg_toplevel_set_title(w->toplevel, app_id);
    wl_surface_commit(w->surface);
    while (!w->configured)
        if (wl_display_dispatch(w->display) < 0) {
            wl_window_close(w);
            return NULL;
        }
    w->buffer = make_buffer(w->shm, 200, 100);
    wl_surface_attach(w->surface, w->buffer, 0, 0);
    wl_surface_commit(w->surface);
    wl_display_roundtrip(w->display); /* the compositor has mapped the window when this returns */
    return w;
}

int wl_window_fd(struct wl_window *w) { return wl_display_get_fd(w->display); }

/* Blocks when no event is queued, so callers poll the descriptor first. The flush afterwards sends
   what the handlers queued, such as a pong, which would otherwise wait for a later call. Negative
   when the connection has failed. */
int wl_window_dispatch(struct wl_window *w) {
    int n = wl_display_dispatch(w->display);
    wl_display_flush(w->display);
    return n;
}

/* Accepts null and partly opened windows. The order matters: the toplevel goes before its
   xdg_surface, that before the wl_surface and wm_base, and the connection last. */
void wl_window_close(struct wl_window *w) {
    if (!w) return;
    if (w->toplevel) xdg_toplevel_destroy(w->toplevel);
    if (w->xdg) xdg_surface_destroy(w->xdg);
    if (w->surface) wl_surface_destroy(w->surface);
    if (w->buffer) wl_buffer_destroy(w->buffer);
    if (w->wm_base) xdg_wm_base_destroy(w->wm_base);
    if (w->shm) wl_shm_destroy(w->shm);
    if (w->compositor) wl_compositor_destroy(w->compositor);
    if (w->registry) wl_registry_destroy(w->registry);
    wl_display_disconnect(w->display);
    free(w);
}
