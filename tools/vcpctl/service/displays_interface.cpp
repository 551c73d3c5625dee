/*
 * Puts the service's monitors on D-Bus: a manager object that finds monitors, and an object per
 * monitor for its values, capabilities and identity. start() registers the manager and then passes
 * the monitors already present to added(), the same way a hot-plugged one comes in. A method call
 * is decoded here, its monitor looked up by id, and the work handed to the service or the
 * monitor's engine; where the service answers later, a callback holding the call sends the reply.
 * News runs the other way: the listener methods at the end turn what the service reports into
 * signals and property changes.
 */
#include "service/displays_interface.h"

#include <algorithm>

#include "base/failure.h"
#include "base/text.h"
#include "commands/selector.h"
#include "readers/mccs_table.h"

namespace vcpctl::service {

namespace os = vcpb::platform::linux_os::door;
namespace dbus = os::dbus;

namespace {

constexpr const char *kError = "org.vcpbridge.Displays1.Error.";
// The monitor's id is appended as it stands, so it may hold only what D-Bus allows in a path
// element: letters, digits and underscores.
constexpr const char *kMonitorsPath = "/org/vcpbridge/Displays1/monitors/";

// The named features of the Monitor interface.
struct Named {
    uint8_t code;
    const char *property;
};
// Read in two places: monitor_interface() makes a property of each row, and known_changed()
// announces that property when its code's value changes. A row added here is therefore both
// published and announced.
constexpr Named kNamed[] = {{0x10, "Brightness"}, {0x12, "Contrast"},    {0x62, "Volume"},
                            {0x60, "InputSource"}, {0xE0, "DisplayMode"}, {0xD6, "PowerMode"}};

std::string err(const char *name) { return std::string(kError) + name; }

// For outcomes that test false; an outcome without a failure would still be sent as an error,
// since error_name() maps none to Failed.
void fail(dbus::Call &call, const Outcome &o) { call.fail(error_name(o.failure), o.message); }

void invalid(dbus::Call &call, const std::string &why) { call.fail(err("InvalidArgument"), why); }

std::string flags_hex(uint32_t flags) {
    // The longest text is "0x", eight digits and the terminator, 11 bytes, so 16 hold any 32-bit
    // value.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", flags);
    return text;
}

}  // namespace

// These names are what clients compare against, so they are part of the interface; the message
// beside them is for people. Failure::busy, for instance, becomes
// org.vcpbridge.Displays1.Error.Busy.
std::string error_name(Failure failure) {
    switch (failure) {
        case Failure::none:
        case Failure::failed: return err("Failed");
        case Failure::unsupported: return err("NotSupported");
        case Failure::busy: return err("Busy");
        case Failure::gone: return err("NoSuchMonitor");
        case Failure::not_listed: return err("NotListed");
        case Failure::out_of_range: return err("OutOfRange");
        case Failure::invalid: return err("InvalidArgument");
    }
    // Reached only by a value outside the enumerators above. With no default label in the switch,
    // a compiler can warn when a new enumerator has no case.
    return err("Failed");
}

DisplaysInterface::DisplaysInterface(dbus::Server &server, Service &service) : server_(server), service_(service) {
    service_.add_listener(this);
}

DisplaysInterface::~DisplaysInterface() = default;

// Depends on the id alone, so removed() arrives at the same key that added() stored the object
// under.
std::string DisplaysInterface::path_of(const Served &m) { return kMonitorsPath + m.info.id; }

// Gives false when the object manager or the manager object cannot be registered. A single monitor
// whose object is refused does not stop the start, because added() reports nothing back.
bool DisplaysInterface::start(std::string *why) {
    if (!server_.add_object_manager(kManagerPath, why)) return false;
    manager_ = server_.add_object(kManagerPath, manager_interface(), why);
    if (!manager_) return false;
    for (auto &m : service_.monitors()) added(*m);
    return true;
}

// Each method entry gives its name, input signature, output signature and argument names. The
// signatures are plain text, so a handler's reads and writes have to be kept in step with them by
// hand.
std::shared_ptr<const dbus::Interface> DisplaysInterface::manager_interface() {
    auto i = std::make_shared<dbus::Interface>();
    i->name = kManagerInterface;
    i->methods.push_back({"FindMonitor", "s", "o", {"selector"}, {"monitor"}, [this](dbus::Call call, Reader &args) {
                              std::string text;
                              if (!args.string(&text, kLongestText))
                                  return invalid(call, "a selector of at most " + std::to_string(kLongestText) + " bytes");
                              // One list serves the whole call: the indexes in chosen point into
                              // it, and unique_selector() needs the same list to tell the matches
                              // apart.
                              auto displays = service_.displays();
                              std::vector<Chosen> chosen;
                              try {
                                  chosen = select_monitors(displays, parse_selector(text), std::nullopt);
                              } catch (const Error &e) {
                                  // Finding nothing and a selector that cannot be used both arrive
                                  // as an Error; the exit status tells them apart, and anything
                                  // but not_found counts as a bad argument.
                                  return call.fail(err(e.status() == Exit::not_found ? "NoSuchMonitor" : "InvalidArgument"),
                                                   e.message());
                              }
                              // Several matches are refused rather than the first one taken. The
                              // error lists a selector for each, so the client can ask again
                              // precisely: "'x' names 2 monitors: a, b".
                              if (chosen.size() > 1) {
                                  std::string list;
                                  for (auto &c : chosen)
                                      list += (list.empty() ? "" : ", ") + unique_selector(displays, c.display, 0).text();
                                  return call.fail(err("Ambiguous"), "'" + text + "' names " + std::to_string(chosen.size()) +
                                                                         " monitors: " + list);
                              }
                              // The index came from displays() but is used on monitors(), so both
                              // lists must keep the same order. front() also relies on
                              // select_monitors() throwing when nothing matches instead of
                              // returning an empty list.
                              std::string path = path_of(*service_.monitors()[chosen.front().display]);
                              call.reply([&](Writer &w) { w.path(path); });
                          }});
    i->methods.push_back({"MonitorAt", "s", "o", {"target"}, {"monitor"}, [this](dbus::Call call, Reader &args) {
                              std::string target;
                              if (!args.string(&target, kLongestText) || (target != "focused" && target != "pointer"))
                                  return invalid(call, "the target is \"focused\" or \"pointer\"");
                              auto place = target == "pointer" ? os::Place::pointer : os::Place::focused;
                              // On null, monitor_at() has already answered the call with an error,
                              // so there is nothing left to send.
                              if (Served *m = monitor_at(place, call))
                                  call.reply([&](Writer &w) { w.path(path_of(*m)); });
                          }});
    i->methods.push_back({"GetRulesStatus", "", "s", {}, {"json"}, [this](dbus::Call call, Reader &) {
                              std::string status = service_.rules_status();
                              call.reply([&](Writer &w) { w.string(status); });
                          }});
    i->signals = {{"MonitorAdded", "o", {"monitor"}},
                  {"MonitorRemoved", "o", {"monitor"}},
                  {"DisplayModeSwitched", "oqs", {"monitor", "mode", "application"}},
                  {"RuleApplied", "osa{yq}", {"monitor", "rule", "values"}}};
    // The third field marks a property as constant. Version is; Monitors below is not, and added()
    // and removed() announce its changes.
    i->properties.push_back({"Version", "s", true, [](Writer &w) { w.string(kInterfaceVersion); }});
    i->properties.push_back({"Monitors", "ao", false, [this](Writer &w) {
                                 w.open('a', "o");
                                 for (auto &m : service_.monitors()) w.path(path_of(*m));
                                 w.close();
                             }});
    return i;
}

// The handlers and getters keep the id and not a reference to the monitor, since the interface
// object can be called long after this function returns.
std::shared_ptr<const dbus::Interface> DisplaysInterface::monitor_interface(const std::string &id) {
    auto i = std::make_shared<dbus::Interface>();
    i->name = kMonitorInterface;
    // Each handler finds its monitor again: it may have gone meanwhile.
    auto method = [this, id](const char *name, const char *in, const char *out, std::vector<std::string> in_names,
                             std::vector<std::string> out_names,
                             std::function<void(Served &, dbus::Call &, Reader &)> handle) {
        return dbus::Method{name, in, out, std::move(in_names), std::move(out_names),
                            [this, id, handle](dbus::Call call, Reader &args) {
                                Served *m = service_.find(id);
                                if (!m) return call.fail(err("NoSuchMonitor"), "the monitor went away");
                                // The reference holds for this turn only. Handlers that answer
                                // later capture the call and plain values in their callbacks,
                                // never the monitor, which may be gone by then.
                                handle(*m, call, args);
                            }};
    };
    i->methods.push_back(method(
        "GetVcp", "yu", "qqd", {"code", "flags"}, {"current", "maximum", "age_seconds"},
        [this](Served &m, dbus::Call &call, Reader &args) {
            uint8_t code = 0;
            uint32_t flags = 0;
            args.byte(&code);
            args.u32(&flags);
            // Unknown bits are refused, not ignored, so a client learns that a flag had no effect.
            // The message shows only the offending bits.
            if (flags & ~kCached) return invalid(call, "unknown flags " + flags_hex(flags & ~kCached));
            // With kCached the answer comes from what the engine already knows, and the monitor is
            // not asked.
            if (flags & kCached) {
                auto k = m.engine ? m.engine->known(code) : std::nullopt;
                // Empty in two cases: the monitor has no engine, or no value of this code has been
                // seen yet. Both give NotKnown.
                if (!k)
                    return call.fail(err("NotKnown"), "no value of " + vcp_label(code) + " is known yet; ask without CACHED");
                double age = std::chrono::duration<double>(Clock::now() - k->when).count();
                // A value can be known without its maximum; the reply has no way to leave a field
                // out, so 0 stands for an unknown maximum.
                uint16_t maximum = k->maximum.value_or(0);
                return call.reply([&](Writer &w) {
                    w.u16(k->value);
                    w.u16(maximum);
                    w.real(age);
                });
            }
            // The callback owns its copy of the call, which keeps it answerable after this handler
            // has returned. The value has just been read, hence the age of 0.
            service_.read(m, code, [call](const Outcome &o) mutable {
                if (!o) return fail(call, o);
                call.reply([&](Writer &w) {
                    w.u16(o.value);
                    w.u16(o.maximum);
                    w.real(0);
                });
            });
        }));
    // When it returns false it has already answered the call, so the caller must return without
    // replying.
    auto context_of = [](dbus::Call &call, Reader &args, std::string *context) {
        if (args.string(context, kLongestText)) return true;
        invalid(call, "a context of at most " + std::to_string(kLongestText) + " bytes");
        return false;
    };
    i->methods.push_back(method(
        "SetVcp", "yqsu", "q", {"code", "value", "context", "flags"}, {"landed"},
        [this, context_of](Served &m, dbus::Call &call, Reader &args) {
            uint8_t code = 0;
            uint16_t value = 0;
            uint32_t flags = 0;
            std::string context;
            // The reads follow the order of the signature, "yqsu": code, value, context, flags.
            // Changing one without the other would mix up the arguments.
            args.byte(&code);
            args.u16(&value);
            if (!context_of(call, args, &context)) return;
            args.u32(&flags);
            if (flags & ~(kForce | kQueued)) return invalid(call, "unknown flags " + flags_hex(flags & ~(kForce | kQueued)));
            bool queued = flags & kQueued;
            // Two callbacks share one call. With kQueued, the second replies with the value it is
            // given and the first then finds the call answered; without it, the second does
            // nothing and the client waits for the outcome. This relies on copies of a Call
            // sharing their answered state.
            service_.set(
                m, code, value, Origin{context, call.sender(), ""}, flags,
                [call](const Outcome &o) mutable {
                    // A failure that comes after a queued reply ends here: the client already has
                    // its answer and is not told through this call.
                    if (call.answered()) return;
                    if (!o) return fail(call, o);
                    call.reply([&](Writer &w) { w.u16(o.value); });
                },
                [call, queued](uint16_t v) mutable {
                    if (queued) call.reply([&](Writer &w) { w.u16(v); });
                });
        }));
    i->methods.push_back(method(
        "StepVcp", "yisu", "q", {"code", "delta", "context", "flags"}, {"target"},
        [this, context_of](Served &m, dbus::Call &call, Reader &args) {
            uint8_t code = 0;
            int32_t delta = 0;
            uint32_t flags = 0;
            std::string context;
            args.byte(&code);
            args.i32(&delta);
            if (!context_of(call, args, &context)) return;
            args.u32(&flags);
            // StepVcp takes kPercent besides the two flags of SetVcp. The delta is signed, so one
            // method steps both up and down.
            const uint32_t known_flags = kForce | kPercent | kQueued;
            if (flags & ~known_flags) return invalid(call, "unknown flags " + flags_hex(flags & ~known_flags));
            bool queued = flags & kQueued;
            // Answers in the same two ways as SetVcp: the target at once with kQueued, else the
            // value from the outcome.
            service_.step(
                m, code, delta, Origin{context, call.sender(), ""}, flags,
                [call](const Outcome &o) mutable {
                    if (call.answered()) return;
                    if (!o) return fail(call, o);
                    call.reply([&](Writer &w) { w.u16(o.value); });
                },
                [call, queued](uint16_t target) mutable {
                    if (queued) call.reply([&](Writer &w) { w.u16(target); });
                });
        }));
    i->methods.push_back(method("GetCapabilities", "", "s", {}, {"raw"}, [this](Served &m, dbus::Call &call, Reader &) {
        service_.capabilities(m, [call](const Outcome &o, const std::string &text) mutable {
            if (!o) return fail(call, o);
            call.reply([&](Writer &w) { w.string(text); });
        });
    }));
    i->methods.push_back(method(
        "GetParsedCapabilities", "", "ssa(ysaq)", {}, {"model", "mccs_version", "features"},
        [this](Served &m, dbus::Call &call, Reader &) {
            service_.capabilities(m, [call](const Outcome &o, const std::string &text) mutable {
                if (!o) return fail(call, o);
                caps::Capabilities c = caps::parse(text);
                call.reply([&](Writer &w) {
                    // Model and version may be missing from the capabilities text; D-Bus has no
                    // null, so they go out as empty strings.
                    w.string(c.model.value_or(""));
                    w.string(c.mccs_ver.value_or(""));
                    w.open('a', "(ysaq)");
                    // Without a vcp section the loop is skipped and the array goes out empty,
                    // which is still a valid reply.
                    if (c.vcp)
                        for (auto &f : *c.vcp) {
                            w.open('r', "ysaq");
                            w.byte(f.code);
                            const mccs::VcpCode *entry = mccs::find(f.code);
                            const caps::FeatureName *named = c.name_of(f.code);
                            // The name given in the monitor's own capabilities wins, then the one
                            // in the MCCS table, and an empty string if neither has one.
                            w.string(named && !named->name.empty() ? named->name : entry ? entry->name : "");
                            w.open('a', "q");
                            // A feature that lists no values still needs its array to fill the
                            // struct, so it gets an empty one. The closes below undo the opens in
                            // reverse: values, struct, then the outer array.
                            if (f.values)
                                for (auto &v : *f.values) w.u16(v.value);
                            w.close();
                            w.close();
                        }
                    w.close();
                });
            });
        }));
    i->methods.push_back(method("WatchVcp", "yu", "", {"code", "seconds"}, {},
                                [this](Served &m, dbus::Call &call, Reader &args) {
                                    uint8_t code = 0;
                                    uint32_t seconds = 0;
                                    args.byte(&code);
                                    args.u32(&seconds);
                                    // Zero passes this check on purpose; watch() hands it to the
                                    // engine but sets up no departure handler for it. Other
                                    // periods below the shortest are refused.
                                    if (seconds != 0 && seconds < static_cast<uint32_t>(kShortestPollSeconds))
                                        return invalid(call, "a poll at most every " +
                                                                 std::to_string(kShortestPollSeconds) + " s");
                                    // Checked here because watch() uses the engine without testing
                                    // it.
                                    if (!m.engine)
                                        return call.fail(err("Failed"), m.info.connector + " has no DDC bus");
                                    watch(m, code, seconds, call.sender());
                                    call.reply();
                                }));
    i->signals = {{"VcpChanged", "yqss", {"code", "value", "context", "sender"}}};

    auto property = [this, id](const char *name, const char *signature, bool constant,
                               std::function<void(const Served &, Writer &)> get) {
        return dbus::Property{name, signature, constant, [this, id, get](Writer &w) {
                                  if (Served *m = service_.find(id)) get(*m, w);
                              }};
    };
    // Makes constant string properties. It captures this function's locals by reference, so it
    // must not be kept beyond it; the getter it creates copies what it needs.
    auto text = [&](const char *name, std::function<std::string(const Served &)> of) {
        i->properties.push_back(property(name, "s", true, [of](const Served &m, Writer &w) { w.string(of(m)); }));
    };
    text("DeviceName", [](const Served &m) { return m.info.connector; });
    text("Connector", [](const Served &m) {
        // card0-DP-1: the connector's own name, without the card's.
        auto dash = m.info.connector.find('-');
        // Cuts at the first dash only, since the connector's name has dashes of its own:
        // card0-HDMI-A-1 gives HDMI-A-1. A name without a dash is returned whole.
        return dash == std::string::npos ? m.info.connector : m.info.connector.substr(dash + 1);
    });
    text("Maker", [](const Served &m) { return m.info.identity ? m.info.identity->pnp_id : ""; });
    text("Model", [](const Served &m) { return m.info.identity ? m.info.identity->product_name : ""; });
    text("Serial", [](const Served &m) {
        if (!m.info.identity) return std::string();
        auto &id = *m.info.identity;
        // The serial text comes first, then the numeric serial in decimal, so 12345 reads "12345";
        // with neither, the property is empty.
        return !id.serial.empty() ? id.serial : id.serial_number ? std::to_string(*id.serial_number) : std::string();
    });
    i->properties.push_back(property("ProductCode", "q", true, [](const Served &m, Writer &w) {
        w.u16(m.info.identity ? m.info.identity->product_code : 0);
    }));
    text("EdidHash", [](const Served &m) { return m.info.fingerprint; });
    i->properties.push_back(property("Edid", "ay", true, [](const Served &m, Writer &w) { w.bytes(m.info.edid); }));
    i->properties.push_back(
        property("Selector", "s", false, [](const Served &m, Writer &w) { w.string(m.info.selector); }));
    i->properties.push_back(property("Online", "b", false, [](const Served &m, Writer &w) { w.boolean(m.online()); }));
    // Empty until the capabilities have been read; capabilities_known() then tells clients to look
    // again.
    i->properties.push_back(property("Features", "ay", false, [](const Served &m, Writer &w) {
        std::vector<uint8_t> codes;
        if (m.capabilities && m.capabilities->vcp)
            for (auto &f : *m.capabilities->vcp) codes.push_back(f.code);
        w.bytes(codes);
    }));
    i->properties.push_back(property("Maximums", "a{yq}", false, [](const Served &m, Writer &w) {
        w.open('a', "{yq}");
        if (m.engine)
            for (auto &[code, k] : m.engine->all_known())
                if (k.maximum) {
                    w.open('e', "yq");
                    w.byte(code);
                    w.u16(*k.maximum);
                    w.close();
                }
        w.close();
    }));
    for (const Named &n : kNamed) {
        uint8_t code = n.code;
        i->properties.push_back(property(n.property, "q", false, [code](const Served &m, Writer &w) {
            auto k = m.engine ? m.engine->known(code) : std::nullopt;
            // An unknown value reads as 0, which looks the same as a real 0. A client that must
            // tell them apart can call GetVcp with kCached and get NotKnown.
            w.u16(k ? k->value : 0);
        }));
    }
    return i;
}

// Asked anew at each call, on a connection that output_at makes and closes
// within the call (a round trip or three): the service keeps no desktop
// connection, so a desktop that came or went since it started is seen as
// it is now.
Served *DisplaysInterface::monitor_at(os::Place place, Call &call) {
    const char *what = place == os::Place::focused ? "the window in front" : "the pointer";
    std::string why;
    // On failure why holds the reason, which goes into the error text; the call is answered here,
    // and null tells the caller so.
    auto output = os::output_at(place, &why);
    if (!output) {
        call.fail(err("NotSupported"),
                  std::string("the desktop of the service's environment does not tell which monitor shows ") + what +
                      ": " + why);
        return nullptr;
    }
    // The output among the service's own monitors, matched as vcpctl
    // matches it among the displays it reads (by EDID, else by name).
    os::Snapshot ours;
    for (auto &m : service_.monitors()) {
        os::Display d;
        d.connector.name = m->info.connector;
        d.connector.edid = m->info.edid;
        ours.displays.push_back(std::move(d));
    }
    // The result is a connector name, not a monitor, so the list is searched once more for the
    // monitor bearing it. If either step finds nothing, the call fails with NoSuchMonitor below.
    auto device = os::display_of(ours, *output, &why);
    if (device)
        for (auto &m : service_.monitors())
            if (m->info.connector == *device) return m.get();
    call.fail(err("NoSuchMonitor"),
              std::string("the desktop names none of the service's monitors for ") + what + ": " + why);
    return nullptr;
}

void DisplaysInterface::watch(Served &m, uint8_t code, uint32_t seconds, const std::string &sender) {
    // Drops the handles of clients that left earlier. The departure handler parks them here, and
    // this point is outside that handler.
    gone_pollers_.clear();
    m.engine->watch(code, seconds, sender);
    // One departure handler per client is enough, however many codes and monitors it watches. A
    // period of 0 needs none.
    if (seconds == 0 || pollers_.count(sender)) return;
    auto departure = server_.on_departure(sender, [this, sender] {
        // Goes through all monitors because the handler is registered per client, not per monitor:
        // the one departure must end the client's polling everywhere.
        for (auto &monitor : service_.monitors())
            if (monitor->engine) monitor->engine->forget(sender);
        // Not dropped from inside its own handler: at the next call's turn.
        gone_pollers_.push_back(std::move(pollers_[sender]));
        pollers_.erase(sender);
    });
    if (!departure) {
        m.engine->forget(sender);  // it left before its call was handled
        return;
    }
    // Stored under the sender because the departure handler looks its own handle up there, and
    // because the test above uses the key to avoid a second registration.
    pollers_[sender] = std::move(departure);
}

// ---- What the service tells ----

void DisplaysInterface::added(Served &m) {
    std::string path = path_of(m);
    std::string why;
    auto object = server_.add_object(path, monitor_interface(m.info.id), &why);
    // Without an object nothing is announced or stored, and removed() then finds no entry and
    // stays silent too.
    if (!object) return;
    objects_[path] = std::move(object);
    if (!manager_) return;  // at start: the objects are there before the name is taken
    // Signals come after the object is registered, so a client that reacts by calling the new path
    // finds it there. The news goes out both as the standard InterfacesAdded and as the
    // interface's own MonitorAdded.
    server_.emit_interfaces_added(path, {kMonitorInterface});
    server_.emit_signal(kManagerPath, kManagerInterface, "MonitorAdded", [&](Writer &w) { w.path(path); });
    server_.emit_properties_changed(kManagerPath, kManagerInterface, {"Monitors"});
}

void DisplaysInterface::removed(Served &m) {
    std::string path = path_of(m);
    auto it = objects_.find(path);
    if (it == objects_.end()) return;
    server_.emit_interfaces_removed(path, {kMonitorInterface});
    objects_.erase(it);
    server_.emit_signal(kManagerPath, kManagerInterface, "MonitorRemoved", [&](Writer &w) { w.path(path); });
    server_.emit_properties_changed(kManagerPath, kManagerInterface, {"Monitors"});
}

void DisplaysInterface::landed(Served &m, uint8_t code, uint16_t value, const Origin &origin) {
    server_.emit_signal(path_of(m), kMonitorInterface, "VcpChanged", [&](Writer &w) {
        w.byte(code);
        w.u16(value);
        w.string(origin.context);
        w.string(origin.sender);
    });
}

// Uses the same signal as landed(), but with "read" as the context and no sender, as no client's
// write caused the change.
void DisplaysInterface::read_changed(Served &m, uint8_t code, uint16_t value) {
    server_.emit_signal(path_of(m), kMonitorInterface, "VcpChanged", [&](Writer &w) {
        w.byte(code);
        w.u16(value);
        w.string("read");
        w.string("");
    });
}

void DisplaysInterface::known_changed(Served &m, uint8_t code) {
    // Maximums is named each time, as a new value may bring a new maximum. Code 0x10 announces
    // Maximums and Brightness; a code outside kNamed announces Maximums alone.
    std::vector<std::string> names{"Maximums"};
    for (const Named &n : kNamed)
        if (n.code == code) names.push_back(n.property);
    server_.emit_properties_changed(path_of(m), kMonitorInterface, names);
}

void DisplaysInterface::online_changed(Served &m) {
    server_.emit_properties_changed(path_of(m), kMonitorInterface, {"Online"});
}

void DisplaysInterface::selector_changed(Served &m) {
    server_.emit_properties_changed(path_of(m), kMonitorInterface, {"Selector"});
}

void DisplaysInterface::capabilities_known(Served &m) {
    server_.emit_properties_changed(path_of(m), kMonitorInterface, {"Features"});
}

// Sent from the manager's path with the monitor as an argument, so one subscription covers all
// monitors, including those plugged in later.
void DisplaysInterface::display_mode_switched(Served &m, uint16_t mode, const std::string &application) {
    std::string path = path_of(m);
    server_.emit_signal(kManagerPath, kManagerInterface, "DisplayModeSwitched", [&](Writer &w) {
        w.path(path);
        w.u16(mode);
        w.string(application);
    });
}

void DisplaysInterface::rule_applied(Served &m, const std::string &rule, const std::map<uint8_t, uint16_t> &values) {
    std::string path = path_of(m);
    server_.emit_signal(kManagerPath, kManagerInterface, "RuleApplied", [&](Writer &w) {
        w.path(path);
        w.string(rule);
        w.open('a', "{yq}");
        // A std::map iterates in key order, so the entries go out by ascending code and not in the
        // order they were applied.
        for (auto &[code, value] : values) {
            w.open('e', "yq");
            w.byte(code);
            w.u16(value);
            w.close();
        }
        w.close();
    });
}

}  // namespace vcpctl::service
