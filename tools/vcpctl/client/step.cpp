/*
 * Moves a feature up or down by a relative amount, reports the new value and, if asked, shows it
 * on screen. parse_step turns text such as "+5%" into the request, and step() carries it out:
 * through the session service when that can be reached, which then does the arithmetic and queues
 * the write, otherwise by reading, computing and writing here. Both ways fill a Stepped per
 * monitor, from which the report and the on-screen level are made.
 */
#include "client/step.h"

#include <algorithm>
#include <cmath>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"
#include "client/osd.h"
#include "client/service.h"
#include "commands/get.h"
#include "commands/report.h"
#include "commands/selection.h"
#include "commands/set.h"
#include "commands/each_monitor.h"
#include "commands/writes.h"
#include "platform/linux/door.h"
#include "readers/capabilities_parser.h"

namespace vcpctl::client {

namespace {

namespace os = vcpb::platform::linux_os::door;

constexpr const char *kStepContext = "vcpctl step";

// A negative vcp_code means the feature has none of its own, and mccs_code is used.
uint8_t code_of(const Feature &f) { return f.vcp_code < 0 ? f.mccs_code : static_cast<uint8_t>(f.vcp_code); }

bool placed(const std::string &target) { return target == "focused" || target == "pointer"; }

// The display the desktop names for focused or pointer, asked here.
std::optional<std::string> display_here(const std::string &target, std::string *why) {
    // Two steps, either of which may fail and fill *why: the desktop names an output, then the
    // snapshot is searched for the display on it.
    auto output = os::output_at(target == "pointer" ? os::Place::pointer : os::Place::focused, why);
    if (!output) return std::nullopt;
    return os::display_of(os::read_snapshot(), *output, why);
}

// The service's monitor for focused or pointer: its MonitorAt, else (a
// service that does not know, or is older) the desktop asked here.
std::string monitor_at(Service &service, const std::string &target) {
    // Calls the bus directly and not Service::monitor_at, which would throw on an error reply and
    // lose the error name that decides on the fallback.
    Reply r = service.bus().call(
        {kServiceName, kManagerPath, kManagerInterface, "MonitorAt", {Arg::s(target)}, kFirstAnswerMs, false});
    if (r.ok && !r.values.empty() && r.values[0].is_string()) return r.values[0].get<std::string>();
    bool unknown = r.error == std::string(kErrorPrefix) + "NotSupported" ||
                   r.error == "org.freedesktop.DBus.Error.UnknownMethod";
    if (!unknown) fail(r, "MonitorAt");
    std::string why;
    if (auto device = display_here(target, &why)) return service.find_monitor(*device);
    failed("which monitor is " + target + " is not known: " + (r.message.empty() ? r.error : r.message) + "; " + why);
}

// A maximum of 0 gives 0 instead of a division by zero; callers test for it first, since 0 percent
// would read as a real level. 45 of 60 gives 75.
unsigned percent_of(uint32_t value, uint32_t maximum) {
    return maximum ? static_cast<unsigned>(std::lround(std::min<uint32_t>(value, maximum) * 100.0 / maximum)) : 0;
}

std::string shown(const Json &props, const char *key) {
    auto it = props.find(key);
    return it != props.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A maximum of 0 means not known: the report then has null for maximum and percent, and no level
// is shown on screen.
struct Stepped {
    std::string device, model;
    uint32_t value = 0, maximum = 0;
};

void report(const StepRequest &req, const Stepped &s, bool queued, const std::string &path) {
    uint8_t code = code_of(*req.feature);
    Report r;
    r.data = Json{{"display", s.device}, {"physical", 0}};
    if (!path.empty()) r.data["monitor"] = path;
    r.data["feature"] = req.feature->name;
    r.data["vcp_code"] = hex_code(code);
    r.data["value"] = s.value;
    r.data["maximum"] = s.maximum ? Json(s.maximum) : Json(nullptr);
    r.data["percent"] = s.maximum ? Json(percent_of(s.value, s.maximum)) : Json(nullptr);
    r.data["queued"] = queued;
    r.text = s.device + ": " + req.feature->name + " " + std::to_string(s.value) +
             (s.maximum ? " of " + std::to_string(s.maximum) : std::string()) +
             (queued ? " (queued by the session service)" : "");
    write_out(render(r, req.json) + "\n");
}

// The connector is passed only when a single monitor was asked for; left empty, it means every
// monitor.
void show_osd(Bus *bus, const StepRequest &req, const Stepped &s, bool one) {
    if (!req.osd || !bus || !s.maximum) return;
    show_level(*bus, {req.feature->name, code_of(*req.feature), percent_of(s.value, s.maximum),
                      s.model.empty() ? s.device : s.model, one ? s.device : std::string()});
}

int through_service(Service &service, const StepRequest &req) {
    uint8_t code = code_of(*req.feature);
    std::vector<std::pair<std::string, Json>> monitors;
    if (req.target == "all") {
        Json all = service.monitors_with_properties();
        for (auto &[path, props] : all.items()) monitors.emplace_back(path, props);
        if (monitors.empty()) not_found("the session service has no monitors");
    } else {
        std::string path = placed(req.target) ? monitor_at(service, req.target) : service.find_monitor(req.target);
        monitors.emplace_back(path, service.properties(path));
    }
    // The delta goes out as typed, with kPercent telling the service to take it as a share of the
    // range.
    uint32_t flags = kQueued | (req.percent ? uint32_t{kPercent} : 0u);
    int worst = 0;
    std::optional<Stepped> first;
    for (auto &[path, props] : monitors) {
        Stepped s;
        s.device = device_of(props, path);
        s.model = shown(props, "Model");
        if (auto m = props.find("Maximums"); m != props.end() && m->is_object())
            if (auto it = m->find(std::to_string(code)); it != m->end() && it->is_number()) s.maximum = it->get<uint32_t>();
        try {
            s.value = service.step_vcp(path, code, req.delta, kStepContext, flags);
        } catch (const Error &e) {
            // One monitor that fails does not hold back the others.
            if (monitors.size() == 1) throw;
            // The status kept in worst becomes the exit status, so a partial failure still shows
            // after the other monitors were stepped.
            write_err("vcpctl: " + caps::printable_text(s.device + ": " + e.message(), true) + "\n");
            worst = std::max(worst, static_cast<int>(e.status()));
            continue;
        }
        report(req, s, true, path);
        if (!first) first = s;
    }
    // One level is shown for the whole key press, that of the first monitor that took the step,
    // and none if all failed.
    if (first) show_osd(&service.bus(), req, *first, monitors.size() == 1);
    return worst;
}

// No service: read, step and write here, one monitor after another.
int directly(const StepRequest &req) {
    Target target{req.target, std::nullopt};
    if (placed(req.target)) {
        std::string why;
        auto device = display_here(req.target, &why);
        if (!device) failed("which monitor is " + req.target + " is not known: " + why);
        target.display = *device;
    }
    // May be null when there is no session bus. The step works without it, and show_osd() then
    // does nothing.
    auto bus = Bus::open_session().bus;
    bool one = !selects_all(target);
    bool shown_once = false;
    return for_each_monitor(target, req.json, [&](const Selection &sel) {
        Report now = get_feature(sel, *req.feature);
        uint32_t current = now.data["current"].get<uint32_t>(), maximum = now.data["maximum"].get<uint32_t>();
        // The percentage is of the whole range, not of the current value: with a maximum of 80,
        // +5% adds 4. Rounding may give 0, as for 1% of 20, and the value then stays as it is.
        int64_t delta = req.percent ? std::llround(req.delta * static_cast<double>(maximum) / 100.0) : req.delta;
        // Signed 64-bit arithmetic keeps a step below zero from wrapping: 3 with -5 gives -2,
        // which is clamped to 0, and 78 with +4 at a maximum of 80 gives 80.
        auto value = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{current} + delta, 0, maximum));
        ValueArgument absolute;
        absolute.value = value;
        set_feature(sel, *req.feature, absolute, WriteOptions{});
        Stepped s{sel.device(), "", value, maximum};
        if (auto *pm = sel.monitor(); pm && pm->identity) s.model = pm->identity->product_name;
        report(req, s, false, "");
        if (!shown_once) show_osd(bus.get(), req, s, one);
        shown_once = true;
        return 0;
    });
}

}  // namespace

