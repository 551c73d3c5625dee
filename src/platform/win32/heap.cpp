// The win32 backend's heap.
#include <cstdlib>

#include "platform/win32/backend.h"

namespace vcpb::platform::win32 {

// The C runtime's heap: the host's process shares it, and nothing of ours
// needs to be set up at load.
void *AllocateMemory(std::size_t bytes) { return std::malloc(bytes); }

void ReleaseMemory(void *block) { std::free(block); }

}  // namespace vcpb::platform::win32
