/*
 * Picks a device under /sys/class/backlight, reads its level from sysfs and hears its changes
 * through a udev monitor. open() chooses the device and sets up the monitor, while percent() reads
 * the files anew at each call and so works without udev too. take() empties the monitor's queue
 * and only tells that something changed; the new level comes from a percent() after it.
 */
#include "platform/linux/events/backlight.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/ddc/sysfs.h"
#include "platform/linux/os/libraries.h"

namespace vcpb::platform::linux_os {

namespace {

std::optional<long> number_in(const std::string &path) {
    auto text = sysfs::read_file(path, 64);
    if (!text) return std::nullopt;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text->c_str(), &end, 10);
    // Overflow (errno), text without a leading number and negative values all give nothing. What
    // follows the digits is ignored, so "1200\n" reads as 1200.
    if (errno || end == text->c_str() || v < 0) return std::nullopt;
    return v;
}

// The kernel's advice for which interface to use: firmware first (ACPI),
// then platform, then the raw one of the GPU driver.
int type_rank(const std::string &path) {
    auto type = sysfs::read_file(path + "/type", 64);
    // The attribute's text ends in a newline, which would spoil the comparisons below. An
    // unreadable type becomes empty and ranks last, as 3.
    std::string t = type ? type->substr(0, type->find('\n')) : "";
    if (t == "firmware") return 0;
    if (t == "platform") return 1;
    if (t == "raw") return 2;
    return 3;
}

}  // namespace

std::unique_ptr<Backlight> Backlight::open(const std::string &wanted, std::string *why) {
    std::vector<std::pair<int, std::string>> found;
    if (DIR *dir = opendir(kBacklightClass)) {
        while (dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            if (name.empty() || name[0] == '.') continue;
            if (!wanted.empty() && name != wanted) continue;
            std::string path = std::string(kBacklightClass) + "/" + name;
            if (!number_in(path + "/max_brightness")) continue;
            found.emplace_back(type_rank(path), name);
        }
        closedir(dir);
    }
    if (found.empty()) {
        *why = wanted.empty() ? std::string("no backlight in ") + kBacklightClass
                              : "no backlight " + wanted + " in " + kBacklightClass;
        return nullptr;
    }
    // Pairs sort by rank, then by name: {2, "intel_backlight"} and {0, "acpi_video0"} put
    // acpi_video0 first.
    std::sort(found.begin(), found.end());
    std::unique_ptr<Backlight> b(new Backlight);
    b->name_ = found.front().second;
    b->path_ = std::string(kBacklightClass) + "/" + b->name_;
    std::string problem;
    const Udev *u = udev(&problem);
    if (!u) {
        b->unheard_ = "libudev cannot be loaded: " + problem;
        return b;
    }
    b->udev_ = u->udev_new();
    b->monitor_ = b->udev_ ? u->udev_monitor_new_from_netlink(b->udev_, "udev") : nullptr;
    if (!b->monitor_ || u->udev_monitor_filter_add_match_subsystem_devtype(b->monitor_, "backlight", nullptr) < 0 ||
        u->udev_monitor_enable_receiving(b->monitor_) < 0) {
        // What was made so far stays in b for the destructor to release; fd_ is still -1, so
        // take() returns at once.
        b->unheard_ = "no udev monitor (netlink) could be opened";
        return b;
    }
    b->fd_ = u->udev_monitor_get_fd(b->monitor_);
    return b;
}

Backlight::~Backlight() {
    const Udev *u = udev();
    // The monitor goes before its context. Its unref also closes fd_, which is therefore not
    // closed here.
    if (u && monitor_) u->udev_monitor_unref(monitor_);
    if (u && udev_) u->udev_unref(udev_);
}

std::optional<double> Backlight::percent() const {
    auto max = number_in(path_ + "/max_brightness");
    auto now = number_in(path_ + "/brightness");
    if (!max || !now || *max <= 0) return std::nullopt;
    // 300 out of 1200 gives 25; a level above the maximum is held at 100.
    return std::min(100.0, 100.0 * double(*now) / double(*max));
}

bool Backlight::take() {
    if (fd_ < 0) return false;
    const Udev *u = udev();
    bool changed = false;
    // Drained until null, since a message left behind would keep fd_ readable. Messages of other
    // backlights are taken as well but do not count as a change.
    while (struct udev_device *device = u->udev_monitor_receive_device(monitor_)) {
        const char *sysname = u->udev_device_get_sysname(device);
        if (sysname && name_ == sysname) changed = true;
        u->udev_device_unref(device);
    }
    return changed;
}

}  // namespace vcpb::platform::linux_os
