// The service's event loop, which is the library's own (vcpbridge_events.h):
// every descriptor the service listens on (the session bus, the monitors'
// timers, the stop signals) goes into the library's one epoll set beside
// its hot-plug, sleep and desktop sources, each with what to do when it is
// readable, and one dispatch serves them all on the one thread. Nothing in
// it ticks: while no descriptor is readable the process sleeps in poll.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vcpctl::service {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as the timers

class Loop {
   public:
    Loop();
    ~Loop();
    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;

    // Runs ready() on this thread whenever fd is readable (level-triggered),
    // until unwatch(fd); either may be called from inside any callback,
    // which is then not called again for a descriptor no longer watched.
    bool watch(int fd, std::function<void()> ready);
    void unwatch(int fd);

    // After each dispatch, with the foreground changes it delivered to the
    // hooks (vcpb_events_dispatch's count).
    void after_dispatch(std::function<void(int delivered)> then) { after_dispatch_ = std::move(then); }

    // Waits for the descriptor to become readable and dispatches; false
    // when the wait failed for another reason than a signal.
    bool run_once(int timeout_ms = -1);
    // run_once until stop() is called (from a callback).
    void run();
    void stop() { stopped_ = true; }

    // How many times epoll_wait returned with something to do: a count of
    // the process's wake-ups, for tests and benches.
    uint64_t wakeups() const { return wakeups_; }

   private:
    int fd_ = -1;  // the library's
    bool stopped_ = false;
    uint64_t wakeups_ = 0;
    std::function<void(int)> after_dispatch_;
};

// A one-shot timer on the loop (a timerfd): fire() runs once when the time
// comes, on the loop's thread; at() moves it, cancel() disarms it.
class Timer {
   public:
    Timer(Loop &loop, std::function<void()> fire);
    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    void at(Clock::time_point when);
    void after(Clock::duration how_long) { at(Clock::now() + how_long); }
    void cancel();
    bool armed() const { return armed_; }
    Clock::time_point when() const { return when_; }

   private:
    Loop &loop_;
    int fd_ = -1;
    bool armed_ = false;
    Clock::time_point when_{};
    std::function<void()> fire_;
};

}  // namespace vcpctl::service
