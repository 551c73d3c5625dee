// A private X desktop for a test: Xvfb on a display number it picks itself
// (-displayfd, so parallel tests never collide), without TCP, and openbox
// as the EWMH window manager, configured not to focus new windows so that
// only the test decides what becomes active. Applications are copies of
// x_app under the names the test gives, each a real process with a real
// window. Everything is stopped when the session ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

struct xcb_connection_t;

namespace desktop_test {

using namespace std::chrono_literals;
constexpr auto kBound = 10s;  // for anything the test waits for

// A program's first line of output, or empty when it writes none within
// the bound; it is waited for.
std::string first_line_of(const std::vector<std::string> &argv);

// Runs a program to its end; its exit status, or -1.
int run(const std::vector<std::string> &argv);

// Whether this run must have the desktop (VCPB_REQUIRE_DESKTOP set and not
// 0, as scripts/test.sh and CI set it): a test that cannot start one fails
// rather than skips.
bool desktop_required();

// Starts program as a child with the given process id (clone3 with
// set_tid, which needs the right to choose ids) and waits, within the
// bound, until the child's exec has happened. The child, or -1 with errno:
// EPERM, ENOSYS or EEXIST when the id cannot be had that way, ETIMEDOUT when
// the exec did not come.
pid_t start_with_id(pid_t id, const std::string &program, const std::vector<std::string> &argv);

// The programs of the list (name, Debian package) that are not on PATH, as
// "name (Debian package p)" joined by ", "; empty when all are there.
std::string missing_programs(std::initializer_list<std::pair<const char *, const char *>> programs);

// Starts a program with the given descriptors as its stdin and stdout (-1:
// /dev/null), all others closed, in this process's environment without an
// emulated machine's preload; own_group: in a process group of its own,
// whose id is the child's, to end what it starts along with it. The child,
// or -1.
pid_t spawn(const std::vector<std::string> &argv, int in = -1, int out = -1, bool own_group = false);

// Reads one line from fd within the deadline; throws when it does not come.
std::string read_line(int fd, std::chrono::steady_clock::time_point deadline);

// A scratch folder of the test's own, removed at the end.
class Scratch {
   public:
    Scratch();
    ~Scratch();
    const std::string &path() const { return path_; }

   private:
    std::string path_;
};

// A mapped window of the test's own process, on a connection of its own
// that lasts as long as the window. Throws when there is no server.
class OwnWindow {
   public:
    OwnWindow();
    ~OwnWindow();
    OwnWindow(const OwnWindow &) = delete;
    OwnWindow &operator=(const OwnWindow &) = delete;
    uint32_t window() const { return window_; }

   private:
    xcb_connection_t *connection_;
    uint32_t window_ = 0;
};

class XSession {
   public:
    struct App {
        pid_t pid = -1;
        int input = -1;  // the app's standard input; closing it ends the app
        uint32_t window = 0;
        std::string executable;
    };

    XSession() = default;
    ~XSession();

    // Starts the server and the window manager and points DISPLAY at them.
    // False, with the reason, when the programs are missing or fail.
    bool start(std::string *why);
    // After a failed start: whether it failed because Xvfb, openbox or
    // xdotool is not installed (rather than failing to come up).
    bool programs_missing() const { return programs_missing_; }
    const std::string &display() const { return display_; }

    // Starts x_app copied as <scratch>/<name>, with its options; waits for
    // its window.
    App launch(const std::string &name, const std::vector<std::string> &options = {});
    // Asks the window manager to activate the window (xdotool) and waits
    // until it is the active window, asking again while it is not: a busy
    // window manager may drop a request for a window it has not finished
    // taking in. Throws when the window never becomes active.
    void activate(uint32_t window);
    // Waits, on a connection of its own, until the server has the window as
    // the root's _NET_ACTIVE_WINDOW; false when the bound passes.
    bool wait_until_active(uint32_t window, std::chrono::milliseconds bound = kBound);
    // Ends an app and waits for it.
    void quit(App &app);
    void kill_app(App &app);
    // Kills the X server (the window manager follows). DISPLAY keeps
    // naming a display without a server until the session ends: the
    // number is held so that no other test's Xvfb starts there.
    void stop_server();
    // After stop_server(): a new server and window manager on the same
    // display number, as when an X server is restarted. Apps launched
    // before are gone with the old server.
    bool restart_server(std::string *why);

   private:
    bool start_server(const std::string &display, std::string *why);
    bool start_window_manager(std::string *why);
    void forget(const App &app);

    Scratch scratch_;
    std::string display_;
    pid_t server_ = -1, window_manager_ = -1;
    bool programs_missing_ = false;
    int held_display_ = -1;  // a socket on the address of the stopped server
    std::vector<App> apps_;
};

}  // namespace desktop_test
