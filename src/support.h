// Small helpers that more than one subsystem needs, kept in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace vcpb {

// A platform result as a 32-bit 0/1 result: the platform promises only
// zero or nonzero, the host is promised exactly 0 or 1.
inline int32_t zero_one(platform::BOOL result) { return result != 0 ? 1 : 0; }

// The length of a null-terminated name when its terminator lies within the
// first `limit` units, else -1 (also for a null name). Reads no unit past
// the terminator and none past the limit, so a name the host got wrong is
// refused rather than read beyond.
inline int bounded_length(const platform::WCHAR *name, int limit) {
    if (!name) return -1;
    for (int i = 0; i < limit; ++i)
        if (name[i] == 0) return i;
    return -1;
}

// A zero-filled array of count records from the platform's heap, or null
// when it cannot be had; a size that does not fit the address space counts
// as that. An empty array is a one-byte block, so that zero counts never
// depend on what a zero-byte request gives (some heaps give null).
template <typename Record>
Record *zeroed_array(std::size_t count) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, sizeof(Record), &bytes)) return nullptr;
    if (bytes == 0) bytes = 1;
    void *block = platform::in_force().AllocateMemory(bytes);
    if (block) std::memset(block, 0, bytes);
    return static_cast<Record *>(block);
}

}  // namespace vcpb
