/*
 * Runs the rule engine on the session service's loop. Service events and the readings of the light
 * sensor and the panel go into the engine, and what it applies comes back through on_applied and
 * leaves as RuleHost::submit. started() has to come first: until it has built the engine, events
 * are dropped and the status is null. Every path that may move the engine's next wake ends in
 * rearm(), since the engine and the panel share one timer. A change of the rule file goes through
 * the same loop and replaces the engine's rules only when the new file reads without problems.
 */
#include "rules/service_rules.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/door.h"
#include "rules/engine.h"
#include "rules/rule_file.h"
#include "rules/sources/light_sensor.h"
#include "rules/sources/panel.h"

namespace vcpctl::rules {

namespace {

namespace os = vcpb::platform::linux_os::door;

// What the engine needs, from the service.
class ServiceHost : public Host {
   public:
    // Set by started() before the engine is built; the methods below use it unchecked.
    service::RuleHost *host = nullptr;

    std::vector<Monitor> monitors() override {
        std::vector<Monitor> out;
        for (auto &r : host->rule_monitors()) {
            Monitor m;
            m.id = r.id;
            m.display.device = r.connector;
            host::PhysicalMonitorInfo pm;
            pm.identity = r.identity;
            pm.edid = r.edid;
            m.display.physical_monitors = std::vector<host::PhysicalMonitorInfo>{pm};
            // The card's part is cut off at the first dash before the name is tested:
            // "card0-eDP-1" becomes "eDP-1". A name without a dash is tested whole.
            auto dash = r.connector.find('-');
            m.internal = os::internal_panel_name(dash == std::string::npos ? r.connector : r.connector.substr(dash + 1));
            m.features = r.features;
            out.push_back(std::move(m));
        }
        return out;
    }
    // The engine's writes go out in bundles per rule once it has worked a
    // change through (Engine::on_applied), as one RuleWrite each.
    void submit(const std::string &, uint8_t, uint16_t, const std::string &) override {}
    // What the service knows; the service reads nothing for a rule that
    // asks (a read would block its loop): a level's maximum is then taken
    // as 100 until a read or a write has told it.
    std::optional<VcpReading> read(const std::string &monitor, uint8_t code) override {
        auto k = host->known(monitor, code);
        if (!k) return std::nullopt;
        return VcpReading{k->value, k->maximum.value_or(0)};
    }
};

class ServiceRules : public service::Rules {
   public:
    ServiceRules(RuleSet rules, std::string file) : file_(std::move(file)), first_(std::move(rules)) {}
    // Descriptors are unwatched while the light sensor and the panel that own them still exist,
    // and the inotify descriptor is closed only after that. Without started() there is nothing to
    // undo.
    ~ServiceRules() override {
        if (!host_) return;
        for (int fd : watched_) host_->loop().unwatch(fd);
        if (inotify_ >= 0) close(inotify_);
    }

    std::string name() const override { return "rule_file"; }

    void started(service::RuleHost &host) override {
        host_ = &host;
        adapter_.host = &host;
        engine_ = std::make_unique<Engine>(clock_, adapter_);
        engine_->on_note = [this](const std::string &text) { host_->say("rules: " + text); };
        engine_->on_applied = [this](const Applied &a) {
            service::RuleWrite w;
            w.rule = a.rule;
            for (auto &[code, value] : a.values) w.values[code] = value;
            std::string why_prefix = "rules: " + a.rule + " on " + a.monitor;
            // The prefix is captured by value, so the answer does not depend on `a` still being
            // there. Only a write that did not land is reported.
            host_->submit(a.monitor, std::move(w), [this, why_prefix](bool landed, const std::string &why) {
                if (!landed) host_->say(why_prefix + ": " + why);
            });
        };
        timer_ = std::make_unique<service::Timer>(host.loop(), [this] {
            // The panel goes first, so that a level it reports is already with the engine when the
            // engine's own timer work runs.
            if (panel_) panel_->timer(clock_.now());
            engine_->timer();
            rearm();
        });
        // The order matters: open_sources() reads the engine's rules, so they are loaded first,
        // and the engine knows the application in front before it starts. first_ is moved from
        // here, so it serves one start.
        engine_->load(std::move(first_));
        open_sources();
        watch_file();
        engine_->foreground({host.foreground(), "", ""});
        engine_->start();
        rearm();
    }

    void foreground(const std::string &application) override { then([&] { engine_->foreground({application, "", ""}); }); }
    void woke() override { then([&] { engine_->woke(); }); }
    void clock_changed() override { then([&] { engine_->woke(); }); }
    void monitor_added(const service::RuleMonitor &) override { then([&] { engine_->monitors_changed(); }); }
    void monitor_removed(const std::string &) override { then([&] { engine_->monitors_changed(); }); }
    void person_set(const std::string &monitor, uint8_t code, uint16_t value) override {
        then([&] { engine_->hand(monitor, code, value); });
    }
    std::map<uint8_t, uint16_t> wanted(const std::string &monitor) const override {
        return engine_ ? engine_->wanted(monitor) : std::map<uint8_t, uint16_t>{};
    }
    nlohmann::json status() const override {
        // The engine's status passes through text, so its JSON type need not be the service's.
        return engine_ ? nlohmann::json::parse(engine_->status().dump()) : nlohmann::json(nullptr);
    }

