// The application profile table: executable names with display modes.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vcpb::profiles {

void empty_table();
// True when the name was already counted.
bool set_app(const platform::WCHAR *name, platform::DWORD mode, int32_t keep_flag);
// True when a counted entry equal to name (case included) was removed.
bool delete_app(const platform::WCHAR *name);

}  // namespace vcpb::profiles
