#include "profiles/watcher.h"

#include "features/features.h"
#include "features/vcp_codes.h"
#include "profiles/profile_table.h"
#include "state.h"

namespace vcpb::profiles {

namespace p = platform;

namespace {

constexpr p::DWORD kProcessAccess = p::PROCESS_QUERY_INFORMATION | p::PROCESS_VM_READ;  // 0x410
constexpr p::DWORD kWin32PathForm = 0;

// The same write as the display-mode setter's; it skips the platform while
// no selection is in force. Its result is of no use here.
void write_display_mode(p::DWORD mode) { features::write_vcp(vcp::kDisplayMode, mode); }

// Hands the held hook to the platform once, and forgets it whatever the
// platform says: a handle given back is never handed out again.
p::BOOL unhook_held() {
    LibraryState &s = state();
    p::HWINEVENTHOOK hook = s.hook_handle;
    s.hook_handle = nullptr;
    return hook ? p::in_force().UnhookWinEvent(hook) : 0;
}

}  // namespace

bool install_watcher(p::DWORD default_display_mode) {
    LibraryState &s = state();
    s.default_display_mode = default_display_mode;
    // Only one hook may be known at a time: an earlier one that we forgot
    // would keep calling into the library after the host unloads it.
    if (s.hook_handle) unhook_held();
    s.hook_handle = p::in_force().SetWinEventHook(p::EVENT_SYSTEM_FOREGROUND, p::EVENT_SYSTEM_MINIMIZEEND, nullptr,
                                       &foreground_event, 0, 0,
                                       p::WINEVENT_OUTOFCONTEXT | p::WINEVENT_SKIPOWNPROCESS);
    return s.hook_handle != nullptr;
}

int32_t remove_watcher() {
    state().foreground_application_name_present = false;
    return unhook_held();
}

void set_callback(vcpb_app_name_callback callback) { state().application_name_callback = callback; }

int32_t report_foreground_name() {
    LibraryState &s = state();
    if (!s.application_name_callback) return 0;
    return s.application_name_callback(s.foreground_application_name_present ? s.foreground_application_name
                                                                             : nullptr);
}

void VCPB_STDCALL foreground_event(p::HWINEVENTHOOK, p::DWORD event, p::HWND, p::LONG, p::LONG, p::DWORD,
                                   p::DWORD) {
    if (event != p::EVENT_SYSTEM_FOREGROUND && event != p::EVENT_SYSTEM_MINIMIZEEND) return;

    // The window the event names may no longer be in front; the current
    // foreground window is what the user sees.
    p::HWND window = p::in_force().GetForegroundWindow();
    if (!window) return;

    p::DWORD process_id = 0;
    p::in_force().GetWindowThreadProcessId(window, &process_id);
    // The window went away in between: there is no application to identify,
    // and the event for whatever came to the front instead follows.
    if (process_id == 0) return;

    LibraryState &s = state();
    p::HANDLE process = p::in_force().OpenProcess(kProcessAccess, 0, process_id);
    if (!process) {
        write_display_mode(s.default_display_mode);
        return;
    }

    p::WCHAR path[kExecutableNameLength];
    p::DWORD size = kExecutableNameLength;
    if (!p::in_force().QueryFullProcessImageNameW(process, kWin32PathForm, path, &size)) {
        // Nothing filled the buffer: treat the process as one that could not
        // be opened, keeping the name identified before.
        p::in_force().CloseHandle(process);
        write_display_mode(s.default_display_mode);
        return;
    }
    path[kExecutableNameLength - 1] = 0;  // the copy below stays inside the buffer whatever was written

    const p::WCHAR *file_name = p::in_force().PathFindFileNameW(path);
    int n = 0;
    for (; file_name[n] != 0 && n < kExecutableNameLength - 1; ++n) s.foreground_application_name[n] = file_name[n];
    s.foreground_application_name[n] = 0;
    s.foreground_application_name_present = true;
    p::in_force().CloseHandle(process);

    if (s.entry_count == 0) return;

    s.matched_flag = false;
    int found = find_entry_ignoring_ascii_case(s.foreground_application_name);
    if (found >= 0) {
        write_display_mode(s.application_profile_table[found].display_mode);
        s.matched_flag = true;
        if (s.application_name_callback) s.application_name_callback(s.foreground_application_name);
    }
    // Read after the callback: a callback that emptied the table has cleared
    // it, and the default display mode follows the entry's.
    if (!s.matched_flag) write_display_mode(s.default_display_mode);
}

}  // namespace vcpb::profiles
