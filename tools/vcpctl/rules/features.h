// The features a rule names, and the names of their values: the keys of a
// bundle (brightness = 40, input = "hdmi-1") and what a code is called in
// the rules' reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcpctl::rules {

struct NamedFeature {
    const char *key;    // as a rule writes it: "brightness"
    uint8_t code;
    bool continuous;    // its value is a level (0..100 of the range)
};

const std::vector<NamedFeature> &named_features();
const NamedFeature *find_named_feature(std::string_view key);  // colour_ and color_ alike
// The key of a code in reports: "brightness", else "vcp.0x62".
std::string feature_key(uint8_t code);
// Whether MCCS has the code as continuous (a value from 0 to a maximum).
bool continuous_code(uint8_t code);

// A value's name as the MCCS table has it, compared without regard to case,
// spaces, '-' and '_' ("hdmi-1", "HDMI 1" and "hdmi1" alike; "6500k" for
// "6500 K"); nothing when no value of the code has that name.
std::optional<uint16_t> value_by_name(uint8_t code, std::string_view name);
// The code's named values, for a message.
std::vector<std::string> value_names(uint8_t code);

// The nearest of candidates to word, when near enough to be a typo of it.
std::optional<std::string> nearest(std::string_view word, const std::vector<std::string> &candidates);

}  // namespace vcpctl::rules

namespace vcpctl::rules {

// A glob over a name: * any run, ? any one character, [abc] and [a-z] one
// of a set ([!..] none of it); letters A to Z match either case, as the
// library matches executable names.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vcpctl::rules
