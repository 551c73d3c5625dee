// The simulated backend's heap: blocks the active world counts and checks.
#include "platform/simulated/backend.h"

namespace vcpb::platform::simulated {

void *AllocateMemory(std::size_t bytes) {
    auto &world = w();
    world.record("AllocateMemory", "AllocateMemory(" + std::to_string(bytes) + ")");
    if (world.take_fault("AllocateMemory")) return nullptr;
    // As a C runtime may: a zero-byte request gets nothing, so the library
    // must never depend on what one gives.
    if (bytes == 0) return nullptr;
    return world.allocate(bytes);
}

void ReleaseMemory(void *block) {
    auto &world = w();
    // Blocks are told apart by their sizes, which is what tests can know.
    auto size = world.block_size(block);
    std::string call = "ReleaseMemory(" + (block ? (size ? std::to_string(*size) + " bytes" : "unknown block") : "null") + ")";
    world.record("ReleaseMemory", call);
    world.release(block, call);
}

}  // namespace vcpb::platform::simulated
