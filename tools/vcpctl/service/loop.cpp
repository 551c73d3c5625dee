#include "service/loop.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vcpctl::service {

Loop::Loop() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

Loop::~Loop() {
    if (epoll_ >= 0) close(epoll_);
}

bool Loop::watch(int fd, std::function<void()> ready) {
    if (fd < 0 || epoll_ < 0) return false;
    unwatch(fd);
    uint64_t id = ++next_id_;
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.u64 = id;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &interest) != 0) return false;
    entries_[id] = std::make_shared<Entry>(Entry{fd, std::move(ready)});
    ids_[fd] = id;
    return true;
}

void Loop::unwatch(int fd) {
    auto it = ids_.find(fd);
    if (it == ids_.end()) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    entries_.erase(it->second);
    ids_.erase(it);
}

bool Loop::run_once(int timeout_ms) {
    epoll_event events[32];
    int n = epoll_wait(epoll_, events, 32, timeout_ms);
    if (n < 0) return errno == EINTR;
    if (n > 0) ++wakeups_;
    // Ids, not entries: a callback may unwatch a descriptor whose event is
    // still in this batch, and its callback must not run.
    std::vector<uint64_t> ready;
    for (int i = 0; i < n; ++i) ready.push_back(events[i].data.u64);
    for (uint64_t id : ready) {
        auto it = entries_.find(id);
        if (it == entries_.end()) continue;
        std::shared_ptr<Entry> keep = it->second;  // alive through its callback
        keep->ready();
    }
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
        if (read(fd_, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations)) return;
        armed_ = false;
        fire_();
    });
}

Timer::~Timer() {
    loop_.unwatch(fd_);
    if (fd_ >= 0) close(fd_);
}

void Timer::at(Clock::time_point when) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    if (ns <= 0) ns = 1;  // 0 would disarm it
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    // An absolute time already past fires at once.
    timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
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
