#include "platform/backends.h"
#include "platform/win32/backend.h"

namespace vcpb::platform {

#define VCPB_WIN32_ENTRY(op) &win32::op,
const Platform win32_platform = {"win32", VCPB_PLATFORM_OPERATIONS(VCPB_WIN32_ENTRY)};
#undef VCPB_WIN32_ENTRY

// The DLL carries this table only.
const Platform &default_platform() { return win32_platform; }

}  // namespace vcpb::platform
