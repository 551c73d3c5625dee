#include "x_session.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

extern char **environ;

namespace desktop_test {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The environment of the desktop's programs: this process's, without an
// emulated machine's preload, which is for the programs that drive monitors.
std::vector<char *> desktop_environment() {
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "UMOCKDEV_DIR=", 13) != 0) env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

void end(pid_t &pid, int signal) {
    if (pid <= 0) return;
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

xcb_atom_t intern(xcb_connection_t *c, const char *name) {
    auto *a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t atom = a ? a->atom : 0;
    std::free(a);
    return atom;
}

// The root's CARDINAL property, or -1 when it is not there.
long cardinal(xcb_connection_t *c, xcb_window_t root, xcb_atom_t property) {
    auto *p = xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    long value = -1;
    if (p && p->type == XCB_ATOM_CARDINAL && xcb_get_property_value_length(p) == 4)
        value = *static_cast<uint32_t *>(xcb_get_property_value(p));
    std::free(p);
    return value;
}

// Waits for the server's next message on c, within the deadline (and at
// most max_ms): true when one has come. A wait for a reply may have read
// events along with it; xcb keeps those in its queue and the socket stays
// quiet, so the queue is looked at first, and what it holds counts as come.
bool next_message(xcb_connection_t *c, Clock::time_point deadline, int max_ms = -1) {
    bool came = false;
    while (auto *e = xcb_poll_for_queued_event(c)) {
        std::free(e);
        came = true;
    }
    if (came) return true;
    int wait = remaining_ms(deadline);
    if (max_ms >= 0) wait = std::min(wait, max_ms);
    pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
    if (wait == 0 || poll(&pfd, 1, wait) <= 0) return false;
    while (auto *e = xcb_poll_for_event(c)) std::free(e);
    return true;
}

// A connection of its own that hears the root's property changes: the
// connection, or null when the server cannot be reached.
xcb_connection_t *watch_root(xcb_window_t *root) {
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    *root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, *root, XCB_CW_EVENT_MASK, &mask);
    return c;
}

// Waits until the window manager is ready for new windows. openbox
// announces itself before it has finished starting, and a window mapped
// then may never be taken in; it answers requests only from its main loop.
// So the desktop is switched to 1 and back to 0 through it, each step seen
// on the root, and from then on it is running.
bool wait_for_window_manager(Clock::time_point deadline) {
    xcb_window_t root = 0;
    xcb_connection_t *c = watch_root(&root);
    if (!c) return false;
    xcb_atom_t current = intern(c, "_NET_CURRENT_DESKTOP");
    auto wait_for = [&](long wanted, bool ask) {
        while (true) {
            // Asked after selecting the events: a change after this answer
            // arrives as an event.
            if (cardinal(c, root, current) == wanted) return true;
            if (ask) {
                xcb_client_message_event_t request{};
                request.response_type = XCB_CLIENT_MESSAGE;
                request.format = 32;
                request.window = root;
                request.type = current;
                request.data.data32[0] = static_cast<uint32_t>(wanted);
                xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                               reinterpret_cast<const char *>(&request));
                xcb_flush(c);
            }
            // A request that openbox took before its main loop is lost
            // (it drops what came while it started): asked again after a
            // tenth of a second without an answer.
            if (remaining_ms(deadline) == 0) return false;
            next_message(c, deadline, 100);
            if (xcb_connection_has_error(c)) return false;
        }
    };
    // The first wait is for openbox to set the property at all.
    bool ready = wait_for(0, false) && wait_for(1, true) && wait_for(0, true);
    xcb_disconnect(c);
    return ready;
}

// Binds a socket to the abstract address on which an X server of display
// n listens (Linux; the server and xcb use it before the file in
// /tmp/.X11-unix): the socket, or -1 when the address is in use.
int hold_display(int n) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string missing_programs(std::initializer_list<std::pair<const char *, const char *>> programs) {
    const char *path = std::getenv("PATH");
    std::string missing;
    for (auto [program, package] : programs) {
        bool found = false;
        std::string dirs = path ? path : "";
        for (std::size_t start = 0; !found && start <= dirs.size();) {
            std::size_t colon = std::min(dirs.find(':', start), dirs.size());
            std::string dir = colon > start ? dirs.substr(start, colon - start) : ".";
            found = access((dir + "/" + program).c_str(), X_OK) == 0;
            start = colon + 1;
        }
        if (found) continue;
        missing += missing.empty() ? "" : ", ";
        missing += std::string(program) + " (Debian package " + package + ")";
    }
    return missing;
}

