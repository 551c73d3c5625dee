/*
 * Waits on the library's single descriptor and lets one dispatch run the callbacks registered
 * through watch(). A Timer is one such registration, a timerfd that leads to fire_() when it
 * expires. The Loop must outlive its timers, whose destructors unwatch through it.
 */
#include "service/loop.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/door.h"
#include "vcpbridge_events.h"

namespace vcpctl::service {

namespace os = vcpb::platform::linux_os::door;

Loop::Loop() : fd_(vcpb_events_fd()) {}

Loop::~Loop() = default;

bool Loop::watch(int fd, std::function<void()> ready) {
    if (fd < 0 || fd_ < 0) return false;
    // Drops an earlier registration first, so watching a descriptor again replaces its callback.
    unwatch(fd);
    return os::add_source(fd, std::move(ready));
}

void Loop::unwatch(int fd) { os::remove_source(fd); }

bool Loop::run_once(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    int n = poll(&p, 1, timeout_ms);
    if (n < 0) return errno == EINTR;
    if (n == 0) return true;
    ++wakeups_;
    int delivered = vcpb_events_dispatch();
    if (after_dispatch_) after_dispatch_(delivered);
    return true;
}

void Loop::run() {
    stopped_ = false;
    while (!stopped_)
        if (!run_once()) break;
}

Timer::Timer(Loop &loop, std::function<void()> fire)
    : loop_(loop), fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), fire_(std::move(fire)) {
    loop_.watch(fd_, [this] {
        uint64_t expirations = 0;
        // The read also takes the expiry, without which the level-triggered descriptor would stay
        // readable.
        if (read(fd_, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations)) return;
        // Cleared before fire_(), which may call at() again and must find its new armed state left
        // standing.
        armed_ = false;
        fire_();
    });
}

Timer::~Timer() {
    // Unwatched before the close, after which the number may be reused.
    loop_.unwatch(fd_);
    if (fd_ >= 0) close(fd_);
}

void Timer::at(Clock::time_point when) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    if (ns <= 0) ns = 1;  // 0 would disarm it
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    expiry.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    // An absolute time already past fires at once.
    timerfd_settime(fd_, TFD_TIMER_ABSTIME, &expiry, nullptr);
    armed_ = true;
    when_ = when;
}

void Timer::cancel() {
    itimerspec off{};
    timerfd_settime(fd_, 0, &off, nullptr);
    // An expiry not yet read would still make the descriptor readable.
    uint64_t expirations = 0;
    (void)!read(fd_, &expirations, sizeof expirations);
    armed_ = false;
}

}  // namespace vcpctl::service
