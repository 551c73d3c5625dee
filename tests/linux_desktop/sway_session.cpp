/*
 * Runs a headless sway as a child process, learns its sockets and X display from files that appear
 * in its runtime folder, and steers it with swaymsg. start() has to succeed before applications
 * are launched or focused, since it fills in the socket path and the environment they use. An
 * application is a copy of a test program held by two pipes: a line on its output ends the wait
 * for it, and closing its input ends it. apps_ keeps a second record of each one, so the
 * destructor can end what the test left running.
 */
#include "sway_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace desktop_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Waits, within the bound, until the folder holds a file for which
// `found` gives a name; inotify tells of every file made or written.
std::string wait_for_file(const std::string &dir, bool (*found)(const std::string &), Clock::time_point deadline) {
    // The watch is set before the first listing, so a file made between listing and poll still
    // leaves an event. The other order could sleep through it until the deadline. Non-blocking
    // reads let the draining loop below come to an end.
    int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (in < 0 || inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
        throw std::runtime_error("no inotify");
    while (true) {
        for (auto &entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (found(name)) {
                close(in);
                return name;
            }
        }
        // The time is checked after the listing, so a file already there is found even past the
        // deadline. A timeout or a failed poll gives an empty name.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{in, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            close(in);
            return "";
        }
        // What the events say is not used, as the folder is listed afresh. They are read so that
        // the next poll sleeps instead of returning at once.
        char events[4096];
        while (read(in, events, sizeof events) > 0) {
        }
    }
}

bool is_ipc_socket(const std::string &n) { return n.rfind("sway-ipc.", 0) == 0 && n.size() > 5 && n.substr(n.size() - 5) == ".sock"; }
// libwayland puts a lock file beside its socket: wayland-1 is accepted and wayland-1.lock is not,
// whichever the listing gives first.
bool is_wayland_socket(const std::string &n) { return n.rfind("wayland-", 0) == 0 && n.find(".lock") == std::string::npos; }
// The exact name leaves out display.part, which may be half written.
bool is_display_file(const std::string &n) { return n == "display"; }

// sway refuses to run as root. In a user namespace of its own it is uid
// 1000 there and keeps no privilege, while the kernel, and every peer of
// its sockets outside, still sees root: the tests' user, whom the watcher
// trusts, as it trusts the compositor of a real session. Another user's
// sway runs as that user. --pdeathsig: a test that dies leaves no sway
// behind.
std::vector<std::string> as_user(std::vector<std::string> argv, uid_t user) {
    // setpriv and unshare each exec what follows, so the id spawn returned ends up as sway's own
    // and the signals sent to it reach sway.
    std::vector<std::string> out{"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                 "--clear-groups", "--pdeathsig=TERM", "--"};
    if (user == 0) out.insert(out.end(), {"unshare", "--user", "--map-user=1000", "--map-group=1000", "--"});
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

}  // namespace

SwaySession::SwaySession(uid_t user) : user_(user) {
    char name[] = "/tmp/vcpb-sway-files-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("no folder for sway's files");
    files_ = name;
    // mkdtemp makes the folder 0700. A sway of another user must still read its config and run the
    // copies in here.
    chmod(files_.c_str(), 0755);
}

SwaySession::~SwaySession() {
    for (auto &app : apps_) {
        if (app.input >= 0) close(app.input);
        // A reaped id may belong to another process by now, so it is neither signalled nor waited
        // for. Closing the input above is what ends an orphan's window.
        if (app.pid > 0 && !app.reaped) {
            kill(app.pid, SIGKILL);
            waitpid(app.pid, nullptr, 0);
        }
    }
    // sway is waited for before its folders go, so it no longer writes into them.
    if (sway_ > 0) {
        kill(sway_, SIGTERM);
        waitpid(sway_, nullptr, 0);
    }
    std::error_code ignored;
    if (!runtime_.empty()) fs::remove_all(runtime_, ignored);
    fs::remove_all(files_, ignored);
    unsetenv("SWAYSOCK");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DISPLAY");
}

bool SwaySession::start(std::string *why) {
    std::string missing = missing_programs({{"sway", "sway"}, {"swaymsg", "sway"}, {"setpriv", "util-linux"},
                                            {"unshare", "util-linux"}, {"Xwayland", "xwayland"}});
    if (!missing.empty()) {
        programs_missing_ = true;
        *why = "not installed: " + missing;
        return false;
    }
    std::string pattern = "/tmp/vcpb-sway-XXXXXX";
    if (!mkdtemp(pattern.data())) return *why = "no runtime folder", false;
    runtime_ = pattern;
    // The runtime folder has to belong to sway's user with no access for others, and handing it to
    // another user takes root.
    if (chown(runtime_.c_str(), user_, user_) != 0 || chmod(runtime_.c_str(), 0700) != 0)
        return *why = "the runtime folder cannot be given to uid " + std::to_string(user_), false;
    // sway itself runs the exec line once it knows its X display. The mv within one folder is
    // atomic, so the file named display appears with its text complete.
    std::string config = files_ + "/config";
    // New windows take the focus as they map; the tests then choose it.
    std::ofstream(config) << "xwayland enable\n"
                          << "exec sh -c 'echo \"$DISPLAY\" > " << runtime_ << "/display.part && mv " << runtime_
                          << "/display.part " << runtime_ << "/display'\n";
    chmod(config.c_str(), 0644);
    // env -i keeps the caller's DISPLAY and WAYLAND_DISPLAY away from sway, so it sees only the
    // headless settings given here.
    std::vector<std::string> argv{"env", "-i", "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime_, "HOME=" + runtime_,
                                  "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
    for (auto &a : as_user({"sway", "-c", config}, user_)) argv.push_back(a);
    sway_ = spawn(argv);
    if (sway_ < 0) return *why = "sway cannot be started", false;
    // One deadline serves all three waits, so together they stay within kBound.
    auto deadline = Clock::now() + kBound;
    std::string ipc = wait_for_file(runtime_, is_ipc_socket, deadline);
    std::string wayland = wait_for_file(runtime_, is_wayland_socket, deadline);
    std::string display = wait_for_file(runtime_, is_display_file, deadline);
    if (ipc.empty() || wayland.empty() || display.empty()) return *why = "sway did not come up within the bound", false;
    socket_ = runtime_ + "/" + ipc;
    wayland_ = runtime_ + "/" + wayland;
    std::ifstream(runtime_ + "/display") >> x_display_;
    setenv("SWAYSOCK", socket_.c_str(), 1);
    setenv("WAYLAND_DISPLAY", wayland_.c_str(), 1);
    setenv("DISPLAY", x_display_.c_str(), 1);
    // A socket file shows only that sway has bound it; an answered nop shows that it serves
    // requests.
    if (command("nop") != 0) return *why = "sway does not answer on its IPC socket", false;
    return true;
}

int SwaySession::command(const std::string &command) { return run({"swaymsg", "-q", "-s", socket_, command}); }

namespace {

// O_CLOEXEC keeps the test's pipe ends out of applications started later. If one of them held a
// copy of in[1], closing input would not give this application its end of file.
SwaySession::App start_app(const std::vector<std::string> &argv, const std::string &executable) {
    SwaySession::App app;
    app.executable = executable;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    app.pid = spawn(argv, in[0], out[1]);
    close(in[0]);
    // With the test's copy of the writing end closed, an application that dies early gives end of
    // file instead of using up the bound.
    close(out[1]);
    app.input = in[1];
    if (app.pid < 0) throw std::runtime_error(executable + " cannot be started");
    try {
        read_line(out[0], Clock::now() + kBound);
    } catch (...) {
        close(out[0]);
        throw;
    }
    close(out[0]);
    return app;
}

}  // namespace

SwaySession::App SwaySession::launch(const std::string &name, const std::vector<std::string> &options, bool orphan) {
    std::string executable = files_ + "/" + name;
    fs::copy_file(VCPB_WL_APP, executable, fs::copy_options::overwrite_existing);
    chmod(executable.c_str(), 0755);
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), options.begin(), options.end());
    if (orphan) argv.push_back("--orphan");
    App app = start_app(argv, executable);
    if (orphan) {
        waitpid(app.pid, nullptr, 0);  // gone, and reaped: its id names no process
        app.reaped = true;
    }
    apps_.push_back(app);
    return app;
}