pid_t spawn(const std::vector<std::string> &argv, int in, int out, bool own_group) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    std::vector<char *> env = desktop_environment();
    int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? pid : -1;
}

std::string read_line(int fd, Clock::time_point deadline) {
    std::string line;
    char c;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, remaining_ms(deadline)) <= 0) throw std::runtime_error("timed out reading a line");
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) throw std::runtime_error("the program ended before it wrote a line");
        if (c == '\n') return line;
        line.push_back(c);
    }
}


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

bool desktop_required() {
    const char *value = std::getenv("VCPB_REQUIRE_DESKTOP");
    return value && *value && std::strcmp(value, "0") != 0;
}

int run(const std::vector<std::string> &argv) {
    pid_t pid = spawn(argv);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t start_with_id(pid_t id, const std::string &program, const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // The kernel closes the child's copy of the write end once the new
    // image is in place; the end of file is the exec.
    int exec_seen[2];
    if (pipe2(exec_seen, O_CLOEXEC) != 0) return -1;
    clone_args clone{};
    pid_t wanted[1] = {id};
    clone.set_tid = reinterpret_cast<uintptr_t>(wanted);
    clone.set_tid_size = 1;
    clone.exit_signal = SIGCHLD;
    long child = syscall(SYS_clone3, &clone, sizeof clone);
    if (child == 0) {
        execv(program.c_str(), args.data());
        _exit(127);
    }
    int error = errno;
    close(exec_seen[1]);
    if (child < 0) {
        close(exec_seen[0]);
        errno = error;
        return -1;
    }
    pollfd end_of_file{exec_seen[0], POLLIN, 0};
    char byte;
    bool execed = poll(&end_of_file, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) == 1 &&
                  read(exec_seen[0], &byte, 1) == 0;
    close(exec_seen[0]);
    if (!execed) {
        kill(static_cast<pid_t>(child), SIGKILL);
        waitpid(static_cast<pid_t>(child), nullptr, 0);
        errno = ETIMEDOUT;
        return -1;
    }
    return static_cast<pid_t>(child);
}

Scratch::Scratch() {
    std::string pattern = (fs::temp_directory_path() / "vcpb-desktop-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
    path_ = pattern;
}

Scratch::~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

bool XSession::start(std::string *why) {
    std::string missing = missing_programs({{"Xvfb", "xvfb"}, {"openbox", "openbox"}, {"xdotool", "xdotool"}});
    programs_missing_ = !missing.empty();
    if (programs_missing_) {
        *why = "no desktop for this test: not installed: " + missing;
        return false;
    }
    // A number from a place of this process's own in a wide range, not the
    // lowest free one that the compositors' Xwayland and other servers
    // take: a test that restarts its server on its number (restart_server)
    // gives the number up for a moment, and a neighbour taking the lowest
    // free one would have it.
    const int base = 100 + static_cast<int>((getpid() * 37L) % 800);  // neighbouring processes far apart
    for (int n = base; n < base + 50; ++n) {
        int probe = hold_display(n);
        if (probe < 0) continue;
        close(probe);
        std::string refused;
        if (start_server(":" + std::to_string(n), &refused)) return start_window_manager(why);
        end(server_, SIGKILL);
    }
    return start_server("", why) && start_window_manager(why);
}

bool XSession::restart_server(std::string *why) {
    // The number is given back for the new server to take at once.
    if (held_display_ >= 0) close(held_display_);
    held_display_ = -1;
    return start_server(display_, why) && start_window_manager(why);
}

bool XSession::start_server(const std::string &display, std::string *why) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        *why = "no pipe";
        return false;
    }
    // The descriptor number must survive into Xvfb; dup it without
    // close-on-exec for the spawn, then close our copy.
    int numbered = dup(pipe_fds[1]);
    std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(numbered), "-nolisten", "tcp", "-noreset",
                                  "-screen", "0", "640x480x24"};
    if (!display.empty()) argv.insert(argv.begin() + 1, display);
    server_ = spawn(argv);
    close(numbered);
    close(pipe_fds[1]);
    if (server_ < 0) {
        close(pipe_fds[0]);
        *why = "Xvfb could not be started";
        return false;
    }
    try {
        display_ = ":" + read_line(pipe_fds[0], Clock::now() + kBound);
    } catch (const std::exception &e) {
        close(pipe_fds[0]);
        *why = std::string("Xvfb did not report its display: ") + e.what();
        return false;
    }
    close(pipe_fds[0]);
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    return true;
}

