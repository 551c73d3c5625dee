/*
 * Prints one line per monitor with a feature's value, as text or JSON, and can go on printing as
 * the session service signals changes. Status::run reaches the service, subscribes to its signals
 * when following, finds out who owns its name and then takes the starting state; after that it
 * feeds each signal to heard(). take() and heard() keep the monitors_ map up to date, and line()
 * turns one entry into output. owner_ decides which signals count, so it has to be set before any
 * of them is handled.
 */
#include "client/status.h"

#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"
#include "client/service.h"
#include "commands/report.h"
#include "readers/capabilities_parser.h"

namespace vcpctl::client {

namespace {

constexpr const char *kBusName = "org.freedesktop.DBus";
// These names have to match the keys of fields in line(): a name found only here would pass the
// check and be printed with its braces, and one found only there would be refused.
const char *const kPlaceholders[] = {"monitor", "device", "selector", "feature", "value", "maximum", "percent", "event"};

// An empty value or maximum means not known, which line() prints as "?" in text and as null in the
// JSON numbers.
struct Shown {
    std::string path;
    Json props = Json::object();
    std::optional<uint32_t> value;
    std::optional<uint32_t> maximum;
};

std::string text_of(const Json &props, const char *key) {
    auto it = props.find(key);
    return it != props.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-boolean Online counts as online, so only an explicit false makes a monitor
// offline.
bool online(const Json &props) {
    auto it = props.find("Online");
    return it == props.end() || !it->is_boolean() || it->get<bool>();
}

// Replaces known {names} in a single pass, without looking again at what it put in, so a model
// name that contains braces is not expanded. An unknown name or a "{" with no "}" after it is
// copied as it stands.
std::string expand(const std::string &format, const std::map<std::string, std::string> &fields) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '{') {
            std::size_t end = format.find('}', i);
            if (end != std::string::npos) {
                auto it = fields.find(format.substr(i + 1, end - i - 1));
                if (it != fields.end()) {
                    out += it->second;
                    i = end;
                    continue;
                }
            }
        }
        out += format[i];
    }
    return out;
}

class Status {
   public:
    Status(const StatusRequest &r) : req_(r), code_(r.feature->vcp_code < 0 ? r.feature->mccs_code
                                                                          : static_cast<uint8_t>(r.feature->vcp_code)) {}

    int run();

   private:
    // The state at the start, or after the service came back: a line each.
    void take_all(const char *event);
    void take(const std::string &path, const char *event);
    void line(const Shown &m, const std::string &event, const std::string &extra_key = "",
              const std::string &extra = "");
    void heard(const Signal &s);
    bool wanted(const std::string &path);
    std::optional<uint32_t> maximum_of(const Json &props) const;

    // A reference, not a copy: the request has to outlive this object, which holds in status(),
    // where the object lives for one expression.
    const StatusRequest &req_;
    uint8_t code_;
    std::unique_ptr<Service> service_;
    std::string owner_;  // the service's unique name while it runs
    // Holds the monitors that take() has printed a line for. Signals about other paths find no
    // entry here and are dropped, which is also how the -d choice applies to them.
    std::map<std::string, Shown> monitors_;
    std::string selected_;  // the path -d names, once found
};

// The keys of Maximums are codes in decimal, so code 0x10 is looked up as "16".
std::optional<uint32_t> Status::maximum_of(const Json &props) const {
    auto m = props.find("Maximums");
    if (m == props.end() || !m->is_object()) return std::nullopt;
    auto it = m->find(std::to_string(code_));
    if (it == m->end() || !it->is_number()) return std::nullopt;
    return it->get<uint32_t>();
}

void Status::line(const Shown &m, const std::string &event, const std::string &extra_key, const std::string &extra) {
    std::string device = device_of(m.props, m.path);
    std::string model = text_of(m.props, "Model");
    std::string monitor = model.empty() ? device : model;
    std::optional<unsigned> percent;
    // The value is capped at the maximum, so 120 of 100 gives 100, and halves round up: 30 of 80
    // is 37.5 and gives 38. A maximum of 0 leaves percent empty, which avoids the division.
    if (m.value && m.maximum && *m.maximum)
        percent = static_cast<unsigned>(std::lround(std::min(*m.value, *m.maximum) * 100.0 / *m.maximum));
    std::map<std::string, std::string> fields{
        {"monitor", monitor},
        {"device", device},
        {"selector", text_of(m.props, "Selector")},
        {"feature", req_.feature->name},
        {"value", m.value ? std::to_string(*m.value) : "?"},
        {"maximum", m.maximum ? std::to_string(*m.maximum) : "?"},
        {"percent", percent ? std::to_string(*percent) : "?"},
        {"event", event}};
    // The first match wins: a monitor that is gone is "removed" whatever its last Online said, and
    // an offline one is "offline" even when its value is known.
    bool gone = event == "removed" || event == "service-gone";
    std::string state = gone ? "removed" : !online(m.props) ? "offline" : m.value ? "known" : "unknown";
    std::string format = req_.format;
    if (format.empty()) format = req_.json ? "{percent}%" : "{monitor} {feature} {percent}%";
    std::string text = expand(format, fields);
    // Only the default formats get this special text. A format the user gave is expanded for a
    // removed monitor too, with its last values; in JSON the default text becomes empty.
    if (gone && req_.format.empty()) text = req_.json ? "" : monitor + " gone";
    if (!req_.json) {
        write_out(caps::printable_text(text) + "\n");
        return;
    }
    Json j;
    j["text"] = text;
    j["tooltip"] = monitor + (model.empty() ? "" : " (" + device + ")") + ": " + req_.feature->name + " " +
                   (gone ? std::string("gone") : fields["value"] + " of " + fields["maximum"]) +
                   (extra_key == "rule" ? ", by the rule " + extra : "");
    j["class"] = state;
    j["percentage"] = percent ? Json(*percent) : Json(nullptr);
    j["event"] = event;
    j["display"] = device;
    j["monitor"] = m.path;
    j["selector"] = fields["selector"];
    j["feature"] = req_.feature->name;
    j["vcp_code"] = hex_code(code_);
    j["value"] = m.value ? Json(*m.value) : Json(nullptr);
    j["maximum"] = m.maximum ? Json(*m.maximum) : Json(nullptr);
    j["online"] = !gone && online(m.props);
    if (!extra_key.empty()) j[extra_key] = extra;
    write_out(render(j) + "\n");
}

