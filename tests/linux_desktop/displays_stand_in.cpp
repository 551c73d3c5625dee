/*
 * Runs a Python process that takes a bus name on a test's session bus, and steers it through a
 * separate control object. The constructor connects, starts the process and returns once the name
 * has an owner; every later request goes to that owner's unique name over the same connection.
 * Requests are blocking method calls, and a failed one becomes a std::runtime_error. Two of them
 * bring data back, a new object's path and a JSON record.
 */
#include "displays_stand_in.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdarg>
#include <fstream>
#include <stdexcept>

#include "bus_peer.h"

namespace desktop_test {

namespace {

constexpr const char *kName = "org.vcpbridge.Displays1";
constexpr const char *kControl = "/org/vcpbridge/StandIn";
constexpr const char *kControlInterface = "org.vcpbridge.StandIn";

}  // namespace

DisplaysStandIn::DisplaysStandIn(const std::string &bus_address, const nlohmann::json &monitors, int write_ms) {
    bus_ = connect_peer(bus_address);
    if (!bus_) throw std::runtime_error("the stand-in's bus does not answer");
    std::string file = scratch_.path() + "/monitors.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // process that reads it starts.
    std::ofstream(file) << monitors.dump();
    process_ =
        spawn({"/usr/bin/python3", VCPB_DISPLAYS_STAND_IN, "--monitors", file, "--write-ms", std::to_string(write_ms)});
    if (process_ < 0) throw std::runtime_error("the stand-in cannot be started (python3-gi)");
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (true) {
        const char *owner = nullptr;
        sd_bus_creds *creds = nullptr;
        if (sd_bus_get_name_creds(bus_, kName, SD_BUS_CREDS_UNIQUE_NAME, &creds) >= 0 &&
            sd_bus_creds_get_unique_name(creds, &owner) >= 0) {
            // The string belongs to creds, so it is copied before the unref below.
            owner_ = owner;
            sd_bus_creds_unref(creds);
            return;
        }
        sd_bus_creds_unref(creds);
        if (std::chrono::steady_clock::now() > deadline || waitpid(process_, nullptr, WNOHANG) == process_) {
            stop();
            sd_bus_flush_close_unref(bus_);
            throw std::runtime_error("the stand-in did not take org.vcpbridge.Displays1");
        }
        // With no descriptors this is a plain 20 ms sleep between two looks at the name.
        poll(nullptr, 0, 20);
    }
}

DisplaysStandIn::~DisplaysStandIn() {
    stop();
    sd_bus_flush_close_unref(bus_);
}

void DisplaysStandIn::stop() {
    // Makes a second call harmless, as when a test stops the process and the destructor follows.
    // It also keeps -1 away from kill, which would signal every process it may.
    if (process_ <= 0) return;
    kill(process_, SIGTERM);
    // Blocks until the process has ended, and reaps it.
    waitpid(process_, nullptr, 0);
    process_ = -1;
}

// The variable arguments must match the D-Bus signature in types, since nothing checks them at
// compile time. The reply's content is dropped; only success or failure counts.
void DisplaysStandIn::call(const char *method, const char *types, ...) {
    sd_bus_message *m = nullptr, *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message_new_method_call(bus_, &m, owner_.c_str(), kControl, kControlInterface, method);
    va_list ap;
    va_start(ap, types);
    int r = sd_bus_message_appendv(m, types, ap);
    va_end(ap);
    // A timeout of 0 means sd-bus's default one. An append that failed skips the call and is
    // reported by the same throw below.
    if (r >= 0) r = sd_bus_call(bus_, m, 0, &error, &reply);
    sd_bus_message_unref(m);
    sd_bus_message_unref(reply);
    // Copied out first, because freeing the error frees its message.
    std::string why = error.message ? error.message : "";
    sd_bus_error_free(&error);
    if (r < 0) throw std::runtime_error(std::string("stand-in ") + method + ": " + why);
}

std::string DisplaysStandIn::add_monitor(const nlohmann::json &monitor) {
    sd_bus_message *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus_, owner_.c_str(), kControl, kControlInterface, "AddMonitor", &error, &reply, "s",
                               monitor.dump().c_str());
    const char *path = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
    // The path points into the reply, so it is copied before the unref.
    std::string out = r >= 0 ? path : "";
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0) throw std::runtime_error("stand-in AddMonitor failed");
    return out;
}

void DisplaysStandIn::remove_monitor(const std::string &path) { call("RemoveMonitor", "o", path.c_str()); }

void DisplaysStandIn::change_value(const std::string &path, uint8_t code, uint16_t value, const std::string &context) {
    call("ChangeValue", "oyqs", path.c_str(), code, value, context.c_str());
}

void DisplaysStandIn::set_online(const std::string &path, bool online) {
    // sd-bus reads a "b" argument as an int, not as a C++ bool.
    call("SetOnline", "ob", path.c_str(), static_cast<int>(online));
}

void DisplaysStandIn::set_maximum(const std::string &path, uint8_t code, uint16_t maximum) {
    call("SetMaximum", "oyq", path.c_str(), code, maximum);
}

void DisplaysStandIn::clear() { call("Clear", ""); }

nlohmann::json DisplaysStandIn::record() {
    sd_bus_message *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus_, owner_.c_str(), kControl, kControlInterface, "Record", &error, &reply, "");
    const char *text = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "s", &text);
    // Parsed while the reply still holds the text.
    nlohmann::json out = r >= 0 ? nlohmann::json::parse(text) : nlohmann::json();
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0) throw std::runtime_error("stand-in Record failed");
    return out;
}

}  // namespace desktop_test
