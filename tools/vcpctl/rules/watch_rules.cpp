/*
 * Runs the rule engine on the watch's own loop: file changes, light readings and backlight changes
 * come in through descriptors added to that loop, and what the engine decides goes out over the
 * monitors' channels. The caller drives the rest, passing events in and asking next_wake how long
 * it may sleep. Everything shares one State, and the callbacks hold plain references to it, so the
 * loop's sources are removed before it is destroyed. Rules are loaded before sources are opened,
 * since the loaded rules decide which ones are needed.
 */
#include "rules/watch_rules.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/failure.h"
#include "base/text.h"
#include "platform/linux/door.h"
#include "readers/capabilities_parser.h"
#include "rules/engine.h"
#include "rules/features.h"
#include "rules/monitors.h"
#include "rules/rule_file.h"
#include "rules/sources/light_sensor.h"
#include "rules/sources/panel.h"

namespace vcpctl::rules {

namespace {

namespace os = vcpb::platform::linux_os::door;

// The monitors' own channels: one exchange at a time, the standard's waits
// kept by the channel (and across processes by its hold file).
class ChannelHost : public Host {
   public:
    // Also refreshes what the other methods look up: buses_ gets the bus of each monitor returned
    // here. Until this has run, submit() and read() find no bus and do nothing.
    std::vector<Monitor> monitors() override {
        std::vector<host::DisplayInfo> displays;
        try {
            displays = host::displays();
        } catch (const Error &) {
        }
        auto list = monitors_of(displays);
        std::vector<Monitor> out;
        for (auto &m : list) {
            if (!m.display.bus) continue;  // no DDC/CI channel: nothing to write
            // "card0-eDP-1": the connector after the card's name.
            const std::string &device = m.display.device;
            // The cut is at the first dash because the connector's name has dashes of its own:
            // card0-DP-2 gives DP-2, where a cut at the last would leave 2. A name without a dash
            // is tested whole.
            auto dash = device.find('-');
            m.internal = os::internal_panel_name(dash == std::string::npos ? device : device.substr(dash + 1));
            auto known = features_.find(m.id);
            if (known == features_.end()) {
                std::optional<std::vector<uint8_t>> codes;
                if (auto text = host::capabilities_string(m.display.device, 0)) {
                    auto caps = caps::parse(*text);
                    // A vcp section without codes is kept as an empty list; a missing section
                    // leaves codes unset, and m.features stays as monitors_of made it.
                    if (caps.vcp) {
                        codes.emplace();
                        for (auto &f : *caps.vcp) codes->push_back(f.code);
                    }
                }
                // Not kept when unread: asked again at the next change.
                if (codes) known = features_.emplace(m.id, *codes).first;
            }
            if (known != features_.end()) m.features = known->second;
            buses_[m.id] = *m.display.bus;
            out.push_back(std::move(m));
        }
        channels_.clear();  // buses may have moved
        return out;
    }

    // A read that fails for a reason other than unsupported does not stop the write: the value is
    // then sent unseen, with no maximum to check it by.
    void submit(const std::string &monitor, uint8_t code, uint16_t value, const std::string &) override {
        auto *channel = channel_of(monitor);
        if (!channel) return;
        os::Channel::Value v;
        auto read = channel->get_vcp(code, &v);
        if (read == os::Channel::Outcome::ok && v.current == value) return;
        // A code the monitor says it lacks, or a value past the maximum it
        // reports, is not written (as vcpctl set refuses it).
        if (read == os::Channel::Outcome::unsupported) return;
        // A momentary code or a maximum of 0 gives no bound to test. With a maximum of 100, a
        // value of 120 is counted and dropped, while 100 goes on to the write.
        if (read == os::Channel::Outcome::ok && !v.momentary && v.maximum && value > v.maximum) {
            ++refused;
            return;
        }
        if (channel->set_vcp(code, value)) ++writes;
    }

    std::optional<VcpReading> read(const std::string &monitor, uint8_t code) override {
        auto *channel = channel_of(monitor);
        if (!channel) return std::nullopt;
        os::Channel::Value v;
        if (channel->get_vcp(code, &v) != os::Channel::Outcome::ok) return std::nullopt;
        return VcpReading{v.current, v.maximum};
    }

    // Called before the engine is told of changed displays, so that its next listing asks for the
    // capabilities again instead of using the cached ones.
    void forget() { features_.clear(); }

    unsigned writes = 0, refused = 0;

