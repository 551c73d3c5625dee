// The foreground watcher: switches VCP 0xE0 when another application comes
// to the foreground, and the host's application-name callback.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vcpb::profiles {

bool install_watcher(platform::DWORD default_display_mode);
int32_t remove_watcher();
void set_callback(vcpb_app_name_callback callback);
int32_t report_foreground_name();

}  // namespace vcpb::profiles