   private:
    // Runs one event on the engine and sets the timer again, since the event may have moved the
    // next wake. Events before started() are dropped.
    template <typename F>
    void then(F f) {
        if (!engine_) return;
        f();
        rearm();
    }

    // Takes the earlier of the two wakes: at 5000 ms, with the engine due at 10000 and the panel
    // at 5250, the timer is set for 250 ms. A wake already past gives 0, not a negative wait, and
    // no wake at all cancels the timer.
    void rearm() {
        std::optional<int64_t> at = engine_->next_wake();
        if (panel_)
            if (auto p = panel_->next_check(); p && (!at || *p < *at)) at = p;
        if (!at) {
            timer_->cancel();
            return;
        }
        int64_t left = std::max<int64_t>(0, *at - clock_.now());
        timer_->after(std::chrono::milliseconds(left));
    }

    // A negative descriptor is passed over: a panel without udev has none and lives by the timer.
    // Only descriptors the loop accepted are noted for the destructor.
    void watch(int fd, std::function<void()> ready) {
        if (fd < 0) return;
        if (host_->loop().watch(fd, [this, ready] {
                ready();
                rearm();
            }))
            watched_.push_back(fd);
    }

    // Called at the start and after each reload; it opens only what the rules ask for and is not
    // open yet, so a source that failed is tried again at the next reload.
    void open_sources() {
        const RuleSet &rules = engine_->rules();
        if (!rules.light.curves.empty() && !light_) {
            std::string why;
            // The callback can run inside open(), before light_ is set, so it uses the engine
            // alone. A sensor returned together with a reason is one still waiting for its proxy.
            light_ = LightSensor::open([this](double v, const std::string &unit) { engine_->light(v, unit); }, &why);
            if (light_ && !why.empty()) host_->say("rules: " + why);
            if (light_)
                watch(light_->fd(), [this] {
                    // A lost bus is taken off the loop, or its dead descriptor could keep waking
                    // it.
                    if (!light_->process()) host_->loop().unwatch(light_->fd());
                });
            else
                host_->say("rules: the light rules wait for a light sensor: " + why);
        }
        if (rules.panel.present && !panel_) {
            std::string why;
            panel_ = Panel::open(rules.panel.device, [this](double p) { engine_->panel(p); }, &why);
            if (panel_)
                watch(panel_->fd(), [this] { panel_->ready(clock_.now()); });
            else
                host_->say("rules: the panel rule has no backlight to follow: " + why);
        }
    }

    // Watches the folder, not the file: a watch on the file would stay with the old inode when an
    // editor renames a new one into place. "/a/rules" gives the folder "/a", "/rules" gives "/",
    // and a bare "rules" gives ".".
    void watch_file() {
        auto slash = file_.find_last_of('/');
        std::string folder = slash == std::string::npos ? "." : file_.substr(0, slash ? slash : 1);
        name_ = slash == std::string::npos ? file_ : file_.substr(slash + 1);
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0) return;
        if (inotify_add_watch(inotify_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) return;
        watch(inotify_, [this] {
            alignas(inotify_event) char buffer[4096];
            bool ours = false;
            ssize_t n;
            // Reads until the non-blocking descriptor is empty, so several events of one save that
            // are already queued lead to a single reload. Each event is followed by `len` bytes of
            // name, padded with zeros, which is why the step adds both sizes.
            while ((n = read(inotify_, buffer, sizeof buffer)) > 0)
                for (char *p = buffer; p < buffer + n;) {
                    auto *e = reinterpret_cast<inotify_event *>(p);
                    if (e->len && name_ == e->name) ours = true;
                    p += sizeof(inotify_event) + e->len;
                }
            if (!ours) return;
            Reading r = read_rules(file_);
            if (!r.rules) {
                host_->say("rules: " + file_ + " changed and is refused; the rules before stay in force: " +
                           describe(r, file_));
                return;
            }
            engine_->load(std::move(*r.rules));
            open_sources();
            host_->say("rules: " + file_ + " reloaded");
        });
    }

    std::string file_, name_;
    RuleSet first_;
    // Members are destroyed in reverse order: the sources and the timer go before the engine they
    // call, and the engine before the clock and the adapter it was given.
    SystemClock clock_;
    ServiceHost adapter_;
    service::RuleHost *host_ = nullptr;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<service::Timer> timer_;
    std::unique_ptr<LightSensor> light_;
    std::unique_ptr<Panel> panel_;
    std::vector<int> watched_;
    int inotify_ = -1;
};

}  // namespace

// Reads the file at once, so a refusal is known before any service is involved. `why` must not be
// null; it is written only on refusal.
std::unique_ptr<service::Rules> make_service_rules(const std::string &file, std::string *why) {
    Reading r = read_rules(file);
    if (!r.rules) {
        *why = describe(r, file);
        return nullptr;
    }
    return std::make_unique<ServiceRules>(std::move(*r.rules), file);
}

}  // namespace vcpctl::rules
