// Seam operations of the Linux backend: the foreground watcher and process
// queries. The desktop backend brings them; until then no hook can be
// installed and every query fails cleanly.
#include "platform/linux/backend.h"

namespace vcpb::platform::linux_os {

HWINEVENTHOOK SetWinEventHook(DWORD, DWORD, HMODULE, WINEVENTPROC, DWORD, DWORD, DWORD) { return nullptr; }

BOOL UnhookWinEvent(HWINEVENTHOOK) { return 0; }

HWND GetForegroundWindow() { return nullptr; }

DWORD GetWindowThreadProcessId(HWND, DWORD *process_id) {
    if (process_id) *process_id = 0;
    return 0;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD) { return nullptr; }

BOOL QueryFullProcessImageNameW(HANDLE, DWORD, WCHAR *, DWORD *) { return 0; }

WCHAR *PathFindFileNameW(const WCHAR *path) {
    const WCHAR *name = path;
    for (const WCHAR *c = path; c && *c; ++c)
        if (*c == u'/' || *c == u'\\') name = c + 1;
    return const_cast<WCHAR *>(name);
}

BOOL CloseHandle(HANDLE) { return 0; }

}  // namespace vcpb::platform::linux_os
