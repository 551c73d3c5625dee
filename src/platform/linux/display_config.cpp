// Seam operations of the Linux backend for the display configuration: the
// topology of topology.h reported as the Windows database would report it.
//
// One path per active output; one mode per picture (a source mode) and one
// per active output (a target mode), as Windows counts them. The records
// themselves are not filled: their layout is Windows', and nothing reads
// them here. Only QDC_DATABASE_CURRENT is answered, the one query that
// reports a topology.
#include "platform/linux/backend.h"
#include "platform/linux/desktop.h"
#include "platform/linux/topology.h"

namespace vcpb::platform::linux_os {

namespace {

constexpr LONG ERROR_GEN_FAILURE = 31;
constexpr LONG ERROR_NOT_SUPPORTED = 50;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;

struct Counts {
    LONG status = ERROR_SUCCESS;
    TopologySummary summary;
    UINT32 paths = 0, modes = 0;
};

Counts current() {
    Counts out;
    std::string why;
    auto outputs = current_outputs(&why);
    if (!outputs) {
        out.status = ERROR_NOT_SUPPORTED;
        return out;
    }
    out.summary = decide_topology(*outputs);
    out.paths = out.summary.active_outputs;
    out.modes = out.summary.pictures + out.summary.active_outputs;
    return out;
}

DISPLAYCONFIG_TOPOLOGY_ID topology_id(Topology t) {
    switch (t) {
        case Topology::internal: return DISPLAYCONFIG_TOPOLOGY_INTERNAL;
        case Topology::external: return DISPLAYCONFIG_TOPOLOGY_EXTERNAL;
        case Topology::clone: return DISPLAYCONFIG_TOPOLOGY_CLONE;
        case Topology::extend: return DISPLAYCONFIG_TOPOLOGY_EXTEND;
        case Topology::none: break;
    }
    return 0;
}

}  // namespace

LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32 *path_count, UINT32 *mode_count) {
    if (flags != QDC_DATABASE_CURRENT || !path_count || !mode_count) return ERROR_INVALID_PARAMETER;
    Counts now = current();
    if (now.status != ERROR_SUCCESS) return now.status;
    *path_count = now.paths;
    *mode_count = now.modes;
    return ERROR_SUCCESS;
}

LONG QueryDisplayConfig(UINT32 flags, UINT32 *path_count, DISPLAYCONFIG_PATH_INFO *paths, UINT32 *mode_count,
                        DISPLAYCONFIG_MODE_INFO *modes, DISPLAYCONFIG_TOPOLOGY_ID *topology) {
    if (flags != QDC_DATABASE_CURRENT || !path_count || !mode_count || !paths || !modes || !topology)
        return ERROR_INVALID_PARAMETER;
    Counts now = current();
    if (now.status != ERROR_SUCCESS) return now.status;
    if (now.summary.topology == Topology::none) return ERROR_GEN_FAILURE;
    // The configuration grew since the counts were asked for.
    if (*path_count < now.paths || *mode_count < now.modes) return ERROR_INSUFFICIENT_BUFFER;
    *path_count = now.paths;
    *mode_count = now.modes;
    *topology = topology_id(now.summary.topology);
    return ERROR_SUCCESS;
}

}  // namespace vcpb::platform::linux_os
