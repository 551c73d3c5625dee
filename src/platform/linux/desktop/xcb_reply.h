// xcb hands out its replies, events and errors as blocks of malloc() that
// the caller frees; Reply<T> owns one and frees it on every way out.
#pragma once

#include <cstdlib>
#include <memory>

namespace vcpb::platform::linux_os {

struct FreeXcbBlock {
    void operator()(void *block) const { std::free(block); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeXcbBlock>;

}  // namespace vcpb::platform::linux_os
