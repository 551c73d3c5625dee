// Text and number helpers: UTF-8 on the command line and in files, UTF-16
// at the library's interface; numbers in decimal or 0x-prefixed hex.
#pragma once

#include <cstddef>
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
// A file's own text as an error about the file quotes it: at most
// kExcerptBytes of it (cut at a character's start, "..." after it), with
// controls escaped. An error must not become a way to read a file one may
// not read (vcpctl run under sudo on a file that is not of its form).
constexpr std::size_t kExcerptBytes = 16;
std::string excerpt(std::string_view text);
// The form in which -d compares device names, and the world loader keeps
// them apart: without a leading "\\.\", letters A to Z folded.
std::string device_key(std::string_view name);

// A paragraph broken at spaces into lines of at most `width` characters
// (UTF-8 sequences count as one); a word longer than that has a line of
// its own. Runs of spaces between words become one.
std::vector<std::string> wrap_words(std::string_view paragraph, std::size_t width);

// Text for people, its lines longer than `width` broken at spaces. A line
// that is a table row ("  name     description") goes on under its last
// column; another under its own start, two further in.
std::string wrap_lines(std::string_view text, std::size_t width);

// How many single-character edits turn one into the other (Levenshtein).
std::size_t edit_distance(std::string_view a, std::string_view b);

// The names nearest to `wanted`, for "did you mean" hints: those fewest
// edits away (at most two), and those that begin with it. At most four, in
// the order given.
std::vector<std::string> nearest_names(std::string_view wanted, const std::vector<std::string> &names);

}  // namespace vcpctl
