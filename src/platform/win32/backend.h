// What the win32 backend's section files share: their declarations and the
// Windows API as they see it.
#pragma once

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace vcpb::platform::win32 {

VCPB_PLATFORM_OPERATIONS(VCPB_DECLARE_OPERATION)

}  // namespace vcpb::platform::win32
