// The X11 desktop source: the root window's _NET_ACTIVE_WINDOW on the X
// server of $DISPLAY (desktop/x11_connection.h), the window's owner asked of the
// server.
#include <memory>

#include "platform/linux/desktop/source.h"
#include "platform/linux/desktop/x11_connection.h"

namespace vcpb::platform::linux_os {

namespace {

class X11Source : public DesktopSource {
   public:
    explicit X11Source(std::unique_ptr<XDesktop> x) : x_(std::move(x)) {}

    const char *name() const override { return "X11"; }
    std::vector<int> fds() const override { return {x_->fd()}; }
    Focus focused() override {
        Focus f;
        f.window = x_->active_window().value_or(0);
        return f;
    }

    std::optional<Focus> read() override {
        while (!x_->lost()) {
            uint32_t time = 0;
            XDesktop::Arrived arrived = x_->drain(&time);
            if (announced_) {
                announced_ = false;
                if (arrived == XDesktop::Arrived::nothing) {
                    arrived = XDesktop::Arrived::active_window_changed;
                    time = announced_time_;
                }
            }
            if (arrived != XDesktop::Arrived::active_window_changed) break;
            // Several changes read at once come down to the one in force
            // now. The round trip may bring further events; the next call
            // takes them.
            std::optional<xcb_window_t> active = x_->active_window();
            if (!active) continue;
            Focus f;
            f.window = *active;
            f.time = time;
            return f;
        }
        return std::nullopt;
    }

    Focus window(uint64_t window) override {
        Focus f;
        f.window = window;
        f.pid = x_->owner(static_cast<xcb_window_t>(window));
        return f;
    }

    // A round trip made between dispatches leaves the events it read along
    // with its reply in xcb's queue, with the socket quiet.
    bool holds_unread() override {
        uint32_t time = 0;
        if (x_->drain(&time) == XDesktop::Arrived::nothing && !x_->lost()) return false;
        if (!x_->lost()) {
            announced_ = true;
            announced_time_ = time;
        }
        return true;
    }

    bool lost() const override { return x_->lost(); }

   private:
    std::unique_ptr<XDesktop> x_;
    bool announced_ = false;
    uint32_t announced_time_ = 0;
};

}  // namespace

std::unique_ptr<DesktopSource> open_x11_source(std::string *why) {
    auto x = XDesktop::connect(why);
    if (!x) return nullptr;
    return std::make_unique<X11Source>(std::move(x));
}

}  // namespace vcpb::platform::linux_os