   private:
    // Opens a channel at its first use and keeps it by bus number. When open() fails the entry is
    // erased, so the next call tries again instead of handing out a closed channel. The pointer
    // belongs to channels_ and does not survive a call to monitors().
    os::Channel *channel_of(const std::string &monitor) {
        auto bus = buses_.find(monitor);
        if (bus == buses_.end()) return nullptr;
        auto it = channels_.find(bus->second);
        if (it == channels_.end()) {
            it = channels_.emplace(bus->second, std::make_unique<os::Channel>(bus->second)).first;
            if (!it->second->open()) {
                channels_.erase(it);
                return nullptr;
            }
        }
        return it->second.get();
    }

    std::map<std::string, std::vector<uint8_t>> features_;
    std::map<std::string, unsigned> buses_;
    std::map<unsigned, std::unique_ptr<os::Channel>> channels_;
};

// The file's folder watched for a new version of it: editors replace files
// by a rename as often as they write them in place.
class FileWatch {
   public:
    explicit FileWatch(const std::string &file) {
        auto slash = file.find_last_of('/');
        // For "/rules.toml" the slash is at 0, and the length of 1 keeps "/" where an empty folder
        // would come out. A bare file name watches the current folder.
        folder_ = slash == std::string::npos ? "." : file.substr(0, slash ? slash : 1);
        name_ = slash == std::string::npos ? file : file.substr(slash + 1);
        // Non-blocking because take() reads until nothing is left; a blocking descriptor would
        // hold up the whole loop there.
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0 && inotify_add_watch(fd_, folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
            // With fd_ back at -1, State::add() passes the watch over: the rules run on, without
            // reloading.
            close(fd_);
            fd_ = -1;
        }
    }
    ~FileWatch() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }
    // Whether the file was among what changed.
    bool take() {
        alignas(inotify_event) char buffer[4096];
        bool ours = false;
        // Emptied to the end, so that the several events of one save lead to one reload.
        while (true) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            // One read may hold several events of different lengths, so p moves by the header plus
            // the length of the name behind it. An event without a name has len 0 and nothing to
            // compare.
            for (char *p = buffer; p < buffer + n;) {
                auto *e = reinterpret_cast<inotify_event *>(p);
                if (e->len && name_ == e->name) ours = true;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return ours;
    }

   private:
    std::string folder_, name_;
    int fd_ = -1;
};

Json values_json(const std::vector<std::pair<uint8_t, uint16_t>> &values) {
    Json out = Json::object();
    for (auto &[code, value] : values) out[feature_key(code)] = value;
    return out;
}

}  // namespace

// The order of the members matters: the engine refers to clock and host, which are declared before
// it and so outlive it, and the light sensor and panel, whose callbacks call the engine, are
// destroyed before it.
struct WatchRules::State {
    SystemClock clock;
    ChannelHost host;
    Engine engine{clock, host};
    std::string file;
    std::function<void(const Report &)> emit;
    std::unique_ptr<LightSensor> light;
    std::unique_ptr<Panel> panel;
    std::unique_ptr<FileWatch> watch;
    std::vector<int> sources;

    void note(const std::string &text) {
        Report r;
        r.data["event"] = "rules-note";
        r.data["note"] = text;
        r.text = "rules: " + text;
        emit(r);
    }

    // A descriptor is remembered only when the loop took it, so the destructor removes just what
    // was added.
    void add(int fd, std::function<void()> ready) {
        if (fd < 0) return;
        if (os::add_source(fd, std::move(ready))) sources.push_back(fd);
    }

    // Called after every load. It opens what the rules need and is not open yet, so a reload
    // leaves running sources alone, and one that failed before gets another try.
    void open_sources() {
        const RuleSet &rules = engine.rules();
        if (!rules.light.curves.empty() && !light) {
            std::string why;
            light = LightSensor::open([this](double value, const std::string &unit) { engine.light(value, unit); }, &why);
            // A sensor can open and still leave a remark in why, which is passed on as a note.
            if (light && !why.empty()) note(why);
            if (light)
                add(light->fd(), [this] {
                    if (!light->process()) {
                        note("the system bus went away: the light sensor is no longer heard");
                        os::remove_source(light->fd());
                    }
                });
            else
                note("the light rules wait for a light sensor: " + why);
        }
        if (rules.panel.present && !panel) {
            std::string why;
            panel = Panel::open(rules.panel.device, [this](double percent) { engine.panel(percent); }, &why);
            if (panel) {
                add(panel->fd(), [this] { panel->ready(clock.now()); });
                // A panel without a descriptor still counts as open: the "timer" event checks it,
                // and next_wake() takes its next check into account.
                if (panel->fd() < 0) note("the panel's changes are not told (" + panel->unheard() + "): it is checked every few seconds");
            } else {
                note("the panel rule has no backlight to follow: " + why);
            }
        }
    }

