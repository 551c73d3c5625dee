#include "profiles/watcher.h"

#include "frame/state.h"

namespace vcpb::profiles {

// Placeholder until the foreground watcher lands.
bool install_watcher(platform::DWORD) { return false; }
int32_t remove_watcher() { return 0; }
void set_callback(vcpb_app_name_callback) {}
int32_t report_foreground_name() { return 0; }

}  // namespace vcpb::profiles
