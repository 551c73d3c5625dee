#include "gnome_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

extern char **environ;

namespace desktop_test {

namespace fs = std::filesystem;

namespace {

constexpr const char *kWaylandDisplay = "gnome-test";
constexpr const char *kTestExtension = "activate@vcpbridge-test";

// The Shell in a process group of its own, so that what it starts
// (ibus-daemon) goes with it.
pid_t spawn_in_group(const std::vector<std::string> &argv) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

}  // namespace

std::string first_line_of(const std::vector<std::string> &argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    pid_t pid = spawn(argv, -1, out[1]);
    close(out[1]);
    std::string line;
    try {
        line = read_line(out[0], std::chrono::steady_clock::now() + kBound);
    } catch (...) {
        line.clear();
    }
    close(out[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return line;
}

bool GnomeSession::start(std::string *why) {
    std::string missing = missing_programs({{"gnome-shell", "gnome-shell"}, {"dbus-daemon", "dbus-daemon"},
                                            {"gdbus", "libglib2.0-bin"}, {"gsettings", "libglib2.0-bin"}});
    programs_missing_ = !missing.empty();
    if (programs_missing_) {
        *why = "no GNOME Shell for this test: not installed: " + missing;
        return false;
    }
    home_ = scratch_.path() + "/home";
    data_home_ = home_ + "/.local/share";
    runtime_ = scratch_.path() + "/runtime";
    fs::create_directories(data_home_);
    mkdir(runtime_.c_str(), 0700);
    if (const char *home = getenv("HOME")) saved_home_ = home;
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("SWAYSOCK");
    unsetenv("WAYLAND_DISPLAY");
    // The buses after the folders: what they start (dconf) takes them from
    // the daemon's environment.
    try {
        session_bus_ = std::make_unique<PrivateBus>("session",
                                                    std::vector<std::string>{"/usr/share/dbus-1/services/ca.desrt.dconf.service"});
        system_bus_ = std::make_unique<PrivateBus>("system");
    } catch (const std::exception &e) {
        *why = std::string("no buses for GNOME Shell: ") + e.what();
        return false;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", session_bus_->address().c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system_bus_->address().c_str(), 1);
    fs::create_directories(data_home_ + "/gnome-shell/extensions");
    fs::copy(VCPB_TEST_GNOME_EXTENSION, data_home_ + "/gnome-shell/extensions/" + kTestExtension,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (run({"gsettings", "set", "org.gnome.shell", "enabled-extensions", std::string("['") + kTestExtension + "']"}) !=
        0) {
        *why = "gsettings could not enable the test's extension";
        return false;
    }
    return login(why);
}

bool GnomeSession::login(std::string *why) {
    unsetenv("WAYLAND_DISPLAY");
    // A Shell that starts again within a minute of the last takes it for a
    // crash and leaves every extension off; a user's next login is not that.
    fs::remove(runtime_ + "/gnome-shell-disable-extensions");
    shell_ = spawn_in_group({"gnome-shell", "--headless", "--wayland", "--no-x11",
                             std::string("--wayland-display=") + kWaylandDisplay, "--virtual-monitor", "1280x720"});
    setenv("WAYLAND_DISPLAY", kWaylandDisplay, 1);
    if (shell_ < 0 || run({"gdbus", "wait", "--session", "--timeout", "10", "org.gnome.Shell"}) != 0) {
        *why = "GNOME Shell did not come up";
        return false;
    }
    // Extensions are enabled once the Shell has started up; asked again
    // while the test's does not answer yet.
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (first_line_of({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                          "/org/vcpbridge/Test", "--method", "org.vcpbridge.Test.Activate", "[]"})
               .empty()) {
        if (std::chrono::steady_clock::now() > deadline || waitpid(shell_, nullptr, WNOHANG) == shell_) {
            *why = "GNOME Shell did not enable the test's extension";
            return false;
        }
        poll(nullptr, 0, 20);
    }
    return true;
}

void GnomeSession::logout() {
    if (shell_ <= 0) return;
    kill(-shell_, SIGTERM);
    waitpid(shell_, nullptr, 0);
    // What it started may take a moment longer; it must not outlive the
    // session.
    kill(-shell_, SIGKILL);
    shell_ = -1;
}

std::string GnomeSession::shell_name() const {
    return first_line_of({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner", "org.gnome.Shell"});
}

std::string GnomeSession::enabled_extensions() {
    return first_line_of({"gsettings", "get", "org.gnome.shell", "enabled-extensions"});
}

GnomeSession::App GnomeSession::launch(const std::string &name, const std::vector<std::string> &options) {
    App app;
    app.executable = scratch_.path() + "/" + name;
    fs::copy_file(VCPB_WL_APP, app.executable, fs::copy_options::overwrite_existing);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    std::vector<std::string> argv{app.executable};
    argv.insert(argv.end(), options.begin(), options.end());
    app.pid = spawn(argv, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    app.input = in[1];
    apps_.push_back(app);
    std::string line = read_line(out[0], std::chrono::steady_clock::now() + kBound);
    close(out[0]);
    if (line != "ready") throw std::runtime_error(name + " said " + line);
    return app;
}

void GnomeSession::activate(const std::vector<pid_t> &pids) {
    std::string list;
    for (pid_t pid : pids) list += (list.empty() ? "" : ", ") + std::to_string(pid);
    std::string found = first_line_of({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                       "/org/vcpbridge/Test", "--method", "org.vcpbridge.Test.Activate",
                                       "@ai [" + list + "]"});
    if (found != "(" + std::to_string(pids.size()) + ",)")
        throw std::runtime_error("GNOME Shell activated " + found + " of [" + list + "]");
}

void GnomeSession::quit(App &app) {
    if (app.input >= 0) close(app.input);
    app.input = -1;
    if (app.pid > 0) waitpid(app.pid, nullptr, 0);
    apps_.erase(std::remove_if(apps_.begin(), apps_.end(), [&](const App &a) { return a.pid == app.pid; }),
                apps_.end());
    app.pid = -1;
}

void GnomeSession::kill_app(App &app) {
    if (app.pid > 0) kill(app.pid, SIGKILL);
    quit(app);
}

GnomeSession::~GnomeSession() {
    for (auto &app : std::vector<App>(apps_)) kill_app(app);
    logout();
    session_bus_.reset();
    system_bus_.reset();
    for (const char *v : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                          "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        unsetenv(v);
    if (!saved_home_.empty()) setenv("HOME", saved_home_.c_str(), 1);
}

}  // namespace desktop_test
