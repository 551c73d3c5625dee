/* A host written in C against the shared library and vcpbridge_events.h:
 * the header compiles as C, and the event loop's functions are exported.
 * Without an X desktop (the test unsets DISPLAY) no watcher can be
 * installed, and the loop has nothing to deliver. */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>

#include "vcpbridge_events.h"

int main(void) {
    int fd = vcpb_events_fd();
    if (fd < 0 || vcpb_events_fd() != fd) {
        fprintf(stderr, "no stable event descriptor\n");
        return 1;
    }
    if (ovri_init_windows_evenet_hook(1)) {
        fprintf(stderr, "a watcher was installed without an X desktop\n");
        return 1;
    }
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 0 || vcpb_events_dispatch() != 0) {
        fprintf(stderr, "something to deliver without a watcher\n");
        return 1;
    }
    ovri_unhook_windows_event();
    return 0;
}
