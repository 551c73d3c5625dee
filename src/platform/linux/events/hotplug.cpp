/*
 * Gathers udev messages about displays and i2c buses into one settled change per burst. open()
 * sets up the monitor and a timer; the owner waits on both descriptors and calls take() when
 * either is readable. Each take() that hears a message restarts the timer, and the first one that
 * finds it expired with no new message reports the burst as over.
 */
#include "platform/linux/events/hotplug.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/linux/ddc/sysfs.h"
#include "platform/linux/os/libraries.h"

namespace vcpb::platform::linux_os {

namespace {

// "i2c-7" -> 7; nothing for any other name.
std::optional<unsigned> bus_number(const char *sysname) {
    if (!sysname) return std::nullopt;
    auto n = sysfs::numbered(sysname, "i2c-");
    // Numbers above 65535 count as no bus, so "i2c-65536" gives nothing.
    if (n && *n > 0xFFFFu) return std::nullopt;
    return n;
}

}  // namespace

std::unique_ptr<Hotplug> Hotplug::open(std::string *why) {
    std::string problem;
    const Udev *u = udev(&problem);
    if (!u) {
        *why = "libudev cannot be loaded: " + problem;
        return nullptr;
    }
    // From here on h owns what is made, so each early return below releases it through the
    // destructor.
    std::unique_ptr<Hotplug> h(new Hotplug);
    h->udev_ = u->udev_new();
    // "udev": the messages udevd sends once it has handled the kernel's,
    // with the device's attributes in place.
    h->monitor_ = h->udev_ ? u->udev_monitor_new_from_netlink(h->udev_, "udev") : nullptr;
    if (!h->monitor_) {
        *why = "no udev monitor (netlink) could be opened";
        return nullptr;
    }
    // The filters are set before receiving is enabled, which is when libudev puts them on the
    // socket. A message passes when it matches one of the three subsystems.
    for (const char *subsystem : {"drm", "i2c-dev", "i2c"})
        u->udev_monitor_filter_add_match_subsystem_devtype(h->monitor_, subsystem, nullptr);
    if (u->udev_monitor_enable_receiving(h->monitor_) < 0) {
        *why = std::string("the udev monitor cannot listen: ") + std::strerror(errno);
        return nullptr;
    }
    h->monitor_fd_ = u->udev_monitor_get_fd(h->monitor_);
    // Non-blocking, so that the read in take() returns at once while the timer still runs;
    // monotonic, so that setting the clock does not shift the wait.
    h->timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (h->monitor_fd_ < 0 || h->timer_fd_ < 0) {
        *why = "no descriptor for the udev monitor";
        return nullptr;
    }
    return h;
}

Hotplug::~Hotplug() {
    const Udev *u = udev();
    if (timer_fd_ >= 0) close(timer_fd_);
    if (u && monitor_) u->udev_monitor_unref(monitor_);  // closes monitor_fd_
    if (u && udev_) u->udev_unref(udev_);
}

// Starts the wait anew, replacing one in progress. 150 ms becomes 0 s and 150,000,000 ns, which
// keeps tv_nsec below one second; the zero interval makes the timer fire once.
void Hotplug::arm() {
    itimerspec when{};
    when.it_value.tv_sec = kHotplugSettleMs / 1000;
    when.it_value.tv_nsec = static_cast<long>(kHotplugSettleMs % 1000) * 1000000L;
    timerfd_settime(timer_fd_, 0, &when, nullptr);
}

Hotplug::Taken Hotplug::take() {
    Taken out;
    const Udev *u = udev();
    uint64_t expirations = 0;
    // A successful read also clears the expiry, so timer_fd_ is not readable again until the timer
    // is next armed and runs out.
    bool expired = read(timer_fd_, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations);
    bool heard = false;
    // The socket is non-blocking: null once it is empty.
    while (struct udev_device *device = u->udev_monitor_receive_device(monitor_)) {
        heard = true;
        const char *action = u->udev_device_get_action(device);
        const char *subsystem = u->udev_device_get_subsystem(device);
        // One adapter can be removed in both subsystems, so the same number may appear twice in
        // removed_buses.
        if (action && std::strcmp(action, "remove") == 0 && subsystem &&
            (std::strcmp(subsystem, "i2c-dev") == 0 || std::strcmp(subsystem, "i2c") == 0))
            if (auto n = bus_number(u->udev_device_get_sysname(device))) out.removed_buses.push_back(*n);
        u->udev_device_unref(device);
    }
    // A message after the timer ran out starts the wait again.
    if (heard) arm();
    // With messages taken at 0 and 100 ms, the timer runs out at 250 ms, and the take() then
    // reports one settled change.
    out.settled = expired && !heard;
    return out;
}

}  // namespace vcpb::platform::linux_os
