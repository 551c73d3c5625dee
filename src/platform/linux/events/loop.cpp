/*
 * Keeps the process's one epoll set and serves its sources in a fixed order. Parts add and remove
 * descriptors here, the host waits on events_fd(), and dispatch_events() runs the stages. Sources
 * without a handler only wake the host and are asked by their own part; those with one are polled
 * and called last. An eventfd in the set lets a part make the descriptor readable by itself.
 */
#include "platform/linux/events/loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/linux/events/changes.h"
#include "platform/linux/watcher.h"

namespace vcpb::platform::linux_os {

namespace {

struct Handled {
    int fd;
    std::shared_ptr<std::function<void()>> ready;  // shared: a handler may remove itself while it runs
};

struct Loop {
    int epoll = -1;
    int wake = -1;  // an eventfd in the set, readable while a part keeps what it read
    int depth = 0;  // dispatches in progress (at most 1)
    int joined_fd = -1;
    int (*joined)() = nullptr;
    std::vector<Handled> handled;
};

Loop &loop() {
    static Loop l;
    return l;
}

// Makes the set on first use. A descriptor already in it is refused by epoll, so one cannot be
// added twice.
bool put(int fd) {
    if (events_fd() < 0 || fd < 0) return false;
    epoll_event interest{};
    interest.events = EPOLLIN;
    return epoll_ctl(loop().epoll, EPOLL_CTL_ADD, fd, &interest) == 0;
}

// Stage 4: the handled sources that are readable now, each asked once.
void serve_handled() {
    Loop &l = loop();
    if (l.handled.empty()) return;
    // The wait also returns descriptors without a handler, such as the eventfd, hence the extra
    // room: 3 handlers give 11 places. Interest is level-triggered, so asking here takes no
    // readiness away from others.
    std::vector<epoll_event> ready(l.handled.size() + 8);
    int n = epoll_wait(l.epoll, ready.data(), static_cast<int>(ready.size()), 0);
    // Copied before any handler runs, because a handler may change l.handled; the copy also keeps
    // a handler alive while it removes itself.
    std::vector<Handled> due;
    for (auto &h : l.handled)
        for (int i = 0; i < n; ++i)
            if (ready[i].data.fd == h.fd) due.push_back(h);
    for (auto &h : due) {
        bool still_added = false;
        // The handler is compared as well as the number: an earlier handler may have closed this
        // fd and added a new source that got the same one.
        for (auto &k : l.handled) still_added |= k.fd == h.fd && k.ready == h.ready;
        if (still_added) (*h.ready)();
    }
}

}  // namespace

int events_fd() {
    Loop &l = loop();
    if (l.epoll >= 0) return l.epoll;
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = wake;
    // Nothing is stored unless all three steps succeed, so a later call can try again.
    if (epoll < 0 || wake < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &interest) != 0) {
        if (epoll >= 0) close(epoll);
        if (wake >= 0) close(wake);
        return -1;
    }
    l.epoll = epoll;
    l.wake = wake;
    return l.epoll;
}

bool add_source(int fd) {
    if (!put(fd)) return false;
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = fd;
    // put() registers the descriptor without its number; this stores it, for serve_handled() to
    // match against.
    return epoll_ctl(loop().epoll, EPOLL_CTL_MOD, fd, &interest) == 0;
}

bool add_source(int fd, std::function<void()> ready) {
    if (!ready || !add_source(fd)) return false;
    loop().handled.push_back({fd, std::make_shared<std::function<void()>>(std::move(ready))});
    return true;
}

void remove_source(int fd) {
    Loop &l = loop();
    if (l.epoll < 0 || fd < 0) return;
    epoll_ctl(l.epoll, EPOLL_CTL_DEL, fd, nullptr);
    for (auto it = l.handled.begin(); it != l.handled.end();)
        it = it->fd == fd ? l.handled.erase(it) : it + 1;
}

void join_events(int fd, int (*dispatch)()) {
    Loop &l = loop();
    // The first source joined stays. A failed add leaves joined_fd at -1, so a later call may
    // still join.
    if (l.joined_fd >= 0 || fd < 0 || !dispatch) return;
    if (!add_source(fd)) return;
    l.joined_fd = fd;
    l.joined = dispatch;
}

void keep_readable() {
    uint64_t one = 1;
    if (events_fd() >= 0) (void)!write(loop().wake, &one, sizeof one);
}

void forget_readable() {
    uint64_t count;
    // One read sets the eventfd's count back to zero, however many times keep_readable() added to
    // it; non-blocking, so an empty one does not hold the caller.
    if (loop().wake >= 0) (void)!read(loop().wake, &count, sizeof count);
}

int dispatch_events() {
    Loop &l = loop();
    if (l.depth > 0) return 0;
    ++l.depth;
    // Done before the stages, so that a keep_readable() called during them lasts until the next
    // dispatch.
    forget_readable();
    // The system changes are handed over as a function and run from within dispatch_desktop(). A
    // negative result skips the joined source but not the handlers; otherwise the counts add up, 2
    // and 1 giving 3.
    int delivered = dispatch_desktop(dispatch_system_changes);
    if (delivered >= 0 && l.joined) delivered += l.joined();
    serve_handled();
    --l.depth;
    return delivered;
}

}  // namespace vcpb::platform::linux_os
