// The library's named features and support queries, by the names people
// type, each bound to its exports. What they are called in MCCS comes from
// the MCCS table (mccs_table.h), the one table of names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vcpbridge.h"

namespace vcpctl {

using Setter = vcpb_result(VCPB_CDECL *)(vcpb_dword value);
using FixedSetter = vcpb_result(VCPB_CDECL *)(void);
using RangeReader = vcpb_result(VCPB_CDECL *)(vcpb_dword *minimum, vcpb_dword *current, vcpb_dword *maximum);
using Reader = vcpb_result(VCPB_CDECL *)(vcpb_dword *current, vcpb_dword *maximum);

struct Feature {
    const char *name;         // "display-mode"
    int vcp_code;             // -1: the platform's dedicated operation, no VCP code
    uint8_t mccs_code;        // the code whose MCCS name describes it: the VCP code, or the
                              // one the dedicated operation stands for (brightness: 0x10)
    const char *note;         // said after the name, or null
    Setter set;               // null when the feature takes no value
    FixedSetter set_fixed;    // the setter that takes no value (3D invert)
    RangeReader get_range;    // readers that also report a minimum
    Reader get;
    std::vector<const char *> aliases;
};

struct SupportQuery {
    const char *name;  // "display-mode"
    int vcp_code;
    Reader query;
};

const std::vector<Feature> &features();
const std::vector<SupportQuery> &support_queries();

// For people: the MCCS name ("Color Saturation"; "Display Mode (the
// maker's)"), and the note.
std::string describe(const Feature &f);
std::string describe(const SupportQuery &q);

// By name or alias, ignoring case and '-' versus '_'. Throws a usage error
// that suggests the nearest names when nothing matches.
const Feature &find_feature(std::string_view name);
const SupportQuery &find_support_query(std::string_view name);

}  // namespace vcpctl
