/*
 * Turns hotkey text into modifier bits and a virtual-key code, and back. parse_hotkey splits at
 * each "+", reads every part but the last as a modifier, and passes the last to key_code. Both
 * directions share the kKeys table, so a name added there is both read and written. Letters,
 * digits, F keys and numpad digits are worked out from their codes instead, in key_code and again
 * in hotkey_text, so those two must change together.
 */
#include "policy/hotkeys.h"

#include <cctype>
#include <vector>

namespace tray {

namespace {

struct Named {
    const char *name;
    uint32_t key;
};

// Virtual-key codes of the keys with names.
constexpr Named kKeys[] = {
    {"Up", 0x26},       {"Down", 0x28},     {"Left", 0x25},     {"Right", 0x27},     {"PageUp", 0x21},
    {"PageDown", 0x22}, {"Home", 0x24},     {"End", 0x23},      {"Insert", 0x2D},    {"Delete", 0x2E},
    {"Space", 0x20},    {"Plus", 0xBB},     {"Minus", 0xBD},    {"NumPlus", 0x6B},   {"NumMinus", 0x6D},
};

bool same_ignoring_case(const std::string &a, const char *b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both must end together, or "Page" would match "PageUp".
    return i == a.size() && !b[i];
}

std::string trimmed(const std::string &s) {
    // Strips spaces only, not tabs; text of nothing but spaces becomes empty.
    std::size_t start = s.find_first_not_of(' '), end = s.find_last_not_of(' ');
    return start == std::string::npos ? std::string() : s.substr(start, end - start + 1);
}

// The name must not be empty, since its first character is read below; parse_hotkey refuses that
// case beforehand.
std::optional<uint32_t> key_code(const std::string &name) {
    if (name.size() == 1) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        // For these keys the virtual-key code is the ASCII code of the capital or digit: "a" gives
        // 0x41.
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<uint32_t>(c);
        return std::nullopt;
    }
    // Tried before the number forms, so "NumPlus" is found here.
    for (auto &k : kKeys)
        if (same_ignoring_case(name, k.name)) return k.key;
    // Reads the one or two digits after the prefix and checks their range; anything else there
    // gives nothing.
    auto number_after = [&](std::size_t prefix, unsigned low, unsigned high) -> std::optional<unsigned> {
        if (name.size() <= prefix || name.size() > prefix + 2) return std::nullopt;
        unsigned n = 0;
        for (std::size_t i = prefix; i < name.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
            n = n * 10 + static_cast<unsigned>(name[i] - '0');
        }
        // No leading zero, so "F05" is refused while "Num0" passes.
        if (name[prefix] == '0' && name.size() > prefix + 1) return std::nullopt;
        return n >= low && n <= high ? std::optional<unsigned>(n) : std::nullopt;
    };
    // "F5" gives 0x70 + 4 = 0x74.
    if (std::tolower(static_cast<unsigned char>(name[0])) == 'f')
        if (auto n = number_after(1, 1, 24)) return 0x70 + (*n - 1);  // VK_F1
    if (same_ignoring_case(name.substr(0, 3), "num"))
        if (auto n = number_after(3, 0, 9)) return 0x60 + *n;  // VK_NUMPAD0
    return std::nullopt;
}

}  // namespace

std::optional<Hotkey> parse_hotkey(const std::string &text, std::string *error) {
    auto refuse = [&](const std::string &why) -> std::optional<Hotkey> {
        if (error) *error = why;
        return std::nullopt;
    };
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t plus = text.find('+', start);
        // The "+" key itself has to be written "Plus": "Ctrl++" splits into "Ctrl" and two empty
        // parts and is refused.
        parts.push_back(trimmed(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start)));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    Hotkey hotkey;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        uint32_t bit = 0;
        if (same_ignoring_case(parts[i], "Ctrl") || same_ignoring_case(parts[i], "Control")) bit = kControl;
        else if (same_ignoring_case(parts[i], "Alt")) bit = kAlt;
        else if (same_ignoring_case(parts[i], "Shift")) bit = kShift;
        else if (same_ignoring_case(parts[i], "Win")) bit = kWin;
        else return refuse("'" + parts[i] + "' is not a modifier (Ctrl, Alt, Shift, Win)");
        // Compares bits, not words, so "Ctrl+Control+A" is refused too.
        if (hotkey.modifiers & bit) return refuse("'" + parts[i] + "' is given twice");
        hotkey.modifiers |= bit;
    }
    const std::string &last = parts.back();
    if (last.empty()) return refuse("no key after the modifiers");
    auto key = key_code(last);
    if (!key) return refuse("'" + last + "' is not a key that a hotkey can use");
    hotkey.key = *key;
    // Shift is masked out first: "Shift+A" leaves 0 and is refused, as is a bare "A".
    if ((hotkey.modifiers & ~uint32_t{kShift}) == 0)
        return refuse("a hotkey needs Ctrl, Alt or Win, or it would fire while typing");
    return hotkey;
}

std::string hotkey_text(const Hotkey &hotkey) {
    std::string out;
    const std::pair<uint32_t, const char *> modifiers[] = {
        {kControl, "Ctrl"}, {kAlt, "Alt"}, {kShift, "Shift"}, {kWin, "Win"}};
    for (auto &[bit, name] : modifiers)
        if (hotkey.modifiers & bit) out += std::string(name) + "+";
    uint32_t k = hotkey.key;
    if ((k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9')) return out + static_cast<char>(k);
    // The reverse of key_code: 0x74 gives "F5".
    if (k >= 0x70 && k <= 0x87) return out + "F" + std::to_string(k - 0x70 + 1);
    if (k >= 0x60 && k <= 0x69) return out + "Num" + std::to_string(k - 0x60);
    for (auto &named : kKeys)
        if (named.key == k) return out + named.name;
    // A key with no name; parse_hotkey does not accept this text.
    return out + "?";
}

}  // namespace tray
