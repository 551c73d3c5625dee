// The service's event loop: one epoll set holding every descriptor the
// service listens on (the session bus, the library's event descriptor, the
// monitors' timers, the stop signals), each with what to do when it is
// readable, all on the one thread. Nothing in it ticks: while no descriptor
// is readable the process sleeps in epoll_wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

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

    // Waits for the next descriptors to become readable and runs their
    // callbacks; false when the wait failed for another reason than a signal.
    bool run_once(int timeout_ms = -1);
    // run_once until stop() is called (from a callback).
    void run();
    void stop() { stopped_ = true; }

    // How many times epoll_wait returned with something to do: a count of
    // the process's wake-ups, for tests and benches.
    uint64_t wakeups() const { return wakeups_; }

   private:
    int epoll_ = -1;
    bool stopped_ = false;
    uint64_t next_id_ = 0, wakeups_ = 0;
    struct Entry {
        int fd;
        std::function<void()> ready;
    };
    std::map<uint64_t, std::shared_ptr<Entry>> entries_;
    std::map<int, uint64_t> ids_;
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
