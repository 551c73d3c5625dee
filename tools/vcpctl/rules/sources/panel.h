// The laptop panel's brightness for the monitors that follow it: read from
// its backlight (events/backlight.h) when udev tells of a change, and
// checked again a few times a second while it keeps changing (a desktop
// that fades the panel over a few hundred milliseconds may be told once).
// Where udev cannot be had, the level is checked every few seconds, and
// a few times a second while it changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/door.h"

namespace vcpctl::rules {

// Checks while the level moves, and for this long after it last moved.
constexpr int kPanelFollowMs = 250;
constexpr int kPanelStillChecks = 4;
// Without udev.
constexpr int kPanelIdleCheckMs = 2000;

class Panel {
   public:
    using Level = std::function<void(double percent)>;
    static std::unique_ptr<Panel> open(const std::string &device, Level on_level, std::string *why);

    const std::string &name() const { return backlight_->name(); }
    // udev's descriptor; -1 without udev.
    int fd() const { return backlight_->fd(); }
    // The descriptor was readable.
    void ready(int64_t now_ms);
    // The host's timer came (or any time).
    void timer(int64_t now_ms);
    // When the next check is due; nothing while the level is still and udev
    // listens.
    std::optional<int64_t> next_check() const { return next_; }
    const std::string &unheard() const { return backlight_->unheard(); }

   private:
    void check(int64_t now_ms);
    std::unique_ptr<vcpb::platform::linux_os::Backlight> backlight_;
    Level on_level_;
    std::optional<double> last_;
    std::optional<int64_t> next_;
    int still_ = 0;
};

}  // namespace vcpctl::rules
