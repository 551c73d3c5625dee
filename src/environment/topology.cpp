#include <cstdint>
#include <cstring>

#include "environment/environment.h"
#include "platform/platform.h"
#include "support.h"

namespace vcpb::environment {

namespace p = platform;

bool clone_topology() {
    p::UINT32 path_count = 0;
    p::UINT32 mode_count = 0;
    p::DISPLAYCONFIG_TOPOLOGY_ID topology = p::DISPLAYCONFIG_TOPOLOGY_INTERNAL;

    // A failed size query leaves the counts at 0; the topology query that
    // follows decides.
    p::in_force().GetDisplayConfigBufferSizes(p::QDC_DATABASE_CURRENT, &path_count, &mode_count);

    // Without both arrays there is no query to make: the platform never sees
    // an array that could not be had.
    auto *paths = zeroed_array<p::DISPLAYCONFIG_PATH_INFO>(path_count);
    if (!paths) return false;
    auto *modes = zeroed_array<p::DISPLAYCONFIG_MODE_INFO>(mode_count);
    if (!modes) {
        p::in_force().ReleaseMemory(paths);
        return false;
    }

    p::LONG status = p::in_force().QueryDisplayConfig(p::QDC_DATABASE_CURRENT, &path_count, paths, &mode_count, modes, &topology);
    p::in_force().ReleaseMemory(paths);
    p::in_force().ReleaseMemory(modes);
    // A failed query may still have written a topology: only success counts.
    return status == p::ERROR_SUCCESS && topology == p::DISPLAYCONFIG_TOPOLOGY_CLONE;
}

}  // namespace vcpb::environment
