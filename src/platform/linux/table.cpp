/*
 * Fills linux_platform with pointers to the linux_os functions that VCPB_PLATFORM_OPERATIONS
 * lists, in its order.
 */
#include "platform/backends.h"
#include "platform/linux/backend.h"

namespace vcpb::platform {

#define VCPB_LINUX_ENTRY(op) &linux_os::op,
const Platform linux_platform = {"linux", VCPB_PLATFORM_OPERATIONS(VCPB_LINUX_ENTRY)};
#undef VCPB_LINUX_ENTRY

}  // namespace vcpb::platform
