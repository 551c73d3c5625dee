// The applications of a test's Wayland desktop (KWin, GNOME Shell): copies
// of wl_app under the names the test gives, in a folder of the session's,
// each a real process with a real window on $WAYLAND_DISPLAY. Ended with
// the set.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace desktop_test {

class WaylandApps {
   public:
    struct App {
        pid_t pid = -1;
        int input = -1;  // closing it ends the app
        std::string executable;
    };

    explicit WaylandApps(std::string folder) : folder_(std::move(folder)) {}
    ~WaylandApps();
    WaylandApps(const WaylandApps &) = delete;
    WaylandApps &operator=(const WaylandApps &) = delete;

    // Waits until the compositor has mapped the window. ours: the
    // connection is made by this process and handed to the app, so the
    // compositor, which takes a client's process from its socket, names
    // this process for the window.
    App launch(const std::string &name, const std::vector<std::string> &options = {}, bool ours = false);
    void quit(App &app);
    void kill_app(App &app);

   private:
    std::string folder_;
    std::vector<App> apps_;
};

}  // namespace desktop_test
