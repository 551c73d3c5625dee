/*
 * Converts between GVariant's text for a list of strings and a vector. parse_string_list moves one
 * index through the text and gives up at the first character that breaks the form.
 * format_string_list quotes and escapes each item so that the parser returns the same items.
 */
#include "readers/gsettings_list.h"

namespace vcpctl::gnome {

std::optional<std::vector<std::string>> parse_string_list(const std::string &text) {
    std::size_t i = 0;
    auto skip_spaces = [&] {
        while (i < text.size() && text[i] == ' ') ++i;
    };
    if (text.rfind("@as", 0) == 0) i = 3;
    skip_spaces();
    if (i >= text.size() || text[i] != '[') return std::nullopt;
    ++i;
    std::vector<std::string> items;
    skip_spaces();
    // The bracket must be the last character, so "[] " or a line break after it yields nothing.
    if (i < text.size() && text[i] == ']') return i + 1 == text.size() ? std::optional(items) : std::nullopt;
    while (i < text.size()) {
        char quote = text[i];
        if (quote != '\'' && quote != '"') return std::nullopt;
        std::string item;
        for (++i; i < text.size() && text[i] != quote; ++i) {
            // The character after a backslash is taken as it stands, so an escaped quote does not
            // end the item.
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            item += text[i];
        }
        if (i >= text.size()) return std::nullopt;  // unterminated
        ++i;
        items.push_back(item);
        skip_spaces();
        if (i < text.size() && text[i] == ']') return i + 1 == text.size() ? std::optional(items) : std::nullopt;
        if (i >= text.size() || text[i] != ',') return std::nullopt;
        ++i;
        skip_spaces();
    }
    return std::nullopt;
}

std::string format_string_list(const std::vector<std::string> &items) {
    std::string out = "[";
    for (auto &item : items) {
        if (out.size() > 1) out += ", ";
        out += '\'';
        for (char c : item) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        out += '\'';
    }
    return out + "]";
}

}  // namespace vcpctl::gnome
