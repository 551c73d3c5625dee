// The MCCS 2.2 vocabulary of VCP codes, for people: each code's name, its
// type and its access, names for the values of the common list features, and
// the maker's features on 0xE0 to 0xEF. The one table of names that vcpctl
// prints: the capabilities listing, vcp get/set and the feature list all
// take their names from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vcpctl::mccs {

enum class Kind {
    continuous,      // a value from 0 to the maximum the monitor reports
    non_continuous,  // one of a list of values, each with its own meaning
    table,           // a block of bytes, not one value
    unspecified,     // the maker's codes: MCCS leaves them to the maker
};

enum class Access { read_write, read_only, write_only };

struct ValueName {
    uint8_t value;
    const char *name;
};

struct VcpCode {
    uint8_t code;
    const char *name;
    Kind kind;
    Access access;
    const ValueName *values;  // the named values, in order of value; null when none are named
    std::size_t value_count;
    // 0xE0 to 0xEF: manufacturer specific in MCCS, named here by the maker's
    // features; other makers' monitors use these codes for their own ends.
    bool maker;
};

// The entry of a code, or null when MCCS 2.2 defines nothing for it
// (reserved codes, and the manufacturer-specific 0xF0 to 0xFF).
const VcpCode *find(uint8_t code);

// Every entry, in order of code.
const VcpCode *begin();
const VcpCode *end();

// What to call a code: its MCCS name, "manufacturer specific; the maker's
// display mode" for the maker's codes, "manufacturer specific" for 0xF0 to
// 0xFF and "not defined by MCCS 2.2" for the rest.
std::string describe(uint8_t code);

// The name of a value of a list feature, or null when the table names none.
// Only the low byte counts, and only when the value fits in it.
const char *value_name(uint8_t code, uint32_t value);

const char *kind_name(Kind kind);      // "continuous", "non-continuous", "table", "unspecified"
const char *access_name(Access access);  // "read-write", "read-only", "write-only"
const char *kind_abbreviation(Kind kind);      // "C", "NC", "T", "?"
const char *access_abbreviation(Access access);  // "RW", "RO", "WO"

}  // namespace vcpctl::mccs
