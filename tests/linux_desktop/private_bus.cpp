/*
 * Writes a bus configuration into the scratch folder, starts dbus-daemon on it and waits for the
 * address the daemon prints once it listens. A failure during that wait stops the daemon before
 * the exception goes on. The same stop() serves that path, a test that ends the bus early, and the
 * destructor.
 */
#include "private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace desktop_test {

PrivateBus::PrivateBus(const std::string &type, const std::vector<std::string> &services, uid_t user) {
    std::string config = scratch_.path() + "/bus.conf";
    std::string service_dir = scratch_.path() + "/services";
    std::filesystem::create_directory(service_dir);
    for (auto &service : services)
        std::filesystem::copy_file(service, service_dir + "/" + std::filesystem::path(service).filename().string());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>" << type << "</type>\n"
                             "  <listen>unix:path=" << socket() << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <servicedir>" << service_dir << "</servicedir>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "    <allow user=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    std::vector<std::string> argv{"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                  "--print-address=1"};
    // Another user must own the folder to use it. For user 1000 the command becomes setpriv
    // --reuid=1000 --regid=1000 and so on, then dbus-daemon; setpriv execs it in place, so daemon_
    // is still the daemon's own pid.
    if (user != getuid()) {
        for (auto &made : {scratch_.path(), config, service_dir})
            if (chown(made.c_str(), user, user) != 0) throw std::runtime_error("the bus's folder cannot be handed over");
        argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                   "--clear-groups", "--pdeathsig=TERM", "--"});
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    daemon_ = spawn(argv, -1, out[1]);
    // While this process held a write end too, the daemon's death would not show as end of file on
    // the pipe.
    close(out[1]);
    try {
        if (daemon_ < 0) throw std::runtime_error("dbus-daemon cannot be started");
        address_ = read_line(out[0], std::chrono::steady_clock::now() + kBound);
    } catch (...) {
        close(out[0]);
        // No destructor runs for a constructor that throws, so the child is ended here.
        stop();
        throw;
    }
    close(out[0]);
}

void PrivateBus::stop() {
    if (daemon_ <= 0) return;
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
    // Makes a second call do nothing: the destructor after an explicit stop() must not signal a
    // pid already reaped.
    daemon_ = -1;
}

PrivateBus::~PrivateBus() { stop(); }

}  // namespace desktop_test
