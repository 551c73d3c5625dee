// The application profile table: executable names with display modes.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vcpb::profiles {

// The mode argument that stands for the default display mode.
constexpr platform::DWORD kUseDefaultDisplayMode = 99;

void empty_table();
// Adds name with mode, or updates the counted entry equal to it ignoring the
// case of A to Z. True when the name was already counted. A null name, or one
// longer than an executable name can be, is refused with false.
bool set_app(const platform::WCHAR *name, platform::DWORD mode, int32_t keep_flag);
// True when a counted entry equal to name (case included) was removed.
bool delete_app(const platform::WCHAR *name);

// Equal when of the same length and equal unit by unit once A to Z are mapped
// onto a to z. Nothing else is folded, and no locale is consulted: the host's
// table must match the same names on every machine.
bool names_equal_ignoring_ascii_case(const platform::WCHAR *a, const platform::WCHAR *b);
// Equal when every unit, terminator included, is identical.
bool names_equal_exactly(const platform::WCHAR *a, const platform::WCHAR *b);
// Index of the first counted entry equal to name ignoring the case of A to Z,
// or -1.
int find_entry_ignoring_ascii_case(const platform::WCHAR *name);

}  // namespace vcpb::profiles
