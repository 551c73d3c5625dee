/*
 * Reports the backlight's level when it moves by at least 0.01 percent. ready() and timer() both
 * lead to check(), which leaves in next_ when the host must call timer() again.
 */
#include "rules/sources/panel.h"

#include <cmath>

namespace vcpctl::rules {

std::unique_ptr<Panel> Panel::open(const std::string &device, Level on_level, std::string *why) {
    auto backlight = vcpb::platform::linux_os::door::Backlight::open(device, why);
    if (!backlight) return nullptr;
    std::unique_ptr<Panel> p(new Panel);
    p->backlight_ = std::move(backlight);
    p->on_level_ = std::move(on_level);
    p->last_ = p->backlight_->percent();
    if (p->fd() < 0) p->next_ = 0;  // unheard: checked by the timer
    if (p->last_ && p->on_level_) p->on_level_(*p->last_);
    return p;
}

void Panel::ready(int64_t now_ms) {
    if (backlight_->take()) {
        still_ = 0;
        check(now_ms);
    }
}

void Panel::timer(int64_t now_ms) {
    if (next_ && now_ms >= *next_) check(now_ms);
}

void Panel::check(int64_t now_ms) {
    auto level = backlight_->percent();
    // A level that cannot be read counts as still.
    bool moved = level && (!last_ || std::fabs(*level - *last_) >= 0.01);
    if (moved) {
        last_ = level;
        still_ = 0;
        if (on_level_) on_level_(*level);
    } else {
        ++still_;
    }
    // After a move at 1000 ms, checks at 1250, 1500, 1750 and 2000 find it still; the fourth ends
    // the quick checks.
    if (still_ < kPanelStillChecks)
        next_ = now_ms + kPanelFollowMs;
    else
        next_ = fd() < 0 ? std::optional<int64_t>(now_ms + kPanelIdleCheckMs) : std::nullopt;
}

}  // namespace vcpctl::rules