// The selector is resolved by the service once and the path kept. A failed lookup is not
// remembered, so the next path asks again.
bool Status::wanted(const std::string &path) {
    if (req_.display.empty()) return true;
    if (selected_.empty()) {
        try {
            selected_ = service_->find_monitor(req_.display);
        } catch (const Error &) {
            return false;  // not there (yet): a later MonitorAdded asks again
        }
    }
    return path == selected_;
}

// Gathers properties, maximum and value, then prints and stores the monitor. If the properties
// cannot be read, nothing is printed or stored; if just the value cannot, the monitor still gets
// its line, with "?" for the value.
void Status::take(const std::string &path, const char *event) {
    if (!wanted(path)) return;
    Shown m;
    m.path = path;
    try {
        m.props = service_->properties(path);
        // This maximum stands in case neither read below succeeds; a successful GetVcp replaces
        // it.
        m.maximum = maximum_of(m.props);
        try {
            auto r = service_->get_vcp(path, code_, kCached);
            m.value = r.current;
            m.maximum = r.maximum;
        } catch (const Error &) {
            // Not known yet: one read, while the monitor answers at all.
            if (online(m.props)) {
                try {
                    // Without kCached this call may block for up to kMonitorCallMs, and signals
                    // wait meanwhile, since everything runs in one loop.
                    auto r = service_->get_vcp(path, code_, 0);
                    m.value = r.current;
                    m.maximum = r.maximum;
                } catch (const Error &) {
                }
            }
        }
    } catch (const Error &) {
        return;  // gone again before it could be asked
    }
    // Printed before the move below, which empties m.
    line(m, event);
    monitors_[path] = std::move(m);
}

// The chosen path is forgotten along with the monitors, because a restarted service may give the
// same monitor another path. Only the paths are used from the bulk reply; take() asks for each
// monitor's properties anew.
void Status::take_all(const char *event) {
    monitors_.clear();
    selected_.clear();
    std::vector<std::string> paths;
    Json all = service_->monitors_with_properties();
    for (auto &[path, props] : all.items()) paths.push_back(path);
    for (auto &path : paths) take(path, event);
}