bool XSession::start_window_manager(std::string *why) {
    std::string config = scratch_.path() + "/rc.xml";
    std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                             "  <focus><focusNew>no</focusNew><followMouse>no</followMouse></focus>\n"
                             "</openbox_config>\n";
    // Its own home, so that no configuration of this machine's user is read.
    setenv("HOME", scratch_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", scratch_.path().c_str(), 1);
    window_manager_ = spawn({"openbox", "--sm-disable", "--config-file", config});
    if (window_manager_ < 0) {
        *why = "openbox could not be started";
        return false;
    }
    if (!wait_for_window_manager(Clock::now() + kBound)) {
        *why = "openbox did not take over the desktop within " + std::to_string(kBound.count()) + " s";
        return false;
    }
    return true;
}

XSession::App XSession::launch(const std::string &name, const std::vector<std::string> &options) {
    App app;
    app.executable = scratch_.path() + "/" + name;
    fs::copy_file(VCPB_X_APP, app.executable, fs::copy_options::overwrite_existing);
    fs::permissions(app.executable, fs::perms::owner_all);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    std::vector<std::string> argv{app.executable};
    argv.insert(argv.end(), options.begin(), options.end());
    app.pid = spawn(argv, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    app.input = in[1];
    if (app.pid < 0) throw std::runtime_error("x_app cannot be started");
    std::string line = read_line(out[0], Clock::now() + kBound);
    close(out[0]);
    app.window = static_cast<uint32_t>(std::stoul(line, nullptr, 16));
    apps_.push_back(app);
    return app;
}

void XSession::activate(uint32_t window) {
    for (auto deadline = Clock::now() + kBound; Clock::now() < deadline;) {
        if (run({"xdotool", "windowactivate", std::to_string(window)}) != 0)
            throw std::runtime_error("xdotool windowactivate failed");
        if (wait_until_active(window, std::chrono::seconds(1))) return;
    }
    throw std::runtime_error("the window manager never made window " + std::to_string(window) + " active");
}

bool XSession::wait_until_active(uint32_t window, std::chrono::milliseconds bound) {
    auto deadline = Clock::now() + bound;
    xcb_window_t root = 0;
    xcb_connection_t *c = watch_root(&root);
    if (!c) return false;
    xcb_atom_t active = intern(c, "_NET_ACTIVE_WINDOW");
    bool reached = false;
    while (!xcb_connection_has_error(c)) {
        auto *p = xcb_get_property_reply(c, xcb_get_property(c, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr);
        reached = p && xcb_get_property_value_length(p) == 4 && *static_cast<uint32_t *>(xcb_get_property_value(p)) == window;
        std::free(p);
        if (reached || !next_message(c, deadline)) break;
    }
    xcb_disconnect(c);
    return reached;
}

OwnWindow::OwnWindow() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("the X server cannot be reached");
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection_, window_);
    // A round trip: the window exists on the server before anyone asks for it.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

OwnWindow::~OwnWindow() { xcb_disconnect(connection_); }

void XSession::forget(const App &app) {
    for (auto &a : apps_)
        if (a.window == app.window) a.pid = -1, a.input = -1;
}

void XSession::quit(App &app) {
    if (app.input >= 0) close(app.input);
    app.input = -1;
    if (app.pid > 0) waitpid(app.pid, nullptr, 0);
    app.pid = -1;
    forget(app);
}

void XSession::kill_app(App &app) {
    end(app.pid, SIGKILL);
    if (app.input >= 0) close(app.input);
    app.input = -1;
    forget(app);
}

void XSession::stop_server() {
    end(window_manager_, SIGKILL);
    end(server_, SIGKILL);
    // Xvfb -displayfd takes the lowest number whose address is free, and
    // parallel tests start servers all the time: the dead server's number
    // would soon be another test's, and a client of ours that connects
    // again would reach that server. A socket bound to the server's address
    // keeps the number ours; clients find nobody listening. Should another
    // server have taken the number in the moment before, DISPLAY moves to a
    // number held the same way.
    int number = std::stoi(display_.substr(1));
    for (int n = number; held_display_ < 0 && n < number + 1000; ++n) {
        if ((held_display_ = hold_display(n)) >= 0 && n != number) {
            display_ = ":" + std::to_string(n);
            setenv("DISPLAY", display_.c_str(), 1);
        }
    }
}

XSession::~XSession() {
    for (auto &app : apps_) {
        if (app.input >= 0) close(app.input);
        end(app.pid, SIGKILL);
    }
    end(window_manager_, SIGTERM);
    end(server_, SIGTERM);
    if (held_display_ >= 0) close(held_display_);
}

}  // namespace desktop_test
