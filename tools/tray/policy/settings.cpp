/*
 * Turns the settings' JSON text into a Settings and back. parse_settings() runs read(), which
 * starts from the defaults, overwrites what the text gives and stops at the first problem by an
 * exception, so a caller gets either complete settings or a message. settings_text() writes the
 * form that read() takes, and the two must change together: a key added to one but not to the
 * other is rejected or lost.
 */
#include "policy/settings.h"

#include "base/failure.h"
#include "base/text.h"
#include "files/json_reader.h"

namespace tray {

using vcpctl::JsonNode;

const char *action_key(HotkeyAction action) {
    switch (action) {
        case HotkeyAction::up: return "up";
        case HotkeyAction::down: return "down";
        case HotkeyAction::all_up: return "all_up";
        case HotkeyAction::all_down: return "all_down";
    }
    // Reached only by a value outside the enum; the switch covers each named action.
    return "";
}

LinkRange Settings::link_range(const std::string &monitor) const {
    for (auto &m : monitors)
        if (m.id == monitor) return m.link_range;
    // A monitor without an entry gets the default range, 0 to 100.
    return {};
}

uint32_t Settings::mode_for(const std::string &executable) const {
    return vcpctl::profile_mode(applications, default_mode(), executable);
}

namespace {

Settings read(const nlohmann::json &json, const std::string &file) {
    JsonNode top(json, file, "");
    // An unknown key is an error rather than ignored, so a misspelled name does not quietly leave
    // its default in force.
    top.only_keys({"hotkeys", "link", "monitors", "applications"});
    Settings s;
    if (top.has("hotkeys")) {
        auto keys = top["hotkeys"];
        keys.only_keys({"up", "down", "all_up", "all_down", "step"});
        for (HotkeyAction a : kHotkeyActions) {
            if (!keys.has(action_key(a))) continue;
            auto node = keys[action_key(a)];
            std::string text = node.string(), why;
            // An empty text turns the hotkey off, while a key left out, skipped above, keeps the
            // default that Settings starts with.
            if (text.empty()) {
                s.hotkey(a).reset();
                continue;
            }
            auto hotkey = parse_hotkey(text, &why);
            if (!hotkey) node.fail(why);
            s.hotkey(a) = hotkey;
        }
        if (keys.has("step")) {
            auto step = keys["step"];
            s.step = step.i32();
            if (s.step < 1 || s.step > 50) step.fail("expected a step from 1 to 50 percent");
        }
        // Compares each pair once, after all four are final, so defaults that were left in place
        // count too. Hotkeys that are off are skipped, and several may be off at once.
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                if (s.hotkeys[i] && s.hotkeys[i] == s.hotkeys[j])
                    keys[action_key(kHotkeyActions[j])].fail("the same keys as \"" +
                                                             std::string(action_key(kHotkeyActions[i])) + "\"");
    }
    if (top.has("link")) s.link = top["link"].boolean();
    if (top.has("monitors")) {
        auto list = top["monitors"];
        if (list.size() > kMostMonitors)
            list.fail("holds " + std::to_string(list.size()) + " monitors; at most " + std::to_string(kMostMonitors));
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto entry = list.at(i);
            entry.only_keys({"id", "link_range"});
            MonitorSettings m;
            auto id = entry["id"];
            m.id = id.string();
            if (m.id.empty() || m.id.size() > 300) id.fail("expected a monitor id of 1 to 300 bytes");
            // Ids must be unique because link_range() takes the first match, and a second entry
            // would have no effect.
            for (auto &other : s.monitors)
                if (other.id == m.id) id.fail("the monitor '" + m.id + "' is given twice");
            if (entry.has("link_range")) {
                auto range = entry["link_range"];
                if (range.size() != 2) range.fail("expected [low, high] in percent");
                m.link_range = {range.at(0).u32(), range.at(1).u32()};
                // The upper limit on high also bounds low, which must be smaller: [10, 90] passes,
                // [50, 50] and [90, 101] do not.
                if (m.link_range.low >= m.link_range.high || m.link_range.high > 100)
                    range.fail("expected 0 <= low < high <= 100");
            }
            s.monitors.push_back(std::move(m));
        }
    }
    if (top.has("applications")) {
        auto node = top["applications"];
        s.applications = vcpctl::parse_profiles(node.value(), file + ": applications");
        auto &profiles = s.applications.profiles;
        // Compares each entry with those before it, so the error points at the later of two.
        // "Game.exe" and "game.exe" count as the same.
        for (std::size_t i = 0; i < profiles.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (vcpctl::equal_ignoring_ascii_case(profiles[i].executable, profiles[j].executable))
                    node["profiles"].at(i).fail("'" + profiles[i].executable + "' is listed twice");
    }
    return s;
}

}  // namespace

ParsedSettings parse_settings(const std::string &text, const std::string &file) {
    ParsedSettings out;
    try {
        out.settings = read(JsonNode::parse(text, file), file);
    } catch (const vcpctl::Error &e) {
        // out.settings stays empty here, which is how the caller tells failure from success.
        out.error = e.message();
    }
    return out;
}

std::string settings_text(const Settings &s) {
    nlohmann::ordered_json top;
    nlohmann::ordered_json keys;
    // A hotkey that is off is written as "" and not left out, since read() would give a missing
    // key its default again.
    for (HotkeyAction a : kHotkeyActions) keys[action_key(a)] = s.hotkey(a) ? hotkey_text(*s.hotkey(a)) : "";
    keys["step"] = s.step;
    top["hotkeys"] = keys;
    top["link"] = s.link;
    top["monitors"] = nlohmann::ordered_json::array();
    for (auto &m : s.monitors)
        top["monitors"].push_back({{"id", m.id}, {"link_range", {m.link_range.low, m.link_range.high}}});
    nlohmann::ordered_json applications;
    applications["default_mode"] = s.default_mode();
    applications["profiles"] = nlohmann::ordered_json::array();
    for (auto &p : s.applications.profiles) {
        nlohmann::ordered_json entry;
        entry["executable"] = p.executable;
        // The marker stands for "use the default mode" and is written as a word, so that it is not
        // taken for a mode number.
        if (p.mode == vcpctl::kDefaultModeMarker) entry["mode"] = "default";
        else entry["mode"] = p.mode;
        applications["profiles"].push_back(entry);
    }
    top["applications"] = applications;
    return top.dump(2) + "\n";
}

std::string monitor_id(const std::optional<std::string> &edid_fingerprint, const std::string &description,
                       int place) {
    if (edid_fingerprint) return *edid_fingerprint;
    // place counts from 0 and the text from 1: place 0 gives "... #1". The place tells apart two
    // monitors with the same description.
    return description + " #" + std::to_string(place + 1);
}

}  // namespace tray
