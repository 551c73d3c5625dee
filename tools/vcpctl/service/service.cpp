/*
 * Keeps the list of connected monitors and passes every read, write and restore to the engine of
 * the monitor concerned. refresh() matches a new discovery against the list and starts or drops
 * monitors. Writes from clients and from rules meet in set(), which checks them against the
 * capabilities; once one lands, the engine's event leads to keep() and then to the listeners.
 * bring_back() merges kept values with what the rules want after a wake or replug. Waiting
 * callbacks hold a monitor's id and look it up again, since the monitor may be gone by then.
 */
#include "service/service.h"

#include <unistd.h>

#include <algorithm>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"
#include "commands/selector.h"
#include "platform/linux/door.h"
#include "readers/mccs_table.h"
#include "service/write_check.h"

namespace vcpctl::service {

namespace os = vcpb::platform::linux_os::door;

namespace {

// The named features of the Monitor interface: read at start where the
// capabilities list them, so that their properties hold values.
constexpr uint8_t kNamedFeatures[] = {0x10, 0x12, 0x62, 0x60, 0xE0, 0xD6};

// Writes back after a wake or a replug: told apart from a person's.
constexpr const char *kRestoreContext = "restore";

// After a value was kept, the file is written this much later, so that a
// slider's drag writes it once.
constexpr auto kSaveDelay = std::chrono::seconds(1);

// Searching backwards from position 0 tests the start only: "rule:profiles" matches, "my rule:x"
// does not.
bool is_rule(const std::string &context) { return context.rfind("rule:", 0) == 0; }

Outcome failure(Failure f, std::string message) {
    Outcome o;
    o.failure = f;
    o.message = std::move(message);
    return o;
}

}  // namespace

Service::Service(Loop &loop, std::string values_file)
    : loop_(loop), kept_(std::move(values_file)), save_timer_(loop, [this] { flush(); }) {}

Service::~Service() { shut_down(); }

// Runs twice in a normal session, once from serve() and once from the destructor, so whatever is
// added here must bear repeating.
void Service::shut_down() {
    flush();
    for (auto &m : monitors_)
        if (m->engine) m->engine->release();
}

void Service::add_rules(std::unique_ptr<Rules> rules) {
    rules_.push_back(std::move(rules));
    rules_.back()->started(*this);
}

// The pointer is good only until a refresh() drops the monitor. Code that waits for a result keeps
// the id and calls this again.
Served *Service::find(const std::string &id) {
    for (auto &m : monitors_)
        if (m->info.id == id) return m.get();
    return nullptr;
}

std::vector<host::DisplayInfo> Service::displays() const {
    std::vector<MonitorInfo> infos;
    for (auto &m : monitors_) infos.push_back(m->info);
    return as_displays(infos);
}

// Adds up the engines present now, so the total can fall when a monitor is unplugged.
uint64_t Service::exchanges() const {
    uint64_t n = 0;
    for (auto &m : monitors_)
        if (m->engine) n += m->engine->exchanges();
    return n;
}

// Monitors that match the new discovery keep their Served object, and with it their engine and
// capabilities. The rest are released and announced as removed before any newcomer is started, so
// an id that moved to another connector is removed first and then added again.
void Service::refresh() {
    std::vector<MonitorInfo> fresh = discover();
    std::vector<std::unique_ptr<Served>> kept, gone;
    std::vector<Served *> added;
    for (auto &info : fresh) {
        auto same = std::find_if(monitors_.begin(), monitors_.end(), [&](const std::unique_ptr<Served> &m) {
            // The id alone is not enough, because the engine is tied to a bus and its sleep check
            // to a connector: the same monitor on another port needs a new engine. The null test
            // skips entries that an earlier match has moved out.
            return m && m->info.id == info.id && m->info.connector == info.connector && m->info.bus == info.bus &&
                   m->info.edid == info.edid;
        });
        if (same != monitors_.end()) {
            // Compared before info is overwritten. A selector can change with no change to the
            // monitor itself, when another display comes or goes.
            bool selector_changed = (*same)->info.selector != info.selector;
            (*same)->info = info;
            kept.push_back(std::move(*same));
            if (selector_changed) {
                Served &m = *kept.back();
                tell([&](Listener &l) { l.selector_changed(m); });
            }
            continue;
        }
        auto served = std::make_unique<Served>();
        served->info = info;
        added.push_back(served.get());
        kept.push_back(std::move(served));
    }
    for (auto &m : monitors_)
        if (m) gone.push_back(std::move(m));
    // In place before the removals are told, so that find() no longer returns a monitor that has
    // gone.
    monitors_ = std::move(kept);
    // The buses of those that went are let go of first: the kernel waits
    // for every descriptor on a bus it removes.
    for (auto &m : gone) {
        if (m->engine) m->engine->release();
        tell([&](Listener &l) { l.removed(*m); });
        for (auto &r : rules_) r->monitor_removed(m->info.id);
    }
    gone.clear();
    // started_ is still false on the first refresh, so monitors present at start do not get kept
    // values written back; those that come later do.
    for (Served *m : added) start(*m, started_);
    started_ = true;
}

// The events hold the Served object's address. This works because each Served lives on the heap
// and keeps its address when refresh() moves its unique_ptr between lists. The monitor must have a
// bus, which start() checks.
std::unique_ptr<MonitorEngine> Service::make_engine(Served &m) {
    Served *monitor = &m;
    MonitorEngine::Events events;
    events.landed = [this, monitor](uint8_t code, uint16_t value, const Origin &origin) {
        keep(*monitor, code, value, origin);
        tell([&](Listener &l) { l.landed(*monitor, code, value, origin); });
    };
    events.read_changed = [this, monitor](uint8_t code, uint16_t value) {
        tell([&](Listener &l) { l.read_changed(*monitor, code, value); });
    };
    events.known_changed = [this, monitor](uint8_t code) {
        tell([&](Listener &l) { l.known_changed(*monitor, code); });
    };
    events.online_changed = [this, monitor](bool) { tell([&](Listener &l) { l.online_changed(*monitor); }); };
    events.capabilities_known = [this, monitor] {
        // Parsed and stored before the listeners hear of it, so that they can read the result from
        // the monitor.
        monitor->capabilities = caps::parse(*monitor->engine->capabilities_text());
        tell([&](Listener &l) { l.capabilities_known(*monitor); });
    };
    std::string dpms = std::string(os::sysfs::kDrmClass) + "/" + m.info.connector + "/dpms";
    events.asleep = [dpms] {
        // The kernel's DPMS state of the connector: no exchange on the bus.
        auto state = os::sysfs::read_file(dpms, 64);
        // The file's text starts with "On" for a lit display, and testing only the start allows
        // for a trailing newline. A file that cannot be read counts as not asleep.
        return state && state->rfind("On", 0) != 0;
    };
    return std::make_unique<MonitorEngine>(loop_, *m.info.bus, m.info.edid, std::move(events));
}

// A monitor without a bus is still announced to listeners and rules, but gets no engine. The
// engine is made before the announcement, so that those told can already use it.
void Service::start(Served &m, bool bring_values_back) {
    if (m.info.bus) m.engine = make_engine(m);
    tell([&](Listener &l) { l.added(m); });
    for (auto &r : rules_) r->monitor_added(rule_view(m));
    if (!m.engine || !m.engine->opened()) return;
    std::string id = m.info.id;
    // Its capabilities (remembered ones cost no exchange), then the named
    // features it lists, so that their properties hold values.
    m.engine->capabilities([this, id](const Outcome &, const std::string &) {
        Served *monitor = find(id);
        if (!monitor || !monitor->engine) return;
        for (uint8_t code : kNamedFeatures)
            if (monitor->capabilities && listed(&*monitor->capabilities, code))
                monitor->engine->read(code, [](const Outcome &) {});
    });
    if (bring_values_back) bring_back(m);
}

// Kept values are the base and the rules' values are laid over them: if a person set code 0x10 to
// 40 and a rule wants 70, 70 is restored. Among rules, the one added last wins. Kept values are
// looked up by EDID, so two monitors with identical EDIDs share them.
void Service::bring_back(Served &m) {
    if (!m.engine) return;
    std::map<uint8_t, uint16_t> wanted = kept_.of(m.info.edid);
    // What the rules want now over what the person set: the rule holds
    // until it ends.
    for (auto &r : rules_)
        for (auto &[code, value] : r->wanted(m.info.id)) wanted[code] = value;
    if (!wanted.empty()) m.engine->restore(std::move(wanted), Origin{kRestoreContext, "", ""});
}

void Service::woke() {
    // Rules hear of the wake first, so that what they answer in wanted() during bring_back() can
    // take it into account.
    for (auto &r : rules_) r->woke();
    for (auto &m : monitors_) {
        bring_back(*m);
        tell([&](Listener &l) { l.woke(*m); });
    }
}

void Service::foreground_changed(const std::string &application) {
    foreground_ = application;
    for (auto &r : rules_) r->foreground(application);
}

void Service::clock_changed() {
    for (auto &r : rules_) r->clock_changed();
}

// Only values that came from neither a rule nor a restore count as a person's. Without this test a
// rule's own write would come back to it as person_set(), and a restored rule value would be
// stored as the person's choice.
void Service::keep(Served &m, uint8_t code, uint16_t value, const Origin &origin) {
    if (is_rule(origin.context) || origin.context == kRestoreContext) return;
    for (auto &r : rules_) r->person_set(m.info.id, code, value);
    if (!kept_.keep(m.info.edid, code, value)) return;
    // A timer already running is left alone, so the delay counts from the first unsaved change and
    // a steady stream of changes cannot put the save off.
    if (!save_timer_.armed()) save_timer_.after(kSaveDelay);
}

void Service::flush() {
    // shut_down() also calls this directly, when a save may still be pending on the timer.
    save_timer_.cancel();
    std::string why;
    if (kept_.save(&why)) return;
    // Said once in the life of the service, though each later flush tries again.
    if (!told_save_problem_) say("the values people set cannot be kept: " + why);
    told_save_problem_ = true;
}

// Runs then at once when the capabilities are known or there is no engine, and otherwise when the
// request ends. It runs after a failed request as well, so then must cope with capabilities still
// being absent.
void Service::with_capabilities(Served &m, std::function<void()> then) {
    if (m.capabilities || !m.engine) return then();
    std::string id = m.info.id;
    m.engine->capabilities([then](const Outcome &, const std::string &) { then(); });
}

// done gets the final outcome, whether refused, failed or landed. taken is called as soon as the
// write is handed to the engine, which says nothing about its landing.
void Service::set(Served &m, uint8_t code, uint16_t value, Origin origin, uint32_t flags, Done done,
                  std::function<void(uint16_t)> taken) {
    if (!m.engine) return done(failure(Failure::failed, m.info.connector + " has no DDC bus"));
    std::string id = m.info.id;
    with_capabilities(m, [this, id, code, value, origin, flags, done, taken] {
        Served *monitor = find(id);
        if (!monitor || !monitor->engine) return done(failure(Failure::gone, "the monitor went away"));
        // kForce skips the whole check, not just the part that needs capabilities.
        if (!(flags & kForce)) {
            const caps::Capabilities *c = monitor->capabilities ? &*monitor->capabilities : nullptr;
            if (auto refused = refuse_write(c, monitor->engine->known(code), code, value, monitor->info.connector))
                return done(*refused);
        }
        monitor->engine->write(code, value, origin, done);
        if (taken) taken(value);
    });
}

void Service::step(Served &m, uint8_t code, int32_t delta, Origin origin, uint32_t flags, Done done,
                   std::function<void(uint16_t)> taken) {
    if (!m.engine) return done(failure(Failure::failed, m.info.connector + " has no DDC bus"));
    const mccs::VcpCode *entry = mccs::find(code);
    // A code the table does not know is let through, as is one of unspecified kind; only codes
    // known to be of another kind are refused.
    if (entry && entry->kind != mccs::Kind::continuous && entry->kind != mccs::Kind::unspecified)
        return done(failure(Failure::invalid, "a step needs a continuous feature; " + vcp_label(code) +
                                                  " takes one of a list of values"));
    std::string id = m.info.id;
    with_capabilities(m, [this, id, code, delta, origin, flags, done, taken] {
        Served *monitor = find(id);
        if (!monitor || !monitor->engine) return done(failure(Failure::gone, "the monitor went away"));
        // The target follows from the current value, so it cannot be checked here. The engine
        // calls this with the target it worked out; an Outcome refuses the step and nullopt lets
        // it go on.
        auto check = [this, id, code, flags, taken](uint16_t target, uint16_t) -> std::optional<Outcome> {
            Served *now = find(id);
            if (!(flags & kForce) && now) {
                const caps::Capabilities *c = now->capabilities ? &*now->capabilities : nullptr;
                if (auto refused = refuse_write(c, now->engine->known(code), code, target, now->info.connector))
                    return refused;
            }
            if (taken) taken(target);
            return std::nullopt;
        };
        monitor->engine->step(code, delta, (flags & kPercent) != 0, origin, check, done);
    });
}

void Service::read(Served &m, uint8_t code, Done done) {
    // A code the capabilities do not list is asked all the same, as vcpctl
    // asks it: strings leave codes out, and the monitor's answer says.
    if (!m.engine) return done(failure(Failure::failed, m.info.connector + " has no DDC bus"));
    m.engine->read(code, std::move(done));
}

void Service::capabilities(Served &m, std::function<void(const Outcome &, const std::string &)> done) {
    if (!m.engine) return done(failure(Failure::failed, m.info.connector + " has no DDC bus"), std::string());
    m.engine->capabilities(std::move(done));
}

std::string Service::rules_status() const {
    nlohmann::json out = nlohmann::json::object();
    // Filed by name, so two engines of one name would leave only the later one's status.
    for (auto &r : rules_) out[r->name()] = r->status();
    return out.dump();
}

// ---- What rules see and do ----

RuleMonitor Service::rule_view(const Served &m) const {
    RuleMonitor r;
    r.id = m.info.id;
    r.connector = m.info.connector;
    r.selector = m.info.selector;
    r.edid = m.info.edid;
    r.identity = m.info.identity;
    r.online = m.online();
    // features stays absent, not empty, without a list of codes. Rules tell the two apart: absent
    // means not known yet, empty means nothing is supported.
    if (m.capabilities && m.capabilities->vcp) {
        r.features.emplace();
        for (auto &f : *m.capabilities->vcp) r.features->push_back(f.code);
    }
    return r;
}

std::vector<RuleMonitor> Service::rule_monitors() const {
    std::vector<RuleMonitor> out;
    for (auto &m : monitors_) out.push_back(rule_view(*m));
    return out;
}

std::optional<Known> Service::known(const std::string &monitor_id, uint8_t code) const {
    for (auto &m : monitors_)
        if (m->info.id == monitor_id && m->engine) return m->engine->known(code);
    return std::nullopt;
}

// Sends each value through set() without kForce, so a rule's writes meet the same check as a
// client's. done is called once for the whole batch.
void Service::submit(const std::string &monitor_id, RuleWrite write,
                     std::function<void(bool landed, const std::string &why)> done) {
    Served *m = find(monitor_id);
    if (!m || write.values.empty()) {
        if (done) done(false, m ? "nothing to write" : "no such monitor");
        return;
    }
    struct Batch {
        std::size_t left;
        std::string why;
        RuleWrite write;
        std::function<void(bool, const std::string &)> done;
    };
    // Shared by the callbacks of all the values. left starts at the full count because set() may
    // report a refusal before it returns, and the batch must not look finished while values remain
    // to be sent.
    auto batch = std::make_shared<Batch>(Batch{write.values.size(), "", write, std::move(done)});
    Origin origin{"rule:" + write.rule, "", ""};
    for (auto &[code, value] : write.values) {
        set(*m, code, value, origin, 0, [this, batch, monitor_id](const Outcome &o) {
            // The first reason is the one reported: with three values and the second refused, the
            // third is still sent and done gets false with the second's message.
            if (!o && batch->why.empty()) batch->why = o.message;
            if (--batch->left > 0) return;
            Served *now = find(monitor_id);
            // Listeners are told only when every value landed and the monitor is still there; done
            // is called either way.
            if (batch->why.empty() && now) {
                auto &w = batch->write;
                auto mode = w.values.find(0xE0);
                if (w.application && mode != w.values.end()) {
                    tell([&](Listener &l) { l.display_mode_switched(*now, mode->second, *w.application); });
                } else {
                    tell([&](Listener &l) { l.rule_applied(*now, w.rule, w.values); });
                }
            }
            if (batch->done) batch->done(batch->why.empty(), batch->why);
        });
    }
}

void Service::say(const std::string &line) {
    try {
        // Lines from rules can carry application names, so they go through printable_text() here.
        write_err("vcpctl serve: " + caps::printable_text(line) + "\n");
    } catch (const Error &) {  // no standard error left to tell
    }
}

}  // namespace vcpctl::service
