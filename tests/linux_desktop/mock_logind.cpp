/*
 * Plays logind for a test by running python3-dbusmock as a child on the private bus and driving it
 * with gdbus commands. The constructor sets the bus variables before it starts the child, because
 * the child and each later gdbus call find the bus through the environment, and it returns only
 * once the name is owned. The destructor reaps the child and clears both variables.
 */
#include "mock_logind.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string>

namespace desktop_test {

namespace {

std::string boolean(bool b) { return b ? "true" : "false"; }

void run_or_throw(const std::vector<std::string> &argv) {
    if (run(argv) != 0) throw std::runtime_error(argv.at(0) + " " + argv.at(1) + " failed");
}

}  // namespace

MockLogind::MockLogind() {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vcpbridge-test-bus", 1);
    mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"});
    if (mock_ < 0) throw std::runtime_error("python3-dbusmock cannot be started");
    // Returns once the name has an owner, within its own bound.
    run_or_throw({"gdbus", "wait", "--system", "--timeout", std::to_string(kBound.count()), "org.freedesktop.login1"});
}

MockLogind::~MockLogind() {
    if (mock_ > 0) {
        kill(mock_, SIGTERM);
        waitpid(mock_, nullptr, 0);
    }
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void MockLogind::prepare_for_sleep(bool sleeping) {
    // The mock itself is asked to emit, so the signal's sender owns logind's name. The last
    // argument is an array of one variant: true gives "[<true>]".
    run_or_throw({"gdbus", "call", "--system", "--dest", "org.freedesktop.login1", "--object-path",
                  "/org/freedesktop/login1", "--method", "org.freedesktop.DBus.Mock.EmitSignal",
                  "org.freedesktop.login1.Manager", "PrepareForSleep", "b", "[<" + boolean(sleeping) + ">]"});
}

void MockLogind::look_alike(bool sleeping) {
    // Here gdbus is the sender, so only the sender tells this signal from the real one.
    run_or_throw({"gdbus", "emit", "--system", "--object-path", "/org/freedesktop/login1", "--signal",
                  "org.freedesktop.login1.Manager.PrepareForSleep", boolean(sleeping)});
}

}  // namespace desktop_test