// "+5%" sets percent and a delta of 5, and "-10" a delta of -10. The sign is required, since a
// bare number would read as an absolute value.
void parse_step(const std::string &text, StepRequest &request) {
    std::string t = text;
    request.percent = !t.empty() && t.back() == '%';
    if (request.percent) t.pop_back();
    // The length is tested first, so t[0] exists; this also catches an empty text, a lone "%" and
    // a sign without digits.
    if (t.size() < 2 || (t[0] != '+' && t[0] != '-'))
        usage_error("bad step '" + text + "': +N or -N, or +N% or -N% of the range");
    uint32_t amount = parse_u32(t.substr(1), "step");
    // The upper bound also makes sure that the amount fits the signed delta below.
    if (amount > (request.percent ? 100u : 65535u))
        usage_error("bad step '" + text + "': at most " + (request.percent ? "100%" : "65535"));
    request.delta = t[0] == '+' ? static_cast<int32_t>(amount) : -static_cast<int32_t>(amount);
}

// Only a null service leads to directly(). A service that owns its name but does not answer makes
// reach() throw, and the step fails without touching the monitor.
int step(const StepRequest &request) {
    if (!host::simulated()) {
        Service::Reach reach;
        std::string why;
        // A key press may start the service: it is what keeps the presses.
        if (auto service = Service::reach(true, &reach, &why)) return through_service(*service, request);
    }
    return directly(request);
}

}  // namespace vcpctl::client
