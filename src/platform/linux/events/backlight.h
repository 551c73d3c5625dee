// The laptop panel's backlight, for hosts whose monitors follow it: its
// level in /sys/class/backlight/<device> (brightness out of
// max_brightness), and its changes as udev tells them (`change` on the
// backlight device, which the kernel sends for the brightness keys and for
// writes of the brightness file alike), on a descriptor of its own for the
// host's loop. Nothing is polled while nothing changes.
#pragma once

#include <memory>
#include <optional>
#include <string>

struct udev;
struct udev_monitor;

namespace vcpb::platform::linux_os {

constexpr const char *kBacklightClass = "/sys/class/backlight";

class Backlight {
   public:
    // The device named, else the one the kernel ranks first for a panel
    // (type firmware, then platform, then raw; by name within a type).
    // Null, with the reason, when there is none. Without libudev or a
    // netlink socket it still reads the level; fd() is then -1 and the
    // host checks the level itself.
    static std::unique_ptr<Backlight> open(const std::string &name, std::string *why);
    ~Backlight();
    Backlight(const Backlight &) = delete;
    Backlight &operator=(const Backlight &) = delete;

    const std::string &name() const { return name_; }
    // brightness in percent of max_brightness; nothing when unreadable.
    std::optional<double> percent() const;
    // Readable when udev has told of something; -1 when udev cannot be had.
    int fd() const { return fd_; }
    // Takes what udev told, without waiting: true when the device changed
    // (or went, or came).
    bool take();
    // Why fd() is -1, for diagnostics.
    const std::string &unheard() const { return unheard_; }

   private:
    Backlight() = default;
    std::string name_, path_;
    struct udev *udev_ = nullptr;
    struct udev_monitor *monitor_ = nullptr;
    int fd_ = -1;
    std::string unheard_;
};

}  // namespace vcpb::platform::linux_os
