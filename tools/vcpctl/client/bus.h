// vcpctl's own connection to the session bus: for the session service
// (service.h) and for the desktop's on-screen level (osd.h). sd-bus is
// taken from the Linux backend's table of run-time symbols, so the tool
// links no libsystemd and starts as fast without a bus as before.
//
// Calls block, each within its own bound. Whatever a peer sends back is
// read into JSON by its signature (numbers, booleans, strings, arrays,
// dictionaries as objects with their keys as text, structures as arrays,
// variants as their value), within bounds on depth and size, so one reader
// serves every method and signal.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace vcpctl::client {

using Json = nlohmann::ordered_json;

// One argument of a call, with its D-Bus type: y q i u b d s o, "as" for
// a list of strings, "a{sv}" for a dictionary of such arguments.
struct Arg {
    std::string type;
    std::variant<int64_t, uint64_t, double, bool, std::string, std::vector<std::string>,
                 std::vector<std::pair<std::string, Arg>>>
        value;

    static Arg y(uint8_t v) { return {"y", uint64_t{v}}; }
    static Arg q(uint16_t v) { return {"q", uint64_t{v}}; }
    static Arg u(uint32_t v) { return {"u", uint64_t{v}}; }
    static Arg i(int32_t v) { return {"i", int64_t{v}}; }
    static Arg b(bool v) { return {"b", v}; }
    static Arg d(double v) { return {"d", v}; }
    static Arg s(std::string v) { return {"s", std::move(v)}; }
    static Arg o(std::string v) { return {"o", std::move(v)}; }
    static Arg strings(std::vector<std::string> v) { return {"as", std::move(v)}; }
    static Arg dictionary(std::vector<std::pair<std::string, Arg>> v) { return {"a{sv}", std::move(v)}; }
};

struct Call {
    std::string destination, path, interface, member;
    std::vector<Arg> args = {};
    int timeout_ms = 2000;
    // Whether the bus may start the destination's service by activation
    // to take the call; otherwise a name nobody owns fails at once.
    bool start_service = false;
};

struct Reply {
    bool ok = false;
    Json values = Json::array();  // the reply's arguments, in order
    std::string error;            // the error's name (org.freedesktop.DBus.Error.ServiceUnknown, ...)
    std::string message;          // and its text
};

struct Signal {
    std::string sender, path, interface, member;
    Json args = Json::array();
};

// The error names of the bus itself that mean nobody serves the name.
bool no_such_service(const std::string &error);
// And that the peer took too long.
bool timed_out(const std::string &error);

class Bus {
   public:
    struct Opening {
        std::unique_ptr<Bus> bus;
        std::string problem;
    };
    // The session bus as the backend finds and checks it (its
    // dbus::connect_bus: the user's own, never another user's). Never
    // launches one; null when there is none, before libsystemd is even
    // loaded.
    static Opening open_session();

    ~Bus();
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    Reply call(const Call &call);
    // The same without waiting for the reply (an on-screen level that no
    // one needs an answer from). False when it could not be sent.
    bool send(const Call &call);

    // Signals of the rule (a D-Bus match rule) are kept for next_signal.
    bool add_match(const std::string &rule, std::string *error = nullptr);
    // The next signal that a match let through, waiting at most timeout_ms
    // (-1: without bound); nothing at the bound, or once the connection is
    // lost (lost() then says so).
    std::optional<Signal> next_signal(int timeout_ms);
    bool lost() const { return lost_; }
    const std::string &unique_name() const { return unique_name_; }

   private:
    explicit Bus(sd_bus *bus) : bus_(bus) {}
    sd_bus_message *message(const Call &call, std::string *error);
    friend struct SignalSink;  // the handler that sd-bus calls

    sd_bus *bus_;
    std::string unique_name_;
    std::vector<sd_bus_slot *> matches_;
    std::deque<Signal> signals_;
    bool lost_ = false;
};

// A message's arguments from the current position on, as read() reads
// them; nothing when one breaks the bounds (nested deeper than 16, more
// than 65536 items in all, a string longer than 1 MiB).
std::optional<Json> read_arguments(sd_bus_message *m);

}  // namespace vcpctl::client
