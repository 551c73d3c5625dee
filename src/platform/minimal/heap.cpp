// The minimal backend's heap: one malloc block per request, counted.
#include <cstdlib>

#include "platform/minimal/backend.h"

namespace vcpb::platform::minimal {

using vcpb::minimal::g_world;
using vcpb::minimal::kPhysical;

void *AllocateMemory(std::size_t bytes) {
    // Exactly one malloc block per call: the allocation test counts on it.
    void *block = std::malloc(bytes ? bytes : 1);
    if (block) {
        ++g_world.allocations;
        ++g_world.live_blocks;
    }
    return block;
}

void ReleaseMemory(void *block) {
    if (!block) return;
    --g_world.live_blocks;
    std::free(block);
}

}  // namespace vcpb::platform::minimal
