#include "profiles/profile_table.h"

#include <algorithm>
#include <cstring>

#include "state.h"
#include "support.h"

namespace vcpb::profiles {

namespace p = platform;

namespace {

// Two different units are equal after folding A to Z onto a to z only when
// they are one letter in both cases: they differ in exactly the 0x20 bit,
// and setting that bit gives a to z.
bool same_letter_in_other_case(p::WCHAR a, p::WCHAR b) {
    if ((a ^ b) != 0x20) return false;
    p::WCHAR lower = a | 0x20;
    return lower >= 0x61 && lower <= 0x7A;
}

// The name's length when it fits an executable name, else -1.
int fitting_length(const p::WCHAR *name) { return bounded_length(name, kExecutableNameLength); }

}  // namespace

// Runs at every foreground change over up to 255 names, so identical units,
// the common case, cost a single comparison; folding is looked at only where
// the units differ, and most names end there, at their first unit.
bool names_equal_ignoring_ascii_case(const p::WCHAR *a, const p::WCHAR *b) {
    for (;; ++a, ++b) {
        if (*a != *b) {
            if (!same_letter_in_other_case(*a, *b)) return false;
        } else if (*a == 0) {
            return true;
        }
    }
}

bool names_equal_exactly(const p::WCHAR *a, const p::WCHAR *b) {
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (*a == 0) return true;
    }
}

int find_entry_ignoring_ascii_case(const p::WCHAR *name) {
    LibraryState &s = state();
    for (int i = 0; i < s.entry_count; ++i)
        if (names_equal_ignoring_ascii_case(s.application_profile_table[i].executable_name, name)) return i;
    return -1;
}

void empty_table() {
    LibraryState &s = state();
    s.entry_count = 0;
    std::memset(s.application_profile_table, 0, sizeof s.application_profile_table);
    s.pending_mode = 0;
    s.matched_flag = false;
}

bool set_app(const p::WCHAR *name, p::DWORD mode, int32_t keep_flag) {
    // Refused before anything is touched: a name that cannot be stored whole
    // must not end up truncated, or unterminated, in a slot.
    int length = fitting_length(name);
    if (length < 0) return false;

    LibraryState &s = state();
    // Resolved now, once: a later default does not reach entries stored
    // before it.
    s.pending_mode = mode == kUseDefaultDisplayMode ? s.default_display_mode : mode;

    int found = find_entry_ignoring_ascii_case(name);
    if (found >= 0) {
        // The stored name keeps the case in which it was first given.
        if (keep_flag == 0) s.application_profile_table[found].display_mode = s.pending_mode;
        return true;
    }
    // A full table writes the spare last slot and does not count it.
    ProfileEntry &slot = s.application_profile_table[s.entry_count];
    std::copy(name, name + length + 1, slot.executable_name);
    slot.display_mode = s.pending_mode;
    s.entry_count = std::min(s.entry_count + 1, kMaxCountedEntries);
    return false;
}

bool delete_app(const p::WCHAR *name) {
    if (fitting_length(name) < 0) return false;

    LibraryState &s = state();
    for (int i = 0; i < s.entry_count; ++i) {
        if (!names_equal_exactly(s.application_profile_table[i].executable_name, name)) continue;
        --s.entry_count;
        // Close the gap; the slot at the new count keeps a stale copy that is
        // no longer counted.
        for (int j = i; j < s.entry_count; ++j) s.application_profile_table[j] = s.application_profile_table[j + 1];
        return true;
    }
    return false;
}

}  // namespace vcpb::profiles
