// Text and number helpers: UTF-8 on the command line and in files, UTF-16
// at the library's interface; numbers in decimal or 0x-prefixed hex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vcpbridge.h"

namespace vcpctl {

using WideString = std::basic_string<vcpb_wchar_t>;

// Invalid UTF-8 becomes U+FFFD, so a bad name simply matches nothing.
WideString to_wide(std::string_view utf8);
std::string to_utf8(const vcpb_wchar_t *text);
std::string to_utf8(const WideString &text);

// An unsigned 32-bit number: decimal, or hex with a 0x prefix. Throws a
// usage error naming `what` otherwise.
uint32_t parse_u32(std::string_view text, std::string_view what);
// A VCP code: as above, 0 to 0xFF. Bare hex such as "E0" is refused with a
// hint rather than guessed, because "10" would then be ambiguous. Other
// numbers get no such hint: "abc" for a monitor number is no hex typo.
uint8_t parse_vcp_code(std::string_view text, std::string_view what);

// "0xE0"
std::string hex_code(unsigned code);
// "VCP 0x60 (Input Select)": the code with the MCCS table's name for it.
std::string vcp_label(uint8_t code);
// Lower case with '_' and ' ' as '-': the form names are compared in.
std::string normalise_name(std::string_view name);
// " (did you mean hdmi-1?)": the names nearest `wanted`, an edit or two
// away (else those holding it), at most four; empty when none is near.
// Both sides in normalise_name's form.
std::string did_you_mean(const std::string &wanted, const std::vector<std::string> &names);
// Letters A to Z folded only, as the library folds executable names.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// The form in which -d compares device names, and the world loader keeps
// them apart: without a leading "\\.\", letters A to Z folded.
std::string device_key(std::string_view name);

}  // namespace vcpctl
