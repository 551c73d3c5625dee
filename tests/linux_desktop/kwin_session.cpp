/*
 * Runs KWin as a child process and drives it through gdbus calls to its scripting interface.
 * start() prepares the bus, folders and environment, then start_compositor() spawns KWin and waits
 * until it answers; restart_compositor() repeats only that second part. The bus and KWin's socket
 * are found through this process's own environment variables, so these must be set before anything
 * is spawned or called. kwin_ holds the child's process id and is what stopping and destruction go
 * by.
 */
#include "kwin_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace desktop_test {

namespace fs = std::filesystem;

namespace {

// Gives the reply as gdbus prints it, a tuple such as "(true,)". Callers take an empty string as
// no answer.
std::string gdbus_call(const std::string &method, const std::vector<std::string> &args) {
    std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                                  "/Scripting", "--method", "org.kde.kwin.Scripting." + method};
    argv.insert(argv.end(), args.begin(), args.end());
    return first_line_of(argv);
}

}  // namespace

// On false, programs_missing() tells a machine without the programs from a KWin or bus that failed
// to start.
bool KWinSession::start(std::string *why) {
    std::string missing = missing_programs({{"kwin_wayland", "kwin-wayland"}, {"dbus-daemon", "dbus-daemon"},
                                            {"gdbus", "libglib2.0-bin"}});
    programs_missing_ = !missing.empty();
    if (programs_missing_) {
        *why = "no KWin for this test: not installed: " + missing;
        return false;
    }
    try {
        bus_ = std::make_unique<PrivateBus>();
    } catch (const std::exception &e) {
        *why = std::string("no session bus for KWin: ") + e.what();
        return false;
    }
    runtime_ = scratch_.path() + "/runtime";
    mkdir(runtime_.c_str(), 0700);
    std::string kwin = scratch_.path() + "/kwin_wayland";
    // copy_file throws if the target exists, so a session object can be started only once.
    fs::copy_file("/usr/bin/kwin_wayland", kwin);  // without the file capability
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    if (const char *home = getenv("HOME")) home_ = home;
    setenv("HOME", scratch_.path().c_str(), 1);  // KWin's configuration, written at start
    unsetenv("DISPLAY");
    unsetenv("SWAYSOCK");
    return start_compositor(why);
}

bool KWinSession::restart_compositor(std::string *why) {
    stop_compositor();
    return start_compositor(why);
}

bool KWinSession::start_compositor(std::string *why) {
    // On a restart this still names the previous KWin's socket. The platform variable below is set
    // only around the spawn, so applications launched later do not inherit it.
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "wayland", 1);
    kwin_ = spawn({scratch_.path() + "/kwin_wayland", "--virtual", "--no-lockscreen", "--no-global-shortcuts",
                   "--no-kactivities", "--socket", "kwin-test", "--width", "1280", "--height", "720"});
    unsetenv("QT_QPA_PLATFORM");
    setenv("WAYLAND_DISPLAY", "kwin-test", 1);
    // Up once it owns its name on the bus and then answers on /Scripting,
    // which it makes later, once the workspace is there; asked again while
    // it does not.
    if (kwin_ < 0 || run({"gdbus", "wait", "--session", "--timeout", "10", "org.kde.KWin"}) != 0) {
        *why = "KWin did not come up";
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + kBound;
    // "none" is merely a name to ask about: "(false,)" is answer enough, and only an empty reply
    // keeps the loop going.
    while (gdbus_call("isScriptLoaded", {"none"}).empty()) {
        if (std::chrono::steady_clock::now() > deadline || waitpid(kwin_, nullptr, WNOHANG) == kwin_) {
            *why = "KWin did not make its scripting interface";
            return false;
        }
        poll(nullptr, 0, 20);
    }
    return true;
}


void KWinSession::activate(const std::vector<pid_t> &pids) {
    std::string list;
    for (pid_t pid : pids) list += (list.empty() ? "" : ", ") + std::to_string(pid);
    // The counter gives each call its own file and plugin name: activate1.js with test_activate1,
    // then activate2.js with test_activate2.
    std::string path = scratch_.path() + "/activate" + std::to_string(++scripts_) + ".js";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // KWin loads it. The outer loop runs over the pids, which keeps the caller's order and leaves
    // the last one active.
    std::ofstream(path) << "var pids = [" << list << "];\n"
                        << "var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                           "for (var p = 0; p < pids.length; ++p)\n"
                           "    for (var i = 0; i < windows.length; ++i)\n"
                           "        if (windows[i].pid == pids[p]) {\n"
                           "            if (workspace.windowList) workspace.activeWindow = windows[i];\n"
                           "            else workspace.activeClient = windows[i];\n"
                           "        }\n";
    std::string plugin = "test_activate" + std::to_string(scripts_);
    // rfind at position 0 is a prefix test for a negative script id. start returns nothing, which
    // gdbus prints as "()", so empty text means the call failed.
    if (gdbus_call("loadScript", {path, plugin}).rfind("(-1", 0) == 0 || gdbus_call("start", {}).empty())
        throw std::runtime_error("KWin did not run " + path);
}

bool KWinSession::script_loaded(const std::string &plugin) {
    return gdbus_call("isScriptLoaded", {plugin}) == "(true,)";
}



void KWinSession::stop_compositor() {
    if (kwin_ <= 0) return;
    kill(kwin_, SIGKILL);
    waitpid(kwin_, nullptr, 0);
    // Makes a second stop, or the destructor after a stop, skip a process id that is already
    // reaped.
    kwin_ = -1;
}

KWinSession::~KWinSession() {
    if (kwin_ > 0) {
        kill(kwin_, SIGTERM);
        waitpid(kwin_, nullptr, 0);
    }
    // The bus goes only after KWin, its client, has exited.
    bus_.reset();
    for (const char *v : {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) unsetenv(v);
    if (!home_.empty()) setenv("HOME", home_.c_str(), 1);
}

}  // namespace desktop_test
