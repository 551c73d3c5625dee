/* A small X client that stands for an application in the desktop tests: it
 * maps one top-level window, prints its id ("0x..." and a newline) once the
 * window manager has taken it in (it has set WM_STATE and _NET_WM_DESKTOP, so
 * that it can be activated), and stays until its standard input closes.
 *
 *   x_app [--no-pid] [--pid N] [--machine NAME] [--retain] [--wm-state-only]
 *
 * By default the window carries _NET_WM_PID (this process) and
 * WM_CLIENT_MACHINE (this host), as toolkits set them. --no-pid leaves
 * _NET_WM_PID out; --pid N claims another process; --machine NAME claims
 * another host. --retain keeps the window after the client has gone (close-
 * down mode RetainPermanent): the client exits as soon as it has printed.
 * --wm-state-only waits for WM_STATE alone, for window managers that keep
 * no desktops (a compositor's Xwayland window manager). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <xcb/xcb.h>

static int has_property(xcb_connection_t *c, xcb_window_t w, xcb_atom_t a) {
    xcb_get_property_reply_t *r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, a, XCB_ATOM_ANY, 0, 1), NULL);
    int has = r && r->type != XCB_ATOM_NONE;
    free(r);
    return has;
}

static xcb_atom_t atom(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

int main(int argc, char **argv) {
    int set_pid = 1, retain = 0, need_desktop = 1;
    unsigned pid = (unsigned)getpid();
    struct utsname host;
    uname(&host);
    const char *machine = host.nodename;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--no-pid")) set_pid = 0;
        else if (!strcmp(argv[i], "--pid") && i + 1 < argc) pid = (unsigned)strtoul(argv[++i], NULL, 0);
        else if (!strcmp(argv[i], "--machine") && i + 1 < argc) machine = argv[++i];
        else if (!strcmp(argv[i], "--retain")) retain = 1;
        else if (!strcmp(argv[i], "--wm-state-only")) need_desktop = 0;
        else {
            fprintf(stderr, "x_app: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "x_app: no X server\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t w = xcb_generate_id(c);
    /* A background, so that the window has content: a compositor's Xwayland
     * shows (and manages) a window only once it has drawn something. */
    uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const char *title = argv[0];
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, strlen(title), title);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, strlen(machine),
                        machine);
    if (set_pid) xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (retain) xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
    xcb_atom_t wm_state = atom(c, "WM_STATE"), desktop = atom(c, "_NET_WM_DESKTOP");
    xcb_map_window(c, w);
    xcb_flush(c);
    /* Checked after every change of the window's properties; the test bounds the wait. */
    while (!has_property(c, w, wm_state) || (need_desktop && !has_property(c, w, desktop))) {
        xcb_generic_event_t *e = xcb_wait_for_event(c);
        if (!e) return 1;
        free(e);
    }
    printf("0x%x\n", w);
    fflush(stdout);
    if (retain) {
        xcb_disconnect(c);
        return 0;
    }
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    xcb_disconnect(c);
    return 0;
}
