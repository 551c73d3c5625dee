// Displays and their buses coming and going, as udev's netlink monitor
// tells them: `change` on a DRM connector or card (HOTPLUG=1), `add` and
// `remove` of i2c adapters and their i2c-dev nodes. One burst of messages
// (a dock that goes takes several connectors and buses with it) settles
// into one change, a short while after its last message, timed by a timerfd
// rather than a sleep. A removed bus is told at once, so that descriptors
// on it can be closed before the kernel waits for them.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;

namespace vcpb::platform::linux_os {

// Quiet this long after the last message: the burst is over.
constexpr int kHotplugSettleMs = 150;

class Hotplug {
   public:
    // Listening from now on; null, with the reason, without libudev or
    // without a netlink socket.
    static std::unique_ptr<Hotplug> open(std::string *why);
    ~Hotplug();
    Hotplug(const Hotplug &) = delete;
    Hotplug &operator=(const Hotplug &) = delete;

    // Both become readable when there is something to take.
    int monitor_fd() const { return monitor_fd_; }
    int timer_fd() const { return timer_fd_; }

    struct Taken {
        std::vector<unsigned> removed_buses;  // N of each i2c-N removed, as it was heard
        bool settled = false;                 // a burst has ended: sysfs may be read again
    };
    // Takes what has arrived, without waiting.
    Taken take();

   private:
    Hotplug() = default;
    void arm();

    struct udev *udev_ = nullptr;
    struct udev_monitor *monitor_ = nullptr;
    int monitor_fd_ = -1;
    int timer_fd_ = -1;
};

}  // namespace vcpb::platform::linux_os
