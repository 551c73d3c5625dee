/*
 * Carries out the one-shot reads, writes and capabilities queries through the session service and
 * prints a report for each monitor. service_for comes first and decides whether this way is taken
 * at all; null sends the caller the other way. Each command then wraps its work in a body that
 * takes one Monitor, and each() runs it on the selected monitor or on all of them. Writes with a
 * value meet in write_each, which gets the start of the report from the command through Written. A
 * body prints its own report and returns a status, while failures travel as exceptions.
 */
#include "client/one_shot.h"

#include <functional>
#include <new>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"
#include "commands/each_monitor.h"
#include "commands/monitor_reports.h"
#include "commands/report.h"
#include "host/host.h"
#include "features/features.h"
#include "readers/mccs_table.h"

namespace vcpctl::client {

namespace {

// The context of our writes, as the service tells its listeners.
constexpr const char *kSetContext = "vcpctl set";

struct Monitor {
    std::string path, device;
    // The physical index can be fixed at 0 because service_for turns away a target that names
    // another one.
    Json where() const { return Json{{"display", device}, {"physical", 0}}; }
};

Monitor monitor_at_path(Service &service, const std::string &path) {
    Json props = service.call(path, "org.freedesktop.DBus.Properties", "Get",
                              {Arg::s(kMonitorInterface), Arg::s("DeviceName")});
    // The path stands in for the device name until a usable one is read, so a missing, empty or
    // non-text answer still leaves something to show.
    Monitor m{path, path};
    if (!props.empty() && props[0].is_string() && !props[0].get<std::string>().empty())
        m.device = props[0].get<std::string>();
    return m;
}


// The body on the monitor the target names, or on each with -d all (as
// for_each_monitor shows them).
int each(Service &service, const Target &target, bool json, const std::function<int(const Monitor &)> &body) {
    if (!selects_all(target)) {
        // No -d: the first display as vcpctl lists them (sysfs alone, no
        // bus), the one the library's way would take.
        std::string selector = target.display;
        if (selector.empty()) {
            auto displays = host::displays();
            // Relies on not_found not returning: front() below needs a list with at least one
            // entry.
            if (displays.empty()) not_found("no display monitors");
            selector = displays.front().device;
        }
        // With a single monitor nothing is captured: the body prints directly and its exceptions
        // reach the caller of each().
        return body(monitor_at_path(service, service.find_monitor(selector)));
    }
    auto paths = service.monitors();
    if (paths.empty()) not_found("the session service has no monitors");
    int worst = 0;
    for (auto &path : paths) {
        // Declared outside the captured part, so that show_outcome has the path as a label even
        // when reading the device name is what failed.
        Monitor m{path, path};
        MonitorOutcome o = run_captured([&] {
            m = monitor_at_path(service, path);
            return body(m);
        });
        show_outcome(m.device, m.device, 0, o, json);
        // One failing monitor does not stop the others; statuses 0, 1, 0 give 1 in the end.
        worst = std::max(worst, o.status);
    }
    return worst;
}

// What a write goes to: the code on the wire, its label, the report's start.
struct Written {
    uint8_t code;
    std::string label;
    // Called anew for each monitor, so that no report carries over fields from the one before.
    std::function<Report(const Monitor &)> base;
};

uint16_t wire_value(uint32_t value) {
    // Refused rather than cut to 16 bits, which would turn 65536 into 0.
    if (value > 0xFFFF) usage_error("bad VALUE " + std::to_string(value) + ": DDC/CI values are at most 65535");
    return static_cast<uint16_t>(value);
}

// Takes only absolute and relative values: anything that is not relative is treated as absolute,
// so service_takes has to have passed the value first.
int write_each(Service &service, const Target &target, const Written &w, const ValueArgument &v, const WriteOptions &o,
          bool json) {
    uint32_t flags = (o.force ? uint32_t{kForce} : 0u) | (v.delta_percent ? uint32_t{kPercent} : 0u);
    bool relative = v.kind == ValueArgument::Kind::relative;
    // This check and wire_value run before each(), so a bad number is refused before any monitor
    // is written to, not halfway through -d all.
    if (relative && (v.delta < INT32_MIN || v.delta > INT32_MAX)) usage_error("bad VALUE: the step is too large");
    uint16_t absolute = relative ? 0 : wire_value(v.value);
    // Verifying needs the value the step ended at, so a step with --verify is not queued.
    bool queued = relative && !o.verify;
    return each(service, target, json, [&](const Monitor &m) {
        Report r = w.base(m);
        uint16_t value;
        if (relative) {
            value = service.step_vcp(m.path, w.code, static_cast<int32_t>(v.delta), kSetContext,
                                     flags | (queued ? uint32_t{kQueued} : 0u));
        } else {
            value = service.set_vcp(m.path, w.code, absolute, kSetContext, flags);
        }
        put_value(r, "value", "value_name", w.code, value);
        r.text = w.label + " set to " + shown_value(w.code, value);
        if (queued) {
            r.data["queued"] = true;
            r.text += " (queued by the session service)";
        } else if (!relative && value != absolute) {
            // A later value from another client landed over ours.
            r.data["value"] = absolute;
            // Asked for 40 when another client's 55 landed later, the report has 40 under "value"
            // and 55 under "landed".
            put_value(r, "landed", "landed_name", w.code, value);
            r.text = w.label + " set to " + shown_value(w.code, absolute) + "; a later value landed: " +
                     shown_value(w.code, value);
        }
        int status = 0;
        if (o.verify) {
            // Null in "verified" means no check was possible, which a script can tell from false,
            // a check that failed.
            if (auto why = unverifiable(w.code)) {
                r.data["verified"] = nullptr;
                r.data["not_verified"] = *why;
                r.text += "; not verified: " + *why;
            } else {
                auto back = service.get_vcp(m.path, w.code, 0);
                // Compared with the value the service returned, not the one asked for: if 40 was
                // asked, 55 landed and 55 is read back, the write counts as verified.
                r.data["verified"] = back.current == value;
                put_value(r, "read_back", "read_back_name", w.code, back.current);
                if (back.current == value) {
                    r.text += "; read back: the same";
                } else {
                    r.text += "; but the monitor reports " + shown_value(w.code, back.current) +
                              ": the value did not take";
                    status = static_cast<int>(Exit::failed);
                }
            }
        }
        print(r, json);
        // Comes in addition to the report, so the mismatch also shows on standard error when
        // standard output is piped or holds JSON.
        if (status) write_err("vcpctl: " + caps::printable_text(r.text, true) + "\n");
        return status;
    });
}

}  // namespace

bool service_takes(const std::optional<ValueArgument> &value) {
    return !value || value->kind == ValueArgument::Kind::absolute || value->kind == ValueArgument::Kind::relative;
}

// The checks that need no bus come first. The reason for not reaching the service is dropped,
// since null only means that the other way is taken.
std::unique_ptr<Service> service_for(const Target &target, bool direct) {
    if (direct || host::simulated()) return nullptr;
    if (target.physical && *target.physical != 0) return nullptr;
    Service::Reach reach;
    std::string why;
    return Service::reach(false, &reach, &why);
}

int get_feature(Service &service, const Target &target, const Feature &f, bool json) {
    // A negative vcp_code means the feature has none; mccs_code then goes on the wire and the
    // report leaves "vcp_code" out.
    uint8_t code = f.vcp_code < 0 ? f.mccs_code : static_cast<uint8_t>(f.vcp_code);
    return each(service, target, json, [&](const Monitor &m) {
        auto reading = service.get_vcp(m.path, code, 0);
        Report r;
        r.data = m.where();
        r.data["feature"] = f.name;
        if (f.vcp_code >= 0) r.data["vcp_code"] = hex_code(static_cast<unsigned>(f.vcp_code));
        // The minimum is not read from the monitor: features with get_range report a fixed 0, so a
        // maximum of 100 ends the text with "(minimum 0, maximum 100)".
        if (f.get_range) r.data["minimum"] = 0;
        r.data["current"] = reading.current;
        r.data["maximum"] = reading.maximum;
        r.text = std::string(f.name) + " = " + named_value(r, "current_name", f.vcp_code, reading.current) + " (" +
                 (f.get_range ? "minimum 0, " : "") + "maximum " + std::to_string(reading.maximum) + ")";
        print(r, json);
        return 0;
    });
}

int get_vcp(Service &service, const Target &target, uint8_t code, bool json) {
    return each(service, target, json, [&](const Monitor &m) {
        auto reading = service.get_vcp(m.path, code, 0);
        Report r;
        r.data = m.where();
        r.data["vcp_code"] = hex_code(code);
        r.data["name"] = mccs::describe(code);
        r.data["current"] = reading.current;
        r.data["maximum"] = reading.maximum;
        r.text = vcp_label(code) + " = " + named_value(r, "current_name", code, reading.current) + " (maximum " +
                 std::to_string(reading.maximum) + ")";
        print(r, json);
        return 0;
    });
}

int set_feature(Service &service, const Target &target, const Feature &f, const std::optional<ValueArgument> &value,
                const WriteOptions &o, bool json) {
    uint8_t code = f.vcp_code < 0 ? f.mccs_code : static_cast<uint8_t>(f.vcp_code);
    // The function holds f by reference, which is enough because w does not outlive this call.
    Written w{code, f.name, [&f](const Monitor &m) {
                  Report r;
                  r.data = m.where();
                  r.data["feature"] = f.name;
                  if (f.vcp_code >= 0) r.data["vcp_code"] = hex_code(static_cast<unsigned>(f.vcp_code));
                  return r;
              }};
    if (value) return write_each(service, target, w, *value, o, json);
    // A feature that takes no value: 1 is a command, never read back.
    return each(service, target, json, [&](const Monitor &m) {
        // Always sent with kForce, whether or not the user gave the option; the returned value is
        // not looked at.
        service.set_vcp(m.path, code, 1, kSetContext, kForce);
        Report r = w.base(m);
        r.data["value"] = 1;
        r.text = std::string(f.name) + " set to 1";
        // Asking to verify a command is no error: the report says why it was not done and the
        // status stays 0.
        if (o.verify) {
            const std::string why = std::string(f.name) + " writes a command, not a value that can be read back";
            r.data["verified"] = nullptr;
            r.data["not_verified"] = why;
            r.text += "; not verified: " + why;
        }
        print(r, json);
        return 0;
    });
}

int set_vcp(Service &service, const Target &target, uint8_t code, const ValueArgument &value, const WriteOptions &o,
            bool json) {
    Written w{code, vcp_label(code), [code](const Monitor &m) {
                  Report r;
                  r.data = m.where();
                  r.data["vcp_code"] = hex_code(code);
                  r.data["name"] = mccs::describe(code);
                  return r;
              }};
    return write_each(service, target, w, value, o, json);
}

int capabilities(Service &service, const Target &target, bool raw, bool json) {
    return each(service, target, json, [&](const Monitor &m) {
        std::string text = service.capabilities(m.path);
        // Plain raw output is the string's own bytes and a line end, with no report around them;
        // with JSON they go through bytes_json into a report instead.
        if (raw && !json) {
            write_out_bytes(text);
            write_out("\n");
            return 0;
        }
        if (raw) {
            Report r;
            r.data = m.where();
            r.data["raw"] = bytes_json(text);
            r.text = text;
            print(r, json);
            return 0;
        }
        // The library's own rule, on the string the service read.
        bool listed = vcpb::features::capabilities_rule(text.data(), text.size());
        print(capabilities_report(m.where(), text, listed), json);
        return 0;
    });
}

}  // namespace vcpctl::client
