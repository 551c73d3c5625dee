// Seam operations of the Linux backend: the heap, the C heap.
#include <cstdlib>

#include "platform/linux/backend.h"

namespace vcpb::platform::linux_os {

// A zero-byte request still gets a block, so that it is not taken for a
// failed one.
void *AllocateMemory(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void ReleaseMemory(void *block) { std::free(block); }

}  // namespace vcpb::platform::linux_os
