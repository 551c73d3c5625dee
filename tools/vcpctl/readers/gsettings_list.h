// The lists of strings that gsettings prints and takes, in GVariant's text
// form: enabled-extensions is read, added to and written back whole, so the
// user's other extensions must come through unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vcpctl::gnome {

// "['a', 'b']", "[\"a\"]", "@as []"; nothing for anything else (a
// truncated or unquoted list included).
std::optional<std::vector<std::string>> parse_string_list(const std::string &text);
std::string format_string_list(const std::vector<std::string> &items);

}  // namespace vcpctl::gnome
