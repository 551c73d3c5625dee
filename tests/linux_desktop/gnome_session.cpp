/*
 * Runs a headless GNOME Shell on private session and system buses, with its home and runtime
 * folders under a scratch directory, and drives it over D-Bus. Starting prepares folders,
 * environment variables, buses and the test's extension, in that order, then logs in; a login
 * spawns the Shell and waits until that extension answers. The environment of the test process
 * itself is changed, because the Shell and the command-line tools find the buses and settings
 * through it. Evaluating code, taking screenshots and activating windows all need a login that
 * succeeded. Setup failures come back as false with a reason, while failed calls to a running
 * Shell throw.
 */
#include "gnome_session.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bus_peer.h"

namespace desktop_test {

namespace fs = std::filesystem;

namespace {

constexpr const char *kWaylandDisplay = "gnome-test";
constexpr const char *kTestExtension = "activate@vcpbridge-test";

}  // namespace

bool GnomeSession::start(std::string *why) {
    std::string missing = missing_programs({{"gnome-shell", "gnome-shell"}, {"dbus-daemon", "dbus-daemon"},
                                            {"gdbus", "libglib2.0-bin"}, {"gsettings", "libglib2.0-bin"}});
    // Kept apart from other failures, so a caller can tell an absent program from a Shell that
    // would not start.
    programs_missing_ = !missing.empty();
    if (programs_missing_) {
        *why = "no GNOME Shell for this test: not installed: " + missing;
        return false;
    }
    home_ = scratch_.path() + "/home";
    data_home_ = home_ + "/.local/share";
    runtime_ = scratch_.path() + "/runtime";
    fs::create_directories(data_home_);
    // The runtime directory has to be private to its user, hence 0700 rather than the default
    // mode.
    mkdir(runtime_.c_str(), 0700);
    if (const char *home = getenv("HOME")) saved_home_ = home;
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    // Without these, programs started from here cannot find the display of the desktop the test is
    // run from.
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
    // Has to come before the first gsettings or gdbus call below, since both find their bus
    // through these variables.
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
    // After an earlier login this still names that Shell's display; it is set again once the new
    // Shell is spawned.
    unsetenv("WAYLAND_DISPLAY");
    // The permission for Eval lives in the Shell process, so a new Shell has to be asked again.
    eval_allowed_ = false;
    // A Shell that starts again within a minute of the last takes it for a
    // crash and leaves every extension off; a user's next login is not that.
    fs::remove(runtime_ + "/gnome-shell-disable-extensions");
    // In a group of its own, so that what it starts (ibus-daemon) goes with it.
    shell_ = spawn({"gnome-shell", "--headless", "--wayland", "--no-x11",
                    std::string("--wayland-display=") + kWaylandDisplay, "--virtual-monitor", "1280x720"},
                   -1, -1, /*own_group=*/true);
    setenv("WAYLAND_DISPLAY", kWaylandDisplay, 1);
    if (shell_ < 0 || run({"gdbus", "wait", "--session", "--timeout", "10", "org.gnome.Shell"}) != 0) {
        *why = "GNOME Shell did not come up";
        return false;
    }
    // Extensions are enabled once the Shell has started up; asked again
    // while the test's does not answer yet.
    auto deadline = std::chrono::steady_clock::now() + kBound;
    // An Activate with an empty list changes no window and serves as a probe: any line of output
    // means the extension is on the bus.
    while (first_line_of({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                          "/org/vcpbridge/Test", "--method", "org.vcpbridge.Test.Activate", "[]"})
               .empty()) {
        // With WNOHANG, waitpid returns the pid only if the Shell has already exited, which ends
        // the wait at once instead of at the deadline.
        if (std::chrono::steady_clock::now() > deadline || waitpid(shell_, nullptr, WNOHANG) == shell_) {
            *why = "GNOME Shell did not enable the test's extension";
            return false;
        }
        poll(nullptr, 0, 20);
    }
    return true;
}

// Needs a start that got as far as the folders and buses. The Shell is restarted because it looks
// for newly installed extensions when it starts.
bool GnomeSession::login_with_our_extension(std::string *why) {
    std::string ours = data_home_ + "/gnome-shell/extensions/focus@vcpbridge";
    fs::create_directories(ours);
    fs::copy(std::string(VCPB_GNOME_EXTENSION_BUILD) + "/legacy", ours,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The setting is replaced as a whole, so the test's extension is listed again; login waits for
    // it to answer.
    if (run({"gsettings", "set", "org.gnome.shell", "enabled-extensions",
             std::string("['") + kTestExtension + "', 'focus@vcpbridge']"}) != 0) {
        *why = "gsettings could not enable our extension";
        return false;
    }
    logout();
    return login(why);
}

void GnomeSession::logout() {
    if (shell_ <= 0) return;
    // The negative pid addresses the whole process group, which exists because the Shell was
    // spawned with one of its own. The SIGKILL after the wait takes whatever is left of the group.
    kill(-shell_, SIGTERM);
    waitpid(shell_, nullptr, 0);
    kill(-shell_, SIGKILL);
    // Makes a second logout return early, as when the destructor follows an explicit one.
    shell_ = -1;
    // The input-method daemon the Shell starts leaves its process group;
    // it is known by the session's home in its environment.
    std::string ours = "HOME=" + home_;
    for (auto &entry : fs::directory_iterator("/proc")) {
        std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        // A process may end during the scan; its comm then cannot be read and it is passed over.
        if (!std::getline(comm, name) || name.rfind("ibus", 0) != 0) continue;
        std::ifstream environment(entry.path() / "environ");
        std::string variable;
        // Entries in environ end with a NUL byte. The whole entry is compared, so an input-method
        // daemon with another home is left alone.
        while (std::getline(environment, variable, '\0'))
            if (variable == ours) kill(std::stoi(pid), SIGKILL);
    }
}

// The answer is the Shell's unique bus name, which differs after each new login because a bus does
// not reuse such names.
std::string GnomeSession::shell_name() const {
    return first_line_of({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner", "org.gnome.Shell"});
}

std::string GnomeSession::enabled_extensions() {
    return first_line_of({"gsettings", "get", "org.gnome.shell", "enabled-extensions"});
}

namespace {

// One call on a connection of its own; the reply, or throws with the error.
sd_bus_message *call_shell(const std::string &address, const char *destination, const char *path, const char *interface,
                           const char *method, const char *types, ...) {
    sd_bus *bus = connect_peer(address);
    if (!bus) throw std::runtime_error("the session bus does not answer");
    sd_bus_message *m = nullptr, *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message_new_method_call(bus, &m, destination, path, interface, method);
    va_list ap;
    va_start(ap, types);
    // The variable arguments must match the type string: "bbs" takes two ints and a C string.
    int r = sd_bus_message_appendv(m, types, ap);
    va_end(ap);
    // The timeout is in microseconds, so this is 25 seconds.
    if (r >= 0) r = sd_bus_call(bus, m, 25 * 1000 * 1000, &error, &reply);
    sd_bus_message_unref(m);
    // Copied before the error is freed, as the exception below is thrown only after everything is
    // released.
    std::string why = error.message ? error.message : "";
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    if (r < 0) throw std::runtime_error(std::string(method) + ": " + why);
    // The caller owns the reply and has to unref it.
    return reply;
}

}  // namespace

std::string GnomeSession::eval(const std::string &code) {
    if (!eval_allowed_) {
        sd_bus_message_unref(
            call_shell(bus_address(), "org.gnome.Shell", "/org/vcpbridge/Test", "org.vcpbridge.Test", "AllowEval", ""));
        eval_allowed_ = true;
    }
    sd_bus_message *reply =
        call_shell(bus_address(), "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval", "s", code.c_str());
    // sd-bus stores a D-Bus boolean in an int, so a C++ bool would be too small here.
    int ok = 0;
    const char *result = nullptr;
    int r = sd_bus_message_read(reply, "bs", &ok, &result);
    // The string points into the reply and must be copied before the unref. When ok is false it
    // holds the error text.
    std::string out = r >= 0 && result ? result : "";
    sd_bus_message_unref(reply);
    if (r < 0 || !ok) throw std::runtime_error("the Shell's Eval: " + out);
    return out;
}

void GnomeSession::screenshot(const std::string &file) {
    eval("1");  // the Shell answers the Screenshot interface in unsafe mode
    sd_bus_message *reply = call_shell(bus_address(), "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                       "org.gnome.Shell.Screenshot", "Screenshot", "bbs", 0, 0, file.c_str());
    int ok = 0;
    const char *used = nullptr;
    int r = sd_bus_message_read(reply, "bs", &ok, &used);
    sd_bus_message_unref(reply);
    if (r < 0 || !ok) throw std::runtime_error("the Shell took no screenshot");
}

void GnomeSession::activate(const std::vector<pid_t> &pids) {
    auto call = [](const std::vector<pid_t> &list) {
        std::string text;
        // Pids 12 and 34 give "@ai [12, 34]"; the @ai prefix states the type, without which an
        // empty list could not be parsed.
        for (pid_t pid : list) text += (text.empty() ? "" : ", ") + std::to_string(pid);
        return first_line_of({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                              "/org/vcpbridge/Test", "--method", "org.vcpbridge.Test.Activate", "@ai [" + text + "]"});
    };
    std::string found = call(pids);
    // gdbus prints the returned count as a tuple, so two pids must give "(2,)".
    if (found != "(" + std::to_string(pids.size()) + ",)")
        throw std::runtime_error("GNOME Shell activated " + found + " of " + std::to_string(pids.size()));
    if (pids.empty()) return;
    // Where our extension runs, until it has the last one in front: the
    // Shell may still give the focus to a window it has just mapped.
    auto deadline = std::chrono::steady_clock::now() + kBound;
    for (int asked = 1; std::chrono::steady_clock::now() < deadline; ++asked) {
        std::string focus = first_line_of({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                           "/org/vcpbridge/Focus", "--method", "org.vcpbridge.Focus.GetFocus"});
        // An empty answer means the focus extension is not running, and there is nothing to wait
        // for. The comma in the prefix keeps pid 34 from matching "(345,".
        if (focus.empty() || focus.rfind("(" + std::to_string(pids.back()) + ",", 0) == 0) return;
        // Every tenth round, after at least 180 ms of pauses, the last window is activated again
        // in case another took the focus.
        if (asked % 10 == 0) call({pids.back()});
        poll(nullptr, 0, 20);
    }
    throw std::runtime_error("GNOME Shell did not give the focus to " + std::to_string(pids.back()));
}

// The Shell goes before the buses it is connected to, and the variables last, so later code in
// this process is not pointed at buses that are gone.
GnomeSession::~GnomeSession() {
    logout();
    session_bus_.reset();
    system_bus_.reset();
    for (const char *v : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                          "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        unsetenv(v);
    if (!saved_home_.empty()) setenv("HOME", saved_home_.c_str(), 1);
}

}  // namespace desktop_test
