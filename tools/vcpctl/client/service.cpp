/*
 * Client calls to the session service over D-Bus, with replies checked before use and error
 * replies turned into exceptions. Service::reach pings the service first and hands over a
 * connection; the other requests go through Service::call, which passes an error reply to fail()
 * and otherwise returns the reply's values. The small helpers at the top then pick one value out
 * and fail when it is absent or of another JSON type. The bus connection is the only state a
 * Service keeps.
 */
#include "client/service.h"

#include "base/failure.h"

namespace vcpctl::client {

namespace {

// The reference points into values, so the reply has to outlive it: callers keep the reply in a
// local or copy the value out within the same expression.
const Json &value_at(const Json &values, std::size_t i, const std::string &what) {
    if (!values.is_array() || values.size() <= i)
        failed("the session service answered " + what + " with fewer values than its interface has");
    return values[i];
}

template <typename T>
T number_at(const Json &values, std::size_t i, const std::string &what) {
    const Json &v = value_at(values, i, what);
    if (!v.is_number()) failed("the session service answered " + what + " with a value of another type");
    return v.get<T>();
}

std::string text_at(const Json &values, std::size_t i, const std::string &what) {
    const Json &v = value_at(values, i, what);
    if (!v.is_string()) failed("the session service answered " + what + " with a value of another type");
    return v.get<std::string>();
}

}  // namespace

// kind is the error name without the service's own prefix, so
// org.vcpbridge.Displays1.Error.OutOfRange becomes OutOfRange; it stays empty for names that lack
// the prefix. A time-out and a lost service are tested first because they have their own wording;
// after them kind chooses the exit status.
[[noreturn]] void fail(const Reply &reply, const std::string &what) {
    std::string name = reply.error;
    std::string kind = name.rfind(kErrorPrefix, 0) == 0 ? name.substr(std::string(kErrorPrefix).size()) : "";
    std::string message = reply.message.empty() ? name : reply.message;
    if (timed_out(name))
        failed(what + ": the session service (" + std::string(kServiceName) +
               ") did not answer in time; vcpctl --direct bypasses it");
    if (no_such_service(name)) failed(what + ": the session service has gone (" + message + ")");
    if (kind == "NoSuchMonitor" || kind == "Ambiguous") not_found(message);
    if (kind == "InvalidArgument" || kind == "NotListed" || kind == "OutOfRange") usage_error(message);
    if (!kind.empty()) failed(what + " failed (" + message + ")");
    failed(what + ": the session service answered " + name + (reply.message.empty() ? "" : ": " + reply.message));
}

// Both null returns fill *reach and *why. Success sets only *reach, and a throw leaves both
// untouched.
std::unique_ptr<Service> Service::reach(bool start, Reach *reach, std::string *why) {
    auto opening = Bus::open_session();
    if (!opening.bus) {
        *reach = Reach::no_bus;
        *why = opening.problem;
        return nullptr;
    }
    // Every connection answers Peer.Ping itself: whether the name has an
    // owner, and whether it answers at all, in one round trip.
    Call ping{kServiceName, kManagerPath, "org.freedesktop.DBus.Peer", "Ping", {}, kFirstAnswerMs, start};
    // Activation waits for the service to take its name: its start-up.
    if (start) ping.timeout_ms = 10000;
    Reply r = opening.bus->call(ping);
    // A service the bus could not start is as good as none.
    bool not_started = start && r.error.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0;
    if (!r.ok && (no_such_service(r.error) || not_started)) {
        *reach = Reach::not_running;
        *why = r.message.empty() ? r.error : r.message;
        return nullptr;
    }
    // Other errors, a time-out among them, throw instead of returning null: step() takes null as
    // leave to write to the monitor itself, which it must not do beside a service that hangs.
    if (!r.ok) fail(r, "reaching the session service");
    *reach = Reach::ok;
    return std::make_unique<Service>(std::move(opening.bus));
}

// The false that ends the call stands where reach() passes start: a service that goes away later
// is reported by fail(), not started again from here.
Json Service::call(const std::string &path, const char *interface, const char *member, std::vector<Arg> args,
                   int timeout_ms) {
    Reply r = bus_->call({kServiceName, path, interface, member, std::move(args), timeout_ms, false});
    if (!r.ok) fail(r, std::string(member));
    return std::move(r.values);
}

std::string Service::find_monitor(const std::string &selector) {
    return text_at(call(kManagerPath, kManagerInterface, "FindMonitor", {Arg::s(selector)}), 0, "FindMonitor");
}

std::string Service::monitor_at(const std::string &target) {
    return text_at(call(kManagerPath, kManagerInterface, "MonitorAt", {Arg::s(target)}), 0, "MonitorAt");
}

std::vector<std::string> Service::monitors() {
    Json v = call(kManagerPath, "org.freedesktop.DBus.Properties", "Get",
                  {Arg::s(kManagerInterface), Arg::s("Monitors")});
    std::vector<std::string> out;
    const Json &list = value_at(v, 0, "Monitors");
    if (!list.is_array()) failed("the session service's Monitors is not a list");
    for (auto &path : list)
        if (path.is_string()) out.push_back(path.get<std::string>());
    return out;
}

// Objects without the Monitor interface are left out. A first value that is no object gives an
// empty result and not a failure, so callers have to handle an empty set.
Json Service::monitors_with_properties() {
    Json v = call(kManagerPath, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    const Json &objects = value_at(v, 0, "GetManagedObjects");
    Json out = Json::object();
    if (!objects.is_object()) return out;
    for (auto &[path, interfaces] : objects.items())
        if (interfaces.is_object() && interfaces.contains(kMonitorInterface))
            out[path] = interfaces[kMonitorInterface];
    return out;
}

Json Service::properties(const std::string &monitor) {
    Json v = call(monitor, "org.freedesktop.DBus.Properties", "GetAll", {Arg::s(kMonitorInterface)});
    Json props = value_at(v, 0, "GetAll");
    return props.is_object() ? props : Json::object();
}

// A cached answer does not wait for the monitor, so it gets the 1 s bound; without kCached the
// call may take 25 s.
Service::Reading Service::get_vcp(const std::string &monitor, uint8_t code, uint32_t flags) {
    Json v = call(monitor, kMonitorInterface, "GetVcp", {Arg::y(code), Arg::u(flags)},
                  flags & kCached ? kFirstAnswerMs : kMonitorCallMs);
    Reading r;
    r.current = number_at<uint16_t>(v, 0, "GetVcp");
    r.maximum = number_at<uint16_t>(v, 1, "GetVcp");
    r.age_seconds = number_at<double>(v, 2, "GetVcp");
    return r;
}

// kQueued likewise selects the short bound, since the answer then comes before the monitor has
// been written.
uint16_t Service::set_vcp(const std::string &monitor, uint8_t code, uint16_t value, const std::string &context,
                          uint32_t flags) {
    Json v = call(monitor, kMonitorInterface, "SetVcp", {Arg::y(code), Arg::q(value), Arg::s(context), Arg::u(flags)},
                  flags & kQueued ? kFirstAnswerMs : kMonitorCallMs);
    return number_at<uint16_t>(v, 0, "SetVcp");
}

uint16_t Service::step_vcp(const std::string &monitor, uint8_t code, int32_t delta, const std::string &context,
                           uint32_t flags) {
    // Queued or not, the step may need a read first (nothing known yet).
    Json v = call(monitor, kMonitorInterface, "StepVcp", {Arg::y(code), Arg::i(delta), Arg::s(context), Arg::u(flags)},
                  kMonitorCallMs);
    return number_at<uint16_t>(v, 0, "StepVcp");
}

std::string Service::capabilities(const std::string &monitor) {
    return text_at(call(monitor, kMonitorInterface, "GetCapabilities", {}, kMonitorCallMs), 0, "GetCapabilities");
}

std::string device_of(const Json &properties, const std::string &path) {
    auto it = properties.find("DeviceName");
    if (it != properties.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
    return path;
}

}  // namespace vcpctl::client
