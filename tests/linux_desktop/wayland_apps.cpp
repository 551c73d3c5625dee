/*
 * Starts copies of the test application on the compositor named by the environment and ends them
 * again. launch() sets up two pipes for each: the app reports over one, then lives until the other
 * is closed, which quit() does before it reaps the process. The list of running apps is shared by
 * all of these, so whatever a test leaves running is killed by the destructor.
 */
#include "wayland_apps.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "x_session.h"

namespace desktop_test {

namespace fs = std::filesystem;

namespace {

// A connection to the compositor, inheritable (for WAYLAND_SOCKET).
int connect_to_compositor() {
    std::string path = std::string(getenv("XDG_RUNTIME_DIR")) + "/" + getenv("WAYLAND_DISPLAY");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error("no connection to " + path);
    return fd;
}

}  // namespace

WaylandApps::App WaylandApps::launch(const std::string &name, const std::vector<std::string> &options, bool ours) {
    App app;
    app.executable = folder_ + "/" + name;
    fs::copy_file(VCPB_WL_APP, app.executable, fs::copy_options::overwrite_existing);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    std::vector<std::string> argv{app.executable};
    argv.insert(argv.end(), options.begin(), options.end());
    int connection = ours ? connect_to_compositor() : -1;
    // The variable carries the descriptor's number as text and is set just around spawn(), so that
    // later apps connect for themselves.
    if (ours) setenv("WAYLAND_SOCKET", std::to_string(connection).c_str(), 1);
    app.pid = spawn(argv, in[0], out[1]);
    if (ours) {
        unsetenv("WAYLAND_SOCKET");
        close(connection);
    }
    close(in[0]);
    // With our copy of the write end closed, an app that dies before reporting ends the read at
    // once.
    close(out[1]);
    app.input = in[1];
    // Listed before the wait, so an app that never reports is still ended by the destructor.
    apps_.push_back(app);
    std::string line = read_line(out[0], std::chrono::steady_clock::now() + kBound);
    close(out[0]);
    if (line != "ready") throw std::runtime_error(name + " said " + line);
    return app;
}

void WaylandApps::quit(App &app) {
    if (app.input >= 0) close(app.input);
    app.input = -1;
    if (app.pid > 0) waitpid(app.pid, nullptr, 0);
    apps_.erase(std::remove_if(apps_.begin(), apps_.end(), [&](const App &a) { return a.pid == app.pid; }),
                apps_.end());
    app.pid = -1;
}

void WaylandApps::kill_app(App &app) {
    if (app.pid > 0) kill(app.pid, SIGKILL);
    quit(app);
}

WaylandApps::~WaylandApps() {
    // Goes over a copy, since quit() erases from apps_ during the walk.
    for (auto &app : std::vector<App>(apps_)) kill_app(app);
}

}  // namespace desktop_test