void Status::heard(const Signal &s) {
    if (s.member == "NameOwnerChanged") {
        // Only the bus speaks for names.
        if (s.sender != kBusName || s.args.size() != 3 || !s.args[0].is_string() || !s.args[2].is_string() ||
            s.args[0] != kServiceName)
            return;
        std::string now = s.args[2].get<std::string>();
        // A name change that happened between the subscription and GetNameOwner arrives here with
        // the owner already known; comparing them keeps the state from being printed twice.
        if (now == owner_) return;
        if (!owner_.empty())
            for (auto &[path, m] : monitors_) line(m, "service-gone");
        monitors_.clear();
        selected_.clear();
        // Set before take_all(), so that signals from the new service are accepted even if taking
        // its state fails. An empty name means that nobody owns it now.
        owner_ = now;
        if (!owner_.empty()) {
            try {
                take_all("service-back");
            } catch (const Error &) {
            }
        }
        return;
    }
    // Signals carry the sender's unique name, hence the comparison with owner_ and not with
    // kServiceName.
    if (owner_.empty() || s.sender != owner_) return;  // a look-alike, or from a service that has gone
    const Json &a = s.args;
    if (s.member == "VcpChanged" && a.size() == 4 && a[0].is_number() && a[1].is_number()) {
        auto it = monitors_.find(s.path);
        if (it == monitors_.end() || a[0].get<unsigned>() != code_) return;
        // A write of the value already shown (a rule's, told as RuleApplied
        // too) changes nothing on the bar.
        if (it->second.value == a[1].get<uint32_t>()) return;
        it->second.value = a[1].get<uint32_t>();
        line(it->second, "value", "context", a[2].is_string() ? a[2].get<std::string>() : "");
    } else if (s.member == "PropertiesChanged" && a.size() == 3 && a[0] == kMonitorInterface && a[1].is_object()) {
        auto it = monitors_.find(s.path);
        if (it == monitors_.end()) return;
        bool was_online = online(it->second.props);
        // The signal holds just the properties that changed, so they are merged into the stored
        // ones.
        for (auto &[key, value] : a[1].items()) it->second.props[key] = value;
        // A signal without a maximum for this code keeps the old one. A new maximum alone prints
        // nothing; it shows in the next line.
        if (auto max = maximum_of(it->second.props)) it->second.maximum = max;
        if (online(it->second.props) != was_online)
            line(it->second, online(it->second.props) ? "online" : "offline");
    } else if (s.member == "MonitorAdded" && a.size() == 1 && a[0].is_string()) {
        take(a[0].get<std::string>(), "added");
    } else if (s.member == "MonitorRemoved" && a.size() == 1 && a[0].is_string()) {
        auto it = monitors_.find(a[0].get<std::string>());
        if (it == monitors_.end()) return;
        line(it->second, "removed");
        monitors_.erase(it);
    } else if (s.member == "RuleApplied" && a.size() == 3 && a[0].is_string() && a[2].is_object()) {
        auto it = monitors_.find(a[0].get<std::string>());
        if (it == monitors_.end()) return;
        // A rule may leave this feature alone. The line naming the rule is printed all the same,
        // with the value as it was.
        if (auto v = a[2].find(std::to_string(code_)); v != a[2].end() && v->is_number())
            it->second.value = v->get<uint32_t>();
        line(it->second, "rule", "rule", a[1].is_string() ? a[1].get<std::string>() : "");
    }
}

int Status::run() {
    Service::Reach reach;
    std::string why;
    // A bar started with the session may be the first to ask: the bus may
    // start the service.
    service_ = Service::reach(true, &reach, &why);
    // Without a service a single status has nothing to show, and without a bus there is nothing to
    // wait on; only following with a bus present goes on.
    if (!service_ && (!req_.follow || reach == Service::Reach::no_bus))
        failed("the session service (" + std::string(kServiceName) + ") is not running: " + why);
    if (!service_) {
        // Follow it once it comes: the bus tells when the name is taken.
        auto opening = Bus::open_session();
        if (!opening.bus) failed("no session bus: " + opening.problem);
        service_ = std::make_unique<Service>(std::move(opening.bus));
    }
    Bus &bus = service_->bus();
    if (req_.follow) {
        // The matches first, then the state: a change between the two is
        // heard after it, and the last word is the service's latest.
        std::string from = std::string("type='signal',sender='") + kServiceName + "',";
        std::string ns = "path_namespace='" + std::string(kManagerPath) + "'";
        for (const std::string &rule :
             {std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                          "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                  kServiceName + "'",
              from + "interface='" + kMonitorInterface + "',member='VcpChanged'," + ns,
              from + "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'," + ns,
              from + "interface='" + kManagerInterface + "',path='" + kManagerPath + "'"}) {
            std::string error;
            if (!bus.add_match(rule, &error)) failed("the session bus refused to pass on the service's signals: " + error);
        }
    }
    // Asked after the matches are in place, so a change of owner from here on also arrives as a
    // signal. With no owner, owner_ stays empty and the first state is taken when the name
    // appears.
    Reply owner = bus.call({kBusName, "/org/freedesktop/DBus", kBusName, "GetNameOwner", {Arg::s(kServiceName)},
                            kFirstAnswerMs});
    if (owner.ok && !owner.values.empty() && owner.values[0].is_string()) owner_ = owner.values[0].get<std::string>();
    if (!owner_.empty()) take_all("start");
    if (!req_.follow) {
        // wanted() swallowed the lookup's error, so the lookup is repeated here to let it reach
        // the user with its exit status.
        if (!req_.display.empty() && monitors_.empty()) service_->find_monitor(req_.display);  // its error
        return 0;
    }
    while (auto s = bus.next_signal(-1)) heard(*s);
    // next_signal(-1) waits without limit, so coming back empty means the connection is lost.
    // Following therefore never ends with status 0.
    failed("the session bus went away");
}

}  // namespace

// Stricter than expand(): an unknown name is a usage error here, where expand() would print it. A
// "{" that is never closed is accepted as plain text, but "{{monitor}" is refused, because the
// name read there is "{monitor".
void check_status_format(const std::string &format) {
    for (std::size_t at = format.find('{'); at != std::string::npos; at = format.find('{', at + 1)) {
        std::size_t end = format.find('}', at);
        if (end == std::string::npos) break;
        std::string name = format.substr(at + 1, end - at - 1);
        bool known = false;
        for (auto *p : kPlaceholders) known |= name == p;
        if (!known) {
            std::string all;
            for (auto *p : kPlaceholders) all += (all.empty() ? "{" : ", {") + std::string(p) + "}";
            usage_error("unknown {" + name + "} in --format; it takes " + all);
        }
    }
}

int status(const StatusRequest &request) { return Status(request).run(); }

}  // namespace vcpctl::client
