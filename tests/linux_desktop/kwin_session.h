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
#include "x_session.h"

namespace desktop_test {

class KWinSession {
   public:
    struct App {
        pid_t pid = -1;
        int input = -1;  // closing it ends the app
        std::string executable;
    };

    KWinSession() = default;
    ~KWinSession();

    bool start(std::string *why);
    bool programs_missing() const { return programs_missing_; }
    const std::string &bus_address() const { return bus_->address(); }

    // A Wayland application; waits until KWin has mapped its window.
    App launch(const std::string &name, const std::vector<std::string> &options = {});
    // Activates the windows of these processes in turn, as fast as KWin
    // does, with a one-shot script of the test's own.
    void activate(const std::vector<pid_t> &pids);
    // Whether KWin has a script loaded under this plugin name.
    bool script_loaded(const std::string &plugin);
    void quit(App &app);
    void kill_app(App &app);

   private:
    Scratch scratch_;
    std::unique_ptr<PrivateBus> bus_;
    std::string runtime_, home_;
    pid_t kwin_ = -1;
    bool programs_missing_ = false;
    int scripts_ = 0;
    std::vector<App> apps_;
};

}  // namespace desktop_test
