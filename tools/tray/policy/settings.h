// The tray's settings: one JSON file, read whole and validated whole before
// any of it is used, and written back in the same form.
//
//   {
//     "hotkeys": {"up": "Ctrl+Alt+PageUp", "down": "Ctrl+Alt+PageDown",
//                 "all_up": "Ctrl+Alt+Shift+PageUp", "all_down": "Ctrl+Alt+Shift+PageDown",
//                 "step": 10},
//     "link": false,
//     "monitors": [{"id": "0123456789abcdef", "link_range": [10, 90]}],
//     "applications": {"default_mode": 0, "profiles": [{"executable": "game.exe", "mode": 3}]}
//   }
//
// Every key may be left out, and then has its default; "" turns a hotkey
// off. "applications" is the profile table file of vcpctl watch, read by
// the same reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/profile_file.h"
#include "policy/hotkeys.h"
#include "policy/levels.h"

namespace tray {

// The file holds a few hundred bytes; this leaves room for the largest
// profile table the library takes.
constexpr std::size_t kLargestSettingsFile = 256 * 1024;
constexpr std::size_t kMostMonitors = 64;

enum class HotkeyAction { up, down, all_up, all_down };
constexpr HotkeyAction kHotkeyActions[] = {HotkeyAction::up, HotkeyAction::down, HotkeyAction::all_up,
                                           HotkeyAction::all_down};
const char *action_key(HotkeyAction action);  // "up", "down", "all_up", "all_down"

struct MonitorSettings {
    std::string id;  // monitor_id() of the monitor
    LinkRange link_range;
};

struct Settings {
    // Ctrl+Alt with the page keys: Ctrl+Alt with the arrows turns the screen
    // on many graphics drivers, and Win with arrows and Ctrl+Win belong to
    // the window manager and virtual desktops.
    std::optional<Hotkey> hotkeys[4] = {Hotkey{kControl | kAlt, 0x21}, Hotkey{kControl | kAlt, 0x22},
                                        Hotkey{kControl | kAlt | kShift, 0x21},
                                        Hotkey{kControl | kAlt | kShift, 0x22}};
    int step = 10;  // percent of the maximum, 1 to 50
    bool link = false;
    std::vector<MonitorSettings> monitors;
    vcpctl::ProfileFile applications;

    std::optional<Hotkey> &hotkey(HotkeyAction a) { return hotkeys[static_cast<int>(a)]; }
    const std::optional<Hotkey> &hotkey(HotkeyAction a) const { return hotkeys[static_cast<int>(a)]; }
    LinkRange link_range(const std::string &monitor) const;
    // The display mode an application gets: its profile's, else the default.
    uint32_t mode_for(const std::string &executable) const;
    uint32_t default_mode() const { return applications.default_mode.value_or(0); }
};

// The settings a text describes, or why not (the message names the file as
// `file`, and the place in it).
struct ParsedSettings {
    std::optional<Settings> settings;
    std::string error;
};
ParsedSettings parse_settings(const std::string &text, const std::string &file);
std::string settings_text(const Settings &settings);

// Who a monitor is, for the settings: the fingerprint of its EDID, else its
// description and place, which is the best a monitor without one offers.
std::string monitor_id(const std::optional<std::string> &edid_fingerprint, const std::string &description,
                       int place);

}  // namespace tray
