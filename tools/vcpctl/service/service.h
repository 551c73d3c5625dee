// The session service's monitors and what is done with them, whatever
// interface a caller speaks (ours, displays_interface.h; the field's peer's,
// compatible_interface.h): the monitors found now, each with its engine
// (engine.h), the writes people ask with vcpctl's checks, the values kept
// for them across sleep and replugs (kept_values.h), and the rules
// (rules.h). Told by the serve command of hot-plugs and wakes; tells the
// interfaces what changed through Listener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "readers/capabilities_parser.h"
#include "service/engine.h"
#include "service/kept_values.h"
#include "service/loop.h"
#include "service/monitors.h"
#include "service/rules.h"

namespace vcpctl::service {

// A monitor while it is connected.
struct Served {
    MonitorInfo info;
    std::unique_ptr<MonitorEngine> engine;  // null when it has no DDC bus
    std::optional<caps::Capabilities> capabilities;  // parsed, once known
    bool online() const { return engine && engine->online(); }
};

// Flags of the write methods (the interface's own numbers).
constexpr uint32_t kForce = 2;
constexpr uint32_t kPercent = 4;

class Listener {
   public:
    virtual ~Listener() = default;
    virtual void added(Served &) {}
    virtual void removed(Served &) {}
    virtual void landed(Served &, uint8_t code, uint16_t value, const Origin &origin) {
        (void)code, (void)value, (void)origin;
    }
    virtual void read_changed(Served &, uint8_t code, uint16_t value) { (void)code, (void)value; }
    virtual void known_changed(Served &, uint8_t code) { (void)code; }
    virtual void online_changed(Served &) {}
    // Its shortest selector changed (another monitor came or went).
    virtual void selector_changed(Served &) {}
    virtual void capabilities_known(Served &) {}
    virtual void display_mode_switched(Served &, uint16_t mode, const std::string &application) {
        (void)mode, (void)application;
    }
    virtual void rule_applied(Served &, const std::string &rule, const std::map<uint8_t, uint16_t> &values) {
        (void)rule, (void)values;
    }
    virtual void woke(Served &) {}
};

class Service : private RuleHost {
   public:
    Service(Loop &loop, std::string values_file);
    ~Service() override;

    void add_listener(Listener *listener) { listeners_.push_back(listener); }
    void add_rules(std::unique_ptr<Rules> rules);

    // Finds the monitors (at start, and after each hot-plug burst): the
    // ones that went are released and told, the new ones told and
    // started; a monitor on its connector with the same EDID and bus stays
    // as it is. A monitor that came back gets its values back.
    void refresh();
    // The system woke: the values back where the monitors lost them.
    void woke();
    // The application in front changed.
    void foreground_changed(const std::string &application);
    // The wall clock jumped.
    void clock_changed();
    // Writes what is still to be written to the kept values' file.
    void flush();
    // Before the interfaces go: the kept values written, every engine's
    // callers answered and its bus closed.
    void shut_down();

    const std::vector<std::unique_ptr<Served>> &monitors() const { return monitors_; }
    Served *find(const std::string &id);
    std::vector<host::DisplayInfo> displays() const;
    std::string rules_status() const;

    // A person's write (or a client's; context "rule:..." is a rule's): the
    // write check unless kForce, then the engine; kept for the monitor unless
    // the context is a rule's. taken(value) runs once the value is queued
    // (for callers that do not wait for it to land).
    void set(Served &monitor, uint8_t code, uint16_t value, Origin origin, uint32_t flags, Done done,
             std::function<void(uint16_t)> taken = nullptr);
    void step(Served &monitor, uint8_t code, int32_t delta, Origin origin, uint32_t flags, Done done,
              std::function<void(uint16_t)> taken = nullptr);
    void read(Served &monitor, uint8_t code, Done done);
    void capabilities(Served &monitor, std::function<void(const Outcome &, const std::string &)> done);

    // How many exchanges the engines made, for the benches.
    uint64_t exchanges() const;

    // The kept values' file could not be read (said once at start).
    const std::string &kept_values_problem() const { return kept_.problem(); }

   private:
    // RuleHost
    Loop &loop() override { return loop_; }
    std::vector<RuleMonitor> rule_monitors() const override;
    std::optional<Known> known(const std::string &monitor_id, uint8_t code) const override;
    std::string foreground() const override { return foreground_; }
    void submit(const std::string &monitor_id, RuleWrite write,
                std::function<void(bool landed, const std::string &why)> done) override;
    void say(const std::string &line) override;

    RuleMonitor rule_view(const Served &monitor) const;
    void start(Served &monitor, bool bring_back);
    void bring_back(Served &monitor);
    // Runs then() once the capabilities are known or could not be read.
    void with_capabilities(Served &monitor, std::function<void()> then);
    std::unique_ptr<MonitorEngine> make_engine(Served &monitor);
    void keep(Served &monitor, uint8_t code, uint16_t value, const Origin &origin);
    template <typename F>
    void tell(F f) {
        for (auto *l : listeners_) f(*l);
    }

    Loop &loop_;
    std::vector<Listener *> listeners_;
    std::vector<std::unique_ptr<Rules>> rules_;
    std::vector<std::unique_ptr<Served>> monitors_;
    bool started_ = false;  // the first refresh is done: monitors found from now on are plugged in
    KeptValues kept_;
    Timer save_timer_;
    std::string foreground_;
    bool told_save_problem_ = false;
};

}  // namespace vcpctl::service