    // The engine is touched only once the file has been read and accepted, so a half-saved file
    // costs one report. open_sources() comes after load() because it looks at the engine's current
    // rules.
    void reload() {
        Reading r = read_rules(file);
        if (!r.rules) {
            Report report;
            report.data["event"] = "rules-refused";
            report.data["file"] = file;
            report.text = "rules: " + file + " changed and is refused; the rules before stay in force:\n" + describe(r, file);
            emit(report);
            return;
        }
        engine.load(std::move(*r.rules));
        open_sources();
        Report report;
        report.data["event"] = "rules-reloaded";
        report.data["file"] = file;
        report.text = "rules: " + file + " reloaded";
        emit(report);
    }
};

WatchRules::WatchRules(RuleSet rules, const std::string &file, std::function<void(const Report &)> emit)
    : state_(std::make_unique<State>()) {
    State &s = *state_;
    s.file = file;
    s.emit = std::move(emit);
    // Set before load(), so that anything the engine says while loading is not lost; emit is set
    // earlier still because note() calls it.
    s.engine.on_note = [&s](const std::string &text) { s.note(text); };
    s.engine.on_applied = [&s](const Applied &a) {
        Report r;
        r.data["event"] = "rule";
        r.data["rule"] = a.rule;
        r.data["layer"] = layer_name(a.layer);
        r.data["monitor"] = a.monitor;
        r.data["values"] = values_json(a.values);
        std::string values;
        for (auto &[code, value] : a.values) values += (values.empty() ? "" : ", ") + feature_key(code) + " " + std::to_string(value);
        r.text = "rule " + a.rule + " (" + layer_name(a.layer) + "): " + a.monitor + " " + values;
        s.emit(r);
    };
    s.engine.load(std::move(rules));
    s.open_sources();
    s.watch = std::make_unique<FileWatch>(file);
    // The whole folder is watched, so other files in it wake this callback too; take() tells them
    // apart by name.
    s.add(s.watch->fd(), [&s] {
        if (s.watch->take()) s.reload();
    });
}

// The callbacks point into State, so they leave the loop while it still exists; state_ itself is
// destroyed after this body.
WatchRules::~WatchRules() {
    for (int fd : state_->sources) os::remove_source(fd);
}

// The application is set first, so that the engine starts knowing what is in front; timer() then
// runs what is already due without waiting for the loop.
void WatchRules::start(const std::string &application) {
    state_->engine.foreground({application, "", ""});
    state_->engine.start();
    state_->engine.timer();
}

// The end of a minimize is handled as a change of foreground. A kind not named here is ignored.
void WatchRules::event(const std::string &kind, const std::string &application) {
    Engine &e = state_->engine;
    if (kind == "foreground" || kind == "minimize-end") {
        e.foreground({application, "", ""});
    } else if (kind == "displays-changed") {
        state_->host.forget();
        e.monitors_changed();
    } else if (kind == "resumed") {
        e.woke();
    } else if (kind == "timer") {
        // Before the engine's own timers, so that a change the panel reports now is known to them.
        if (state_->panel) state_->panel->timer(state_->clock.now());
        e.timer();
    }
}

std::optional<uint32_t> WatchRules::next_wake() const {
    std::optional<int64_t> at = state_->engine.next_wake();
    if (state_->panel)
        if (auto p = state_->panel->next_check(); p && (!at || *p < *at)) at = p;
    if (!at) return std::nullopt;
    // A time already past gives 0: due at 5000 with the clock at 5200 leaves -200. A distant one
    // is cut to 2^30 ms, about 12 days, which fits the return type; the caller asks again after
    // that.
    int64_t left = *at - state_->clock.now();
    return static_cast<uint32_t>(std::clamp<int64_t>(left, 0, int64_t(1) << 30));
}

// Written and refused are counted by the host, the rest by the engine. Submitted can exceed
// written, since a value the monitor already has is not sent.
Json WatchRules::counters() const {
    auto &c = state_->engine.counters();
    return Json{{"submitted", c.submitted}, {"written", state_->host.writes}, {"refused", state_->host.refused},
                {"deferred", c.deferred},
                {"light_readings", c.readings}, {"light_merged", c.merged}};
}

}  // namespace vcpctl::rules
