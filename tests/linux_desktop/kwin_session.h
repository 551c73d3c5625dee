// A private headless KWin for a test: a copy of kwin_wayland (the
// installed binary carries a file capability that a container's bounding
// set may lack) on the virtual backend, with a private session bus and a
// runtime folder of its own. DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY and
// XDG_RUNTIME_DIR point at them while the session lasts; DISPLAY and
// SWAYSOCK are cleared. Applications are copies of wl_app under the names
// the test gives. KWin activates each new window as it maps it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "private_bus.h"
#include "wayland_apps.h"
#include "x_session.h"

namespace desktop_test {

class KWinSession {
   public:
    using App = WaylandApps::App;

    KWinSession() = default;
    ~KWinSession();

    bool start(std::string *why);
    bool programs_missing() const { return programs_missing_; }
    const std::string &bus_address() const { return bus_->address(); }

    // A Wayland application; waits until KWin has mapped its window.
    // wl_app copies (wayland_apps.h).
    App launch(const std::string &name, const std::vector<std::string> &options = {}, bool ours = false) {
        return apps_.launch(name, options, ours);
    }
    // Activates the windows of these processes in turn, as fast as KWin
    // does, with a one-shot script of the test's own.
    void activate(const std::vector<pid_t> &pids);
    // Ends KWin, as a crash would; its bus stays.
    void stop_compositor();
    // A new KWin on the same bus and socket name, as after a crash.
    bool restart_compositor(std::string *why);
    // Whether KWin has a script loaded under this plugin name.
    bool script_loaded(const std::string &plugin);
    void quit(App &app) { apps_.quit(app); }
    void kill_app(App &app) { apps_.kill_app(app); }

   private:
    bool start_compositor(std::string *why);
    Scratch scratch_;
    std::unique_ptr<PrivateBus> bus_;
    std::string runtime_, home_;
    pid_t kwin_ = -1;
    bool programs_missing_ = false;
    int scripts_ = 0;
    WaylandApps apps_{scratch_.path()};
};

}  // namespace desktop_test
