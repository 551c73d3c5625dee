#include "platform/backends.h"
#include "platform/minimal/backend.h"

namespace vcpb::platform {

#define VCPB_MINIMAL_ENTRY(op) &minimal::op,
const Platform minimal_platform = {"minimal", VCPB_PLATFORM_OPERATIONS(VCPB_MINIMAL_ENTRY)};
#undef VCPB_MINIMAL_ENTRY

// The measuring builds carry this table only.
const Platform &default_platform() { return minimal_platform; }

}  // namespace vcpb::platform
