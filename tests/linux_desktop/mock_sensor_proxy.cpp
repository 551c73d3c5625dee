/*
 * Runs dbusmock as a child process on a system bus and steers it with gdbus commands run as
 * further processes. The constructor sets DBUS_SYSTEM_BUS_ADDRESS before spawning anything,
 * because the mock and the later gdbus calls find the bus through it. The setters address the mock
 * by its bus name, while look_alike emits from gdbus's own connection. A gdbus command that fails
 * throws.
 */
#include "mock_sensor_proxy.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace desktop_test {

namespace {

void call_or_throw(const std::vector<std::string> &argv) {
    if (run(argv) != 0) throw std::runtime_error(argv.at(0) + " " + argv.at(1) + " failed");
}

// The three decimals keep a decimal point in the text, so that GVariant reads a double: 100
// becomes 100.000, where a bare 100 would be an integer.
std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

std::vector<std::string> mock_call(const std::string &method) {
    return {"gdbus", "call", "--system", "--dest", "net.hadess.SensorProxy", "--object-path", "/net/hadess/SensorProxy",
            "--method", method};
}

}  // namespace

MockSensorProxy::MockSensorProxy(double lux, bool has_light, const std::string &address) {
    if (address.empty()) bus_ = std::make_unique<PrivateBus>("system");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.empty() ? bus_->address().c_str() : address.c_str(), 1);
    std::string parameters = std::string("{\"has_ambient_light\": ") + (has_light ? "true" : "false") +
                             ", \"light_level\": " + number(lux) + "}";
    mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "iio-sensors-proxy", "--parameters",
                   parameters});
    if (mock_ < 0) throw std::runtime_error("python3-dbusmock cannot be started");
    // The spawned process needs time to take its name; a call made before that would find nobody
    // to answer.
    call_or_throw({"gdbus", "wait", "--system", "--timeout", std::to_string(kBound.count()), "net.hadess.SensorProxy"});
}

MockSensorProxy::~MockSensorProxy() {
    // The mock is ended and reaped first; a bus of our own goes after this body, when bus_ is
    // destroyed.
    if (mock_ > 0) {
        kill(mock_, SIGTERM);
        waitpid(mock_, nullptr, 0);
    }
    // With an address passed in, the bus is the caller's and the variable stays set.
    if (bus_) unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

void MockSensorProxy::set_level(double value) {
    auto argv = mock_call("org.freedesktop.DBus.Mock.SetInternalProperty");
    argv.insert(argv.end(), {"net.hadess.SensorProxy", "LightLevel", "<" + number(value) + ">"});
    call_or_throw(argv);
}

void MockSensorProxy::set_unit(const std::string &unit) {
    auto argv = mock_call("org.freedesktop.DBus.Mock.SetInternalProperty");
    argv.insert(argv.end(), {"net.hadess.SensorProxy", "LightLevelUnit", "<'" + unit + "'>"});
    call_or_throw(argv);
}

void MockSensorProxy::look_alike(double value) {
    call_or_throw({"gdbus", "emit", "--system", "--object-path", "/net/hadess/SensorProxy", "--signal",
                  "org.freedesktop.DBus.Properties.PropertiesChanged", "net.hadess.SensorProxy",
                  "{'LightLevel': <" + number(value) + ">}", "@as []"});
}

}  // namespace desktop_test