SwaySession::App SwaySession::launch_x11(const std::string &name, const std::vector<std::string> &options) {
    std::string executable = files_ + "/" + name;
    fs::copy_file(VCPB_X_APP, executable, fs::copy_options::overwrite_existing);
    chmod(executable.c_str(), 0755);
    // Xwayland takes only its own user's clients: sway's. setpriv execs the
    // app, so the process is the one that spawns.
    std::vector<std::string> argv{executable, "--wm-state-only"};
    argv.insert(argv.end(), options.begin(), options.end());
    // When sway runs as the tests' own user, the application already has the right uid and is
    // started directly.
    if (user_ != getuid()) {
        std::vector<std::string> as{"setpriv", "--reuid=" + std::to_string(user_), "--regid=" + std::to_string(user_),
                                    "--clear-groups", "--pdeathsig=TERM", "--"};
        argv.insert(argv.begin(), as.begin(), as.end());
    }
    App app = start_app(argv, executable);
    apps_.push_back(app);
    return app;
}

// swaymsg fails while no window matches the process, so each failure is simply tried again until
// kBound has passed.
void SwaySession::focus(pid_t pid) {
    for (auto deadline = Clock::now() + kBound; Clock::now() < deadline;)
        if (command("[pid=" + std::to_string(pid) + "] focus") == 0) return;
    throw std::runtime_error("sway never focused a window of process " + std::to_string(pid));
}

// Ids 5 and 7 become "[pid=5] focus; [pid=7] focus", which leaves 7 focused. Nothing is retried,
// so the windows must be there already.
void SwaySession::focus_in_turn(const std::vector<pid_t> &pids) {
    std::string commands;
    for (pid_t pid : pids) commands += (commands.empty() ? "" : "; ") + std::string("[pid=") + std::to_string(pid) + "] focus";
    if (command(commands) != 0) throw std::runtime_error("sway refused " + commands);
}

// The caller holds a copy of the App, so the record in apps_ is cleared too. Otherwise the
// destructor would close a descriptor number that may since have been reused. The match is by pid,
// so this comes before app.pid is reset.
void SwaySession::forget(const App &app) {
    for (auto &a : apps_)
        if (a.pid == app.pid) a.pid = -1, a.input = -1;
}

// Ends the application by end of file and waits, without a bound, until it has exited. For an
// orphan there is no process to wait for, so its window may outlast the call a little.
void SwaySession::quit(App &app) {
    forget(app);
    if (app.input >= 0) close(app.input);
    app.input = -1;
    if (app.pid > 0 && !app.reaped) waitpid(app.pid, nullptr, 0);
    app.pid = -1;
}

// The signal goes out before the input is closed, so the application dies without a chance to
// leave in an orderly way. An orphan gets no signal and ends through its input.
void SwaySession::kill_app(App &app) {
    forget(app);
    if (app.pid > 0 && !app.reaped) {
        kill(app.pid, SIGKILL);
        waitpid(app.pid, nullptr, 0);
    }
    app.pid = -1;
    if (app.input >= 0) close(app.input);
    app.input = -1;
}

}  // namespace desktop_test
