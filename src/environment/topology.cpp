#include <cstdint>
#include <cstring>

#include "environment/environment.h"
#include "platform/platform.h"

namespace vcpb::environment {

namespace p = platform;

namespace {

// A zero-filled array of count records from the library's heap, or null
// when it cannot be had (a size that does not fit counts as that).
template <typename Record>
Record *zeroed_array(p::UINT32 count) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, sizeof(Record), &bytes)) return nullptr;
    auto *array = static_cast<Record *>(p::AllocateMemory(bytes));
    if (array) std::memset(array, 0, bytes);
    return array;
}

}  // namespace

bool clone_topology() {
    p::UINT32 path_count = 0;
    p::UINT32 mode_count = 0;
    p::DISPLAYCONFIG_TOPOLOGY_ID topology = p::DISPLAYCONFIG_TOPOLOGY_INTERNAL;

    // A failed size query leaves the counts at 0; the topology query that
    // follows decides.
    p::GetDisplayConfigBufferSizes(p::QDC_DATABASE_CURRENT, &path_count, &mode_count);

    // Without both arrays there is no query to make: the platform never sees
    // an array that could not be had.
    auto *paths = zeroed_array<p::DISPLAYCONFIG_PATH_INFO>(path_count);
    if (!paths) return false;
    auto *modes = zeroed_array<p::DISPLAYCONFIG_MODE_INFO>(mode_count);
    if (!modes) {
        p::ReleaseMemory(paths);
        return false;
    }

    p::LONG status = p::QueryDisplayConfig(p::QDC_DATABASE_CURRENT, &path_count, paths, &mode_count, modes, &topology);
    p::ReleaseMemory(paths);
    p::ReleaseMemory(modes);
    // A failed query may still have written a topology: only success counts.
    return status == p::ERROR_SUCCESS && topology == p::DISPLAYCONFIG_TOPOLOGY_CLONE;
}

}  // namespace vcpb::environment
