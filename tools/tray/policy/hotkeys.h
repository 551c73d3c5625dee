// Hotkeys as people write them in the settings ("Ctrl+Alt+PageUp"): one or
// more modifiers and one key, read into what RegisterHotKey takes, and
// written back the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tray {

// The modifier bits of RegisterHotKey (MOD_ALT, MOD_CONTROL, MOD_SHIFT,
// MOD_WIN); the Windows side checks that they agree.
enum Modifier : uint32_t { kAlt = 0x1, kControl = 0x2, kShift = 0x4, kWin = 0x8 };

struct Hotkey {
    uint32_t modifiers = 0;
    uint32_t key = 0;  // a virtual-key code
    bool operator==(const Hotkey &o) const { return modifiers == o.modifiers && key == o.key; }
};

// Reads "Ctrl+Alt+PageUp": modifiers Ctrl (or Control), Alt, Shift, Win,
// then one key: A to Z, 0 to 9, F1 to F24, Up, Down, Left, Right, PageUp,
// PageDown, Home, End, Insert, Delete, Plus, Minus, Space, Num0 to Num9,
// NumPlus, NumMinus; any letter case, spaces around the "+" allowed. At
// least one modifier other than Shift alone, so that typing never fires it.
// Nothing when it is not such a text; why, in error.
std::optional<Hotkey> parse_hotkey(const std::string &text, std::string *error = nullptr);
// The text parse_hotkey reads back to the same hotkey, in the order Ctrl,
// Alt, Shift, Win.
std::string hotkey_text(const Hotkey &hotkey);

}  // namespace tray
