#include "platform/linux/system_events.h"

#include <sys/epoll.h>

#include <memory>
#include <string>

#include "platform/linux/backend.h"
#include "platform/linux/desktop.h"
#include "platform/linux/displays.h"
#include "platform/linux/hotplug.h"

namespace vcpb::platform::linux_os {

namespace {

struct Listening {
    vcpb_system_change_callback callback = nullptr;
    void *context = nullptr;
    std::unique_ptr<Hotplug> hotplug;
};

Listening &listening() {
    static Listening l;
    return l;
}

bool add_to(int epoll, int fd) {
    // Level-triggered, and the event data stays zero: it does not say which descriptor fired, so a
    // dispatch asks each source in turn.
    epoll_event interest{};
    interest.events = EPOLLIN;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &interest) == 0;
}

// Takes the descriptors out of the set before the Hotplug is destroyed. A descriptor that was
// never added only makes the removal fail, which is ignored.
void stop_hotplug(int epoll) {
    Listening &l = listening();
    if (!l.hotplug) return;
    epoll_ctl(epoll, EPOLL_CTL_DEL, l.hotplug->monitor_fd(), nullptr);
    epoll_ctl(epoll, EPOLL_CTL_DEL, l.hotplug->timer_fd(), nullptr);
    l.hotplug.reset();
}

}  // namespace

int listen_for_system_changes(vcpb_system_change_callback callback, void *context) {
    int epoll = events_fd();
    if (epoll < 0) return -1;
    Listening &l = listening();
    l.callback = callback;
    l.context = context;
    if (!callback) {
        stop_hotplug(epoll);
        return 0;
    }
    int heard = VCPB_DESKTOP_LOST | VCPB_DESKTOP_BACK;
    if (!l.hotplug) {
        std::string why;
        l.hotplug = Hotplug::open(&why);
        if (l.hotplug && !(add_to(epoll, l.hotplug->monitor_fd()) && add_to(epoll, l.hotplug->timer_fd())))
            stop_hotplug(epoll);
    }
    if (l.hotplug) heard |= VCPB_DISPLAYS_CHANGED;
    return heard;
}

bool system_changes_heard() { return listening().callback != nullptr; }

void tell_system_change(int change) {
    Listening &l = listening();
    if (l.callback) l.callback(change, l.context);
}

void dispatch_system_changes() {
    Listening &l = listening();
    if (!l.hotplug) return;
    Hotplug::Taken taken = l.hotplug->take();
    for (unsigned bus : taken.removed_buses) release_bus(bus);
    if (!taken.settled) return;
    release_stale_buses(read_snapshot());
    tell_system_change(VCPB_DISPLAYS_CHANGED);
}

}  // namespace vcpb::platform::linux_os
