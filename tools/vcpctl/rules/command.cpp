/*
 * Builds the reports of the rule commands, as JSON for programs and as text for people. Checking
 * reads the rule file and lists what it holds, with today's time for each schedule step.
 * Simulating runs a real Engine over a clock that stands still and a host that writes nothing,
 * then reports the engine's status. Asking the service fetches the same kind of status over the
 * session bus, so describe_status words both.
 */
#include "rules/command.h"

#include <cmath>
#include <sstream>

#include "base/failure.h"
#include "base/text.h"
#include "platform/linux/door.h"
#include "rules/engine.h"
#include "rules/features.h"
#include "rules/monitors.h"
#include "rules/rule_file.h"
#include "rules/schedule.h"

namespace vcpctl::rules {

namespace {

namespace os = vcpb::platform::linux_os::door;

// The system's zone at a time of the command's choosing.
class FixedClock : public Clock {
   public:
    // Set before the engine is made, and moved on by hand when a simulated application has to
    // settle.
    TimeMs at = 0;
    TimeMs now() const override { return at; }
    // The offset is looked up for the time asked about, so a simulated summer date gets summer
    // time even when run in winter.
    int utc_offset(int64_t when) const override { return zone_.utc_offset(when); }

   private:
    SystemClock zone_;
};

// The machine's monitors as they are listed, asked nothing: each code's
// maximum is taken as 100 and no value as known.
class DryHost : public Host {
   public:
    explicit DryHost(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {}
    std::vector<Monitor> monitors() override { return monitors_; }
    void submit(const std::string &, uint8_t, uint16_t, const std::string &) override {}
    // Every read succeeds with a maximum of 100, so a level in percent comes out as the same raw
    // value unless a calibration narrows the range.
    std::optional<VcpReading> read(const std::string &, uint8_t) override { return VcpReading{0, 100}; }

   private:
    std::vector<Monitor> monitors_;
};

std::string file_or_default(const std::string &file) {
    if (!file.empty()) return file;
    std::string d = default_rule_file();
    // The callers go on as if a file name was found, so this relies on usage_error not returning.
    // The same holds in read_or_fail, where an empty r.rules would be dereferenced.
    if (d.empty()) usage_error("no rule file given, and neither XDG_CONFIG_HOME nor HOME tells where it is");
    return d;
}

Json problems_json(const std::vector<Problem> &problems) {
    Json out = Json::array();
    for (auto &p : problems) out.push_back({{"line", p.line}, {"column", p.column}, {"message", p.message}});
    return out;
}

RuleSet read_or_fail(const std::string &file) {
    Reading r = read_rules(file);
    if (!r.rules) usage_error(describe(r, file));
    return *r.rules;
}

std::string settings_text(const std::vector<Setting> &settings) {
    std::string out;
    for (auto &s : settings) {
        // A level is a percentage of the monitor's range and gets a "%"; any other value is the
        // raw number, as in "brightness 40%, input 17".
        out += (out.empty() ? "" : ", ") + s.key + " " + std::to_string(s.value) + (s.level ? "%" : "");
    }
    return out;
}

std::string targets_text(const Targets &t) {
    if (t.all) return "all monitors";
    std::string out;
    for (auto &n : t.names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

std::string duration_text(Millis d) {
    auto ms = d.count();
    // A larger unit is used only when it divides the time exactly, so nothing is rounded away:
    // 120000 is "2 min", 90000 is "90 s" and 1500 is "1500 ms".
    if (ms >= 60000 && ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
    if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

}  // namespace

std::string default_rule_file() {
    std::string config = os::xdg::config_home();
    return config.empty() ? std::string() : config + "/vcpbridge/rules.toml";
}

Checked check_command(const std::string &given) {
    std::string file = file_or_default(given);
    Reading r = read_rules(file);
    Checked c;
    c.report.data["file"] = file;
    c.report.data["ok"] = r.rules.has_value();
    c.report.data["problems"] = problems_json(r.problems);
    if (r.more_problems) c.report.data["more_problems"] = r.more_problems;
    c.report.data["notes"] = problems_json(r.notes);
    // A refused file is a result here, not a failure: the caller gets the problems and the status.
    // The report then has no "schedule", "apps", "light_curves" or "panel".
    if (!r.rules) {
        c.status = static_cast<int>(Exit::usage);
        c.report.text = describe(r, file) + "\n" + file + ": refused; nothing in it applies";
        return c;
    }
    const RuleSet &rules = *r.rules;
    SystemClock clock;
    Schedule schedule(rules, clock);
    int64_t now = clock.now() / 1000;
    int64_t today = local_day(clock, now).number;
    std::ostringstream text;
    text << file << ": good: " << rules.schedule.size() << " schedule step(s), " << rules.apps.size()
         << " application rule(s), " << rules.light.curves.size() << " light curve(s)"
         << (rules.panel.present ? ", the panel followed" : "") << ", " << rules.monitors.size() << " monitor(s), "
         << rules.groups.size() << " group(s)";
    Json steps = Json::array();
    for (std::size_t i = 0; i < rules.schedule.size(); ++i) {
        auto &s = rules.schedule[i];
        // Empty when the step does not happen on this day; the text then says "not today" and the
        // JSON has null.
        auto at = schedule.on_day(i, today);
        // Relies on the fixed form of format_local_time: from "2027-06-21 05:00:00", substr(11, 5)
        // takes "05:00".
        text << "\n  schedule '" << s.name << "' at " << s.at.text << " ("
             << (at ? "today " + format_local_time(clock, *at).substr(11, 5) : std::string("not today")) << "): "
             << settings_text(s.settings) << " on " << targets_text(s.monitors)
             << (s.transition.count() ? ", over " + duration_text(s.transition) : "");
        steps.push_back({{"name", s.name}, {"at", s.at.text},
                         {"today", at ? Json(format_local_time(clock, *at)) : Json(nullptr)}});
    }
    for (auto &a : rules.apps) {
        std::string match;
        for (auto &m : a.match) match += (match.empty() ? "" : ", ") + m;
        text << "\n  app '" << a.name << "' while " << match << " is in front: " << settings_text(a.settings) << " on "
             << targets_text(a.monitors);
    }
    for (auto &curve : rules.light.curves) {
        text << "\n  light: " << curve.key << " on " << targets_text(curve.monitors) << " from " << curve.points.size()
             << " points, at most " << rules.light.writes_per_hour << " writes an hour";
    }
    if (rules.panel.present) text << "\n  panel: " << rules.panel.key << " on " << targets_text(rules.panel.monitors);
    for (auto &g : rules.groups) {
        std::string members;
        for (auto &m : g.members) members += (members.empty() ? "" : ", ") + m;
        text << "\n  group " << g.name << ": " << members << " kept in step";
    }
    for (auto &n : r.notes) text << "\n" << file << ":" << n.line << ": note: " << n.message;
    c.report.data["schedule"] = steps;
    c.report.data["apps"] = rules.apps.size();
    c.report.data["light_curves"] = rules.light.curves.size();
    c.report.data["panel"] = rules.panel.present;
    c.report.text = text.str();
    return c;
}

Checked simulate_command(const Simulation &s) {
    std::string file = file_or_default(s.file);
    RuleSet rules = read_or_fail(file);
    FixedClock clock;
    if (s.at.empty()) {
        clock.at = SystemClock().now();
    } else {
        int64_t when = 0;
        if (!parse_local_time(clock, s.at, &when))
            usage_error("--at '" + s.at + "' is no local time: expected \"YYYY-MM-DD HH:MM\" (or with :SS)");
        // The parsed time is in seconds, the clock in milliseconds.
        clock.at = when * 1000;
    }
    // The engine would merely note such a value and go on without it; a mistyped option should end
    // the command. A level above the engine's own limit of 1e6 still passes here and shows up as a
    // note.
    if (s.light && (!std::isfinite(*s.light) || *s.light < 0)) usage_error("--light needs a light level of 0 or more");
    if (s.panel && (!std::isfinite(*s.panel) || *s.panel < 0 || *s.panel > 100))
        usage_error("--panel needs a percentage from 0 to 100");
    DryHost host(monitors_of(host::displays()));
    Engine engine(clock, host);
    std::vector<std::string> notes;
    // Set before the readings go in: say_once marks a note as said even when nobody listens, so a
    // later listener would miss it.
    engine.on_note = [&](const std::string &n) { notes.push_back(n); };
    // The rules come before the light reading, which is compared with their unit. Readings given
    // before start() are only stored, and start() then works them all out in one evaluation.
    engine.load(rules);
    if (s.light) engine.light(*s.light, rules.light.unit);
    if (s.panel) engine.panel(*s.panel);
    engine.start();
    if (s.app) {
        // The one name given stands for all three names of a window, so a rule matches whichever
        // of them it was written for. The engine takes a new window only once it has settled, so
        // the clock is moved on by that time before timer() is called; the reported "now" is later
        // by as much.
        engine.foreground({*s.app, *s.app, *s.app});
        clock.at += rules.limits.settle.count();
        engine.timer();
    }
    Checked c;
    c.report.data = engine.status();
    c.report.data["notes"] = notes;
    c.report.text = describe_status(c.report.data);
    for (auto &n : notes) c.report.text += "\nnote: " + n;
    return c;
}

Checked status_command() {
    auto opening = os::dbus::Bus::open(os::dbus::BusKind::session);
    if (!opening.bus) failed("no session bus to ask the service on: " + opening.problem);
    std::string error;
    auto reply = opening.bus->call("org.vcpbridge.Displays1", "/org/vcpbridge/Displays1",
                                   "org.vcpbridge.Displays1.Manager", "GetRulesStatus", "", {}, &error);
    // The reply must be exactly one string, which holds the status as JSON.
    if (!reply || reply->size() != 1 || !std::holds_alternative<std::string>((*reply)[0]))
        failed("the service did not tell its rules (" + (error.empty() ? std::string("no answer") : error) +
               "); is 'vcpctl serve' running?");
    Checked c;
    try {
        c.report.data = Json::parse(std::get<std::string>((*reply)[0]));
    } catch (const Json::exception &) {
        failed("the service's rules status is no JSON");
    }
    // The service files each kind of rules under its name; the rule file's
    // are "rule_file", and the profile table's beside them.
    if (c.report.data.is_object() && c.report.data.contains("rule_file")) {
        // Copied first, because the next line overwrites the data that the loop still has to read.
        Json all = c.report.data;
        c.report.data = all["rule_file"];
        // Has to come before the loop: adding "also" to a null value would turn it into an object
        // and hide that no rule file runs.
        if (c.report.data.is_null()) failed("the service runs no rule file");
        for (auto &[name, value] : all.items())
            if (name != "rule_file") c.report.data["also"][name] = value;
    }
    c.report.text = describe_status(c.report.data);
    return c;
}

// Works from the JSON alone, so it can word the status of an engine in another process. The parts
// under "also" stay in the data and are not put into the text.
std::string describe_status(const Json &status) {
    std::ostringstream out;
    out << "at " << status.value("now", std::string("?"));
    if (status.contains("front") && status["front"].is_object()) {
        auto &f = status["front"];
        std::string name = f.value("executable", std::string());
        if (name.empty()) name = f.value("app_id", std::string());
        out << ", " << name << " in front";
        // On a const value, [] needs the key to exist. Engine::status writes "rule" with each
        // front, null when no rule matches; the same goes for "name", "codes" and "over" below.
        if (f["rule"].is_string()) out << " (rule " << f["rule"].get<std::string>() << ")";
    }
    if (status.contains("light") && status["light"].is_object())
        out << ", light " << std::lround(status["light"].value("smoothed", 0.0)) << " "
            << status["light"].value("unit", std::string("lux"));
    if (status.contains("panel") && status["panel"].is_number())
        out << ", panel at " << std::lround(status["panel"].get<double>()) << " %";
    if (status.contains("monitors"))
        for (auto &m : status["monitors"]) {
            out << "\n" << m.value("display", std::string("?"));
            if (m["name"].is_string()) out << " (" << m["name"].get<std::string>() << ")";
            if (m["codes"].empty()) out << ": no rule sets anything";
            for (auto &c : m["codes"]) {
                out << "\n  " << c.value("feature", std::string("?")) << " " << c.value("value", 0) << " by "
                    << c.value("layer", std::string("?")) << " '" << c.value("rule", std::string("?")) << "'";
                if (c.contains("until")) out << " until " << c["until"].get<std::string>();
                if (c.contains("waiting_for_budget")) out << ", waiting for the write budget";
                // The candidates that lost, in order of rank, as in "brightness 40 by app 'film'
                // (over schedule 'evening' 60)".
                std::string over;
                for (auto &o : c["over"])
                    over += (over.empty() ? "" : ", ") + o.value("layer", std::string("?")) + " '" +
                            o.value("rule", std::string("?")) + "' " + std::to_string(o.value("value", 0));
                if (!over.empty()) out << " (over " << over << ")";
            }
        }
    if (status.contains("next_event") && status["next_event"].is_string())
        out << "\nnext: " << status["next_event"].get<std::string>();
    return out.str();
}

}  // namespace vcpctl::rules
