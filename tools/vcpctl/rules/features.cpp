/*
 * Translates between the words for monitor features and their numeric codes and values, and
 * matches text against wildcard patterns. Feature keys come from a fixed local table, while value
 * names and the continuous kind come from the table behind mccs::find. Keys must match exactly
 * apart from one spelling variant; value names are compared after folding, and nearest uses the
 * same folding to find a close word. The glob matcher stands apart from these lookups and has its
 * own case folding. Nothing here changes shared state after the feature table is built.
 */
#include "rules/features.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "readers/mccs_table.h"

namespace vcpctl::rules {

namespace {

// Case and separators drop out, so "Power-Mode" and "power mode" both become "powermode". The cast
// to unsigned char is needed because tolower is undefined for negative char values.
std::string folded(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '-' && c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

const std::vector<NamedFeature> &named_features() {
    // Built once and never changed, so the pointers find_named_feature returns stay valid while
    // the program runs.
    static const std::vector<NamedFeature> table = {
        {"brightness", 0x10, true},    {"contrast", 0x12, true},      {"color_preset", 0x14, false},
        {"red_gain", 0x16, true},      {"green_gain", 0x18, true},    {"blue_gain", 0x1A, true},
        {"input", 0x60, false},        {"volume", 0x62, true},        {"sharpness", 0x87, true},
        {"saturation", 0x8A, true},    {"power_mode", 0xD6, false},   {"display_mode", 0xE0, false},
    };
    return table;
}

const NamedFeature *find_named_feature(std::string_view key) {
    std::string k(key);
    // Only the prefix is rewritten: "colour_preset" becomes "color_preset", the 7 being the length
    // of "colour_".
    if (k.rfind("colour_", 0) == 0) k = "color_" + k.substr(7);
    for (auto &f : named_features())
        if (k == f.key) return &f;
    return nullptr;
}

std::string feature_key(uint8_t code) {
    for (auto &f : named_features())
        if (f.code == code) return f.key;
    // find_named_feature does not take this form back; it knows the table's keys alone.
    return "vcp." + hex_code(code);
}

bool continuous_code(uint8_t code) {
    const mccs::VcpCode *c = mccs::find(code);
    return c && c->kind == mccs::Kind::continuous;
}

std::optional<uint16_t> value_by_name(uint8_t code, std::string_view name) {
    const mccs::VcpCode *c = mccs::find(code);
    if (!c || !c->values) return std::nullopt;
    std::string wanted = folded(name);
    // A name of separators alone folds to nothing and must not match an entry that does the same.
    if (wanted.empty()) return std::nullopt;
    for (std::size_t i = 0; i < c->value_count; ++i)
        if (folded(c->values[i].name) == wanted) return c->values[i].value;
    return std::nullopt;
}

std::vector<std::string> value_names(uint8_t code) {
    std::vector<std::string> out;
    const mccs::VcpCode *c = mccs::find(code);
    if (!c || !c->values) return out;
    for (std::size_t i = 0; i < c->value_count; ++i) out.push_back(normalise_name(c->values[i].name));
    return out;
}

std::optional<std::string> nearest(std::string_view word, const std::vector<std::string> &candidates) {
    // Names are short: two letters, or a third of a longer word, are a typo.
    if (word.size() > 64) return std::nullopt;
    // One more than the distance allowed, since the test below is strict: 5 letters give 3 and
    // allow 2 edits, 12 give 5 and allow 4. On a tie the earlier candidate stays.
    std::size_t best = std::max<std::size_t>(2, word.size() / 3) + 1;
    std::optional<std::string> found;
    for (auto &c : candidates) {
        std::size_t d = edit_distance(folded(word), folded(c));
        if (d < best) {
            best = d;
            found = c;
        }
    }
    return found;
}

}  // namespace vcpctl::rules

namespace vcpctl::rules {

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The set at p[0] == '['; the index past it, or npos when it is not closed
// (then '[' is an ordinary character).
std::size_t match_set(std::string_view p, std::size_t i, char c, bool *matched) {
    std::size_t j = i + 1;
    bool negate = j < p.size() && (p[j] == '!' || p[j] == '^');
    if (negate) ++j;
    bool any = false;
    bool first = true;
    // A ']' in first place is a member, not the end, so "[]a]" matches ']' or 'a'.
    for (; j < p.size() && (p[j] != ']' || first); first = false) {
        char lo = fold(p[j]);
        // A '-' just before the closing ']' is no range, so "[a-]" matches 'a' or '-'.
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
            char hi = fold(p[j + 2]);
            any |= fold(c) >= lo && fold(c) <= hi;
            j += 3;
        } else {
            any |= fold(c) == lo;
            ++j;
        }
    }
    if (j >= p.size()) return std::string_view::npos;
    *matched = any != negate;
    return j + 1;
}

}  // namespace

bool glob_match(std::string_view p, std::string_view t) {
    // Iterative, with one point to go back to for the last '*': linear in
    // practice, and bounded by |p| * |t| whatever the pattern.
    std::size_t i = 0, j = 0, star = std::string_view::npos, resume = 0;
    while (j < t.size()) {
        if (i < p.size() && p[i] == '*') {
            star = i++;
            resume = j;
            continue;
        }
        if (i < p.size()) {
            if (p[i] == '?') {
                ++i, ++j;
                continue;
            }
            if (p[i] == '[') {
                bool matched = false;
                std::size_t past = match_set(p, i, t[j], &matched);
                if (past != std::string_view::npos) {
                    if (matched) {
                        i = past, ++j;
                        continue;
                    }
                } else if (t[j] == '[') {
                    ++i, ++j;
                    continue;
                }
            } else if (fold(p[i]) == fold(t[j])) {
                ++i, ++j;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        // The last '*' takes one more character and matching resumes after it. With "*ab" on
        // "aab", 'b' fails at index 1, so the star swallows the first 'a' and "ab" then fits.
        i = star + 1;
        j = ++resume;
    }
    while (i < p.size() && p[i] == '*') ++i;
    // Leftover pattern other than '*' means no match; an empty pattern matches only empty text.
    return i == p.size();
}

}  // namespace vcpctl::rules
