// The foreground watcher: switches VCP 0xE0 when another application comes
// to the foreground, and the host's application-name callback.
//
// At most one hook is installed at a time: installing again removes the hook
// it replaces, so no hook can outlive the library's knowledge of it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vcpb::profiles {

// Stores the default display mode, then installs the hook (after removing
// one installed before). True when the platform gave a hook.
bool install_watcher(platform::DWORD default_display_mode);
// Forgets the foreground application name and removes the hook. The
// platform's result, or 0 without a platform call when no hook is held.
int32_t remove_watcher();
void set_callback(vcpb_app_name_callback callback);
// Calls the callback with the foreground application name (null when absent)
// and returns its result; 0 when no callback is registered.
int32_t report_foreground_name();

// The handler that the hook runs on every event of its range.
void VCPB_STDCALL foreground_event(platform::HWINEVENTHOOK hook, platform::DWORD event, platform::HWND window,
                                   platform::LONG object_id, platform::LONG child_id, platform::DWORD event_thread,
                                   platform::DWORD event_time);

}  // namespace vcpb::profiles
