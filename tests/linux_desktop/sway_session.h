// A private headless sway for a test, with the headless backend and the
// pixman renderer, in a runtime folder of its own, with Xwayland. It runs
// as the tests' user (the one the watcher trusts), in a user namespace
// where it is no root (sway refuses root), or as another user's sway for
// the tests of what the watcher must refuse. SWAYSOCK, WAYLAND_DISPLAY and
// DISPLAY point at it while the session lasts. Wayland applications are
// copies of wl_app, X11 ones copies of x_app run as sway's user (its
// Xwayland takes no other user's clients), under the names the test gives.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "x_session.h"

namespace desktop_test {

class SwaySession {
   public:
    struct App {
        pid_t pid = -1;  // the process sway names for the window
        bool reaped = false;  // that process has gone (an orphaned window)
        int input = -1;  // closing it ends the app
        std::string executable;
    };

    explicit SwaySession(uid_t user = getuid());
    ~SwaySession();

    bool start(std::string *why);
    bool programs_missing() const { return programs_missing_; }
    const std::string &socket() const { return socket_; }

    // A Wayland application; waits until sway has mapped its window.
    // orphan: the process sway knows exits, a child keeps the window.
    App launch(const std::string &name, const std::vector<std::string> &options = {}, bool orphan = false);
    // An X11 application under Xwayland, with x_app's options.
    App launch_x11(const std::string &name, const std::vector<std::string> &options = {});
    // Gives the window of the process the focus (swaymsg), asking again
    // within the bound while sway has no such window yet.
    void focus(pid_t pid);
    // Several focus changes in one IPC command, as fast as sway makes them.
    void focus_in_turn(const std::vector<pid_t> &pids);
    void quit(App &app);
    void kill_app(App &app);
    // swaymsg's exit status for a command.
    int command(const std::string &command);

   private:
    // The config and the applications' copies, where nobody may read them
    // whatever TMPDIR says.
    std::string files_;
    uid_t user_;
    std::string runtime_, socket_, wayland_, x_display_;
    pid_t sway_ = -1;
    bool programs_missing_ = false;
    void forget(const App &app);

    std::vector<App> apps_;
};

}  // namespace desktop_test
