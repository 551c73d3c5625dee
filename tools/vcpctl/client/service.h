// The session service (vcpctl serve) as its clients see it: the calls of
// its interface, version 1, on the session bus, each with a bound, and its
// error replies turned into vcpctl's failures with their exit statuses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/bus.h"

namespace vcpctl::client {

inline constexpr const char *kServiceName = "org.vcpbridge.Displays1";
inline constexpr const char *kManagerPath = "/org/vcpbridge/Displays1";
inline constexpr const char *kManagerInterface = "org.vcpbridge.Displays1.Manager";
inline constexpr const char *kMonitorInterface = "org.vcpbridge.Displays1.Monitor";
inline constexpr const char *kErrorPrefix = "org.vcpbridge.Displays1.Error.";
inline constexpr const char *kMonitorsPath = "/org/vcpbridge/Displays1/monitors/";

// The flags of GetVcp, SetVcp and StepVcp.
enum : uint32_t { kCached = 1, kForce = 2, kPercent = 4, kQueued = 8 };

// How long the service may take to say that it is there: a key press that
// meets a service that hangs must not hang with it.
inline constexpr int kFirstAnswerMs = 1000;
// How long a call that reaches a monitor may take: a read or a write that
// waits behind others on its bus, with the monitor's retries.
inline constexpr int kMonitorCallMs = 25000;

class Service {
   public:
    enum class Reach { ok, no_bus, not_running };
    // The service on the session bus. start: the bus may start it by
    // activation. Nothing, with *reach saying why, when there is no session
    // bus or nobody owns the name (and the bus could not start it); a
    // service that owns the name but does not answer within
    // kFirstAnswerMs is a failure that names --direct.
    static std::unique_ptr<Service> reach(bool start, Reach *reach, std::string *why);
    explicit Service(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}

    Bus &bus() { return *bus_; }

    // A call of the service; an error reply throws (see fail()).
    Json call(const std::string &path, const char *interface, const char *member, std::vector<Arg> args = {},
              int timeout_ms = kFirstAnswerMs);

    // Manager
    std::string find_monitor(const std::string &selector);
    std::string monitor_at(const std::string &target);
    std::vector<std::string> monitors();
    // Every monitor's properties, in one call: path -> the Monitor
    // interface's properties (ObjectManager.GetManagedObjects).
    Json monitors_with_properties();

    // Monitor
    Json properties(const std::string &monitor);
    struct Reading {
        uint16_t current = 0, maximum = 0;
        double age_seconds = 0;
    };
    Reading get_vcp(const std::string &monitor, uint8_t code, uint32_t flags);
    uint16_t set_vcp(const std::string &monitor, uint8_t code, uint16_t value, const std::string &context,
                     uint32_t flags);
    uint16_t step_vcp(const std::string &monitor, uint8_t code, int32_t delta, const std::string &context,
                      uint32_t flags);
    std::string capabilities(const std::string &monitor);

   private:
    std::unique_ptr<Bus> bus_;
};

// The service's error reply as vcpctl's failure: NoSuchMonitor and
// Ambiguous are not_found (3); InvalidArgument, NotListed and OutOfRange a
// usage error (2); the rest, and a bound that passed, failed (1).
[[noreturn]] void fail(const Reply &reply, const std::string &what);

// "card0-DP-1": the monitor's device name from its properties, else its
// object path.
std::string device_of(const Json &properties, const std::string &path);

}  // namespace vcpctl::client
