// The event-loop exports of vcpbridge_events.h (native library only).
#include "platform/linux/events/loop.h"
#include "vcpbridge_events.h"

#include <sys/epoll.h>

#include "platform/linux/watcher.h"
#include "platform/linux/events/changes.h"

namespace vcpb::platform::linux_os {

namespace {

struct Joined {
    int fd = -1;
    int (*dispatch)() = nullptr;
    bool in_set = false;
};

Joined &joined() {
    static Joined j;
    return j;
}

void add_joined_to_set() {
    Joined &j = joined();
    if (j.in_set || j.fd < 0) return;
    int events = events_fd();
    if (events < 0) return;
    epoll_event interest{};
    interest.events = EPOLLIN;
    j.in_set = epoll_ctl(events, EPOLL_CTL_ADD, j.fd, &interest) == 0;
}

}  // namespace

void join_events(int fd, int (*dispatch)()) {
    Joined &j = joined();
    if (j.fd >= 0 || fd < 0 || !dispatch) return;
    j.fd = fd;
    j.dispatch = dispatch;
    add_joined_to_set();
}

}  // namespace vcpb::platform::linux_os

extern "C" {

VCPB_API int vcpb_events_fd(void) { return vcpb::platform::linux_os::events_fd(); }

VCPB_API int vcpb_events_dispatch(void) {
    namespace os = vcpb::platform::linux_os;
    int delivered = os::dispatch_events();
    if (delivered < 0 || !os::joined().dispatch) return delivered;
    return delivered + os::joined().dispatch();
}

VCPB_API int vcpb_events_on_system_change(vcpb_system_change_callback callback, void *context) {
    return vcpb::platform::linux_os::listen_for_system_changes(callback, context);
}

}
