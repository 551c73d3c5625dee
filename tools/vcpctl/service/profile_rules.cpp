/*
 * Chooses the display mode for the application in front and sends it to the one monitor the
 * selector names. foreground() pushes a write when the application changes, while wanted() only
 * answers which mode should show, for the service to restore. Both go through target() and
 * switches(), which look at the host's current monitors at each call, so no monitor is remembered
 * between calls. started() has to run first, since it supplies the host that target() uses
 * unchecked.
 */
#include "service/profile_rules.h"

#include <algorithm>

#include "base/failure.h"
#include "base/text.h"
#include "commands/selector.h"
#include "commands/watch.h"
#include "readers/capabilities_parser.h"

namespace vcpctl::service {

namespace {

constexpr uint8_t kDisplayMode = 0xE0;

}  // namespace

ProfileRules::ProfileRules(ProfileFile profiles, uint32_t default_mode, std::string selector)
    : profiles_(std::move(profiles)), default_mode_(default_mode), selector_(std::move(selector)) {}

void ProfileRules::started(RuleHost &host) {
    host_ = &host;
    // Only noted for status(): mode_ stays unset and nothing is written until foreground() is
    // called.
    application_ = host.foreground();
}

std::optional<RuleMonitor> ProfileRules::target() const {
    auto monitors = host_->rule_monitors();
    std::vector<host::DisplayInfo> displays;
    // Built in the same order as monitors, because the display index select_monitors() returns is
    // used on monitors below.
    for (auto &m : monitors) {
        host::DisplayInfo d;
        d.device = m.connector;
        d.physical_monitors = std::vector<host::PhysicalMonitorInfo>{{"", m.identity, m.edid}};
        displays.push_back(std::move(d));
    }
    try {
        auto chosen = select_monitors(displays, parse_selector(selector_), std::nullopt);
        // A selector that fits several monitors counts as no target, just like one that fits none.
        if (chosen.size() != 1) return std::nullopt;
        return monitors[chosen.front().display];
    } catch (const Error &) {
        return std::nullopt;  // not there now
    }
}

bool ProfileRules::switches(const RuleMonitor &monitor) const {
    // An empty table switches nothing, as in the library.
    if (profiles_.profiles.empty()) return false;
    // Capabilities not known yet: the write check decides once they are.
    return !monitor.features || std::count(monitor.features->begin(), monitor.features->end(), kDisplayMode);
}

void ProfileRules::foreground(const std::string &application) {
    if (application.empty() || !host_) return;
    application_ = application;
    // Stored before the monitor is looked up, so status() and wanted() know the mode even when it
    // cannot be sent now.
    mode_ = profile_mode(profiles_, default_mode_, application);
    auto monitor = target();
    if (!monitor || !switches(*monitor)) {
        if (monitor && !told_without_modes_.count(monitor->id)) {
            told_without_modes_.insert(monitor->id);
            host_->say(monitor->connector + ": its capabilities do not list VCP 0xE0: no display mode is sent to it");
        }
        return;
    }
    // Checked before the casts below, which would turn 65536 into mode 0.
    if (*mode_ > 0xFFFF) {
        host_->say("display mode " + std::to_string(*mode_) + " for " + application + " does not fit in 16 bits");
        return;
    }
    if (auto k = host_->known(monitor->id, kDisplayMode); k && k->value == *mode_) return;  // shown already
    RuleWrite write{name(), {{kDisplayMode, static_cast<uint16_t>(*mode_)}}, application};
    // Copied for the callback, as mode_ may belong to another application by the time the result
    // arrives.
    std::string connector = monitor->connector;
    uint32_t mode = *mode_;
    host_->submit(monitor->id, std::move(write), [this, connector, mode](bool landed, const std::string &why) {
        if (landed) {
            last_refusal_.reset();
            return;
        }
        // Said once for each reason, not at every switch.
        if (last_refusal_ != why) host_->say(connector + ": display mode " + std::to_string(mode) + " not written: " + why);
        last_refusal_ = why;
    });
}

std::map<uint8_t, uint16_t> ProfileRules::wanted(const std::string &monitor_id) const {
    if (!host_ || profiles_.profiles.empty()) return {};
    auto monitor = target();
    if (!monitor || monitor->id != monitor_id || !switches(*monitor)) return {};
    std::string application = host_->foreground();
    // With no application in front, the last mode chosen holds; before any choice it is the
    // default mode.
    uint32_t mode = !application.empty() ? profile_mode(profiles_, default_mode_, application) : mode_.value_or(default_mode_);
    if (mode > 0xFFFF) return {};
    return {{kDisplayMode, static_cast<uint16_t>(mode)}};
}

nlohmann::json ProfileRules::status() const {
    nlohmann::json out;
    out["profiles"] = profiles_.profiles.size();
    out["default_mode"] = default_mode_;
    out["selector"] = selector_;
    auto monitor = host_ ? target() : std::nullopt;
    out["monitor"] = monitor ? nlohmann::json(monitor->id) : nlohmann::json(nullptr);
    out["application"] = application_.empty() ? nlohmann::json(nullptr) : nlohmann::json(application_);
    out["display_mode"] = mode_ ? nlohmann::json(*mode_) : nlohmann::json(nullptr);
    if (monitor && !switches(*monitor)) out["why_not"] = "its capabilities do not list VCP 0xE0";
    // Comes last so that a refusal replaces the capabilities reason.
    if (last_refusal_) out["why_not"] = *last_refusal_;
    return out;
}

}  // namespace vcpctl::service
