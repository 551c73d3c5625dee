// A private headless GNOME Shell for a test: gnome-shell on its headless
// Wayland backend with a virtual monitor, with a private session bus (on
// which only dconf may be started) and a private system bus (the Shell
// dies without one), and a home, data, configuration and runtime folder of
// its own; the environment points at them while the session lasts. A test
// extension of ours, which lets the test activate windows, is installed
// and enabled before the first login. login() and logout() start and end
// a Shell: the next login is a new Shell with the same settings and files.
// A test drives what runs in the Shell through eval().
// Applications are copies of wl_app.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "private_bus.h"
#include "wayland_apps.h"
#include "x_session.h"

namespace desktop_test {

class GnomeSession {
   public:
    using App = WaylandApps::App;

    GnomeSession() = default;
    ~GnomeSession();

    // Sets up the folders and buses and logs in.
    bool start(std::string *why);
    bool programs_missing() const { return programs_missing_; }
    bool login(std::string *why);
    void logout();
    // Installs our extension for the user (the form the build made for this
    // Shell), enables it beside the test's, and logs in anew.
    bool login_with_our_extension(std::string *why);

    const std::string &bus_address() const { return session_bus_->address(); }
    const std::string &data_home() const { return data_home_; }
    // The Shell's unique name on the session bus.
    std::string shell_name() const;

    // gsettings get org.gnome.shell enabled-extensions, as it prints it.
    std::string enabled_extensions();

    // Code run inside the Shell by org.gnome.Shell.Eval, the Shell's unsafe
    // mode turned on for it through the test's extension: the value of its
    // last expression as JSON text ("" for undefined). Throws, with the
    // Shell's message, when the code throws.
    std::string eval(const std::string &code);
    // A picture of the whole screen as the Shell takes it of itself (PNG).
    void screenshot(const std::string &file);

    // wl_app copies (wayland_apps.h).
    App launch(const std::string &name, const std::vector<std::string> &options = {}, bool ours = false) {
        return apps_.launch(name, options, ours);
    }
    // Gives the windows of these processes the focus in turn.
    void activate(const std::vector<pid_t> &pids);
    void quit(App &app) { apps_.quit(app); }
    void kill_app(App &app) { apps_.kill_app(app); }

   private:
    Scratch scratch_;
    std::unique_ptr<PrivateBus> session_bus_, system_bus_;
    std::string home_, data_home_, runtime_, saved_home_;
    pid_t shell_ = -1;  // also its process group
    bool eval_allowed_ = false;  // in this login's Shell
    bool programs_missing_ = false;
    WaylandApps apps_{scratch_.path()};
};

}  // namespace desktop_test
