/* A small Wayland client that stands for an application in the desktop
 * tests: one window (wl_window.h), its app_id the given one or the
 * program's file name. It prints "ready" once the compositor has the window
 * mapped, and stays until its standard input closes.
 *
 *   wl_app [--app-id ID] [--orphan]
 *
 * --orphan: the process that connected forks and exits once the window is
 * up; the child keeps the connection and the window, so the compositor's
 * process id for the window names a process that is gone. */
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "wl_window.h"

int main(int argc, char **argv) {
    const char *app_id = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];
    int orphan = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--app-id") && i + 1 < argc) app_id = argv[++i];
        else if (!strcmp(argv[i], "--orphan")) orphan = 1;
        else {
            fprintf(stderr, "wl_app: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    struct wl_window *window = wl_window_open(app_id);
    if (!window) return 1;
    if (orphan) {
        int gone[2];
        if (pipe(gone) != 0) return 1;
        pid_t child = fork();
        if (child < 0) return 1;
        if (child > 0) _exit(0); /* the process the compositor knows leaves */
        close(gone[1]);
        /* The parent's end closes as it exits. */
        char c;
        while (read(gone[0], &c, 1) > 0) {
        }
    }
    printf("ready\n");
    fflush(stdout);
    struct pollfd fds[2] = {{0, POLLIN, 0}, {wl_window_fd(window), POLLIN, 0}};
    while (1) {
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0) break;
        }
        if (fds[1].revents && wl_window_dispatch(window) < 0) break;
    }
    wl_window_close(window);
    return 0;
}
