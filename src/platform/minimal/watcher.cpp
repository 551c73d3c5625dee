// The minimal backend's desktop: one foreground window of one process,
// and at most one hook.
#include <cstring>

#include "platform/minimal/backend.h"

namespace vcpb::platform::minimal {

using vcpb::minimal::g_world;
using vcpb::minimal::kPhysical;

// A new hook replaces the previous handler. The counter is not lowered by UnhookWinEvent, so
// successive handles differ: 0x60001, then 0x60002.
HWINEVENTHOOK SetWinEventHook(DWORD, DWORD, HMODULE, WINEVENTPROC handler, DWORD, DWORD, DWORD) {
    g_world.handler = handler;
    return reinterpret_cast<HWINEVENTHOOK>(vcpb::minimal::kHookBase + ++g_world.hooks_installed);
}

BOOL UnhookWinEvent(HWINEVENTHOOK hook) {
    // With no handler installed there is nothing to remove, so unhooking a second time fails.
    if (!hook || !g_world.handler) return 0;
    g_world.handler = nullptr;
    return 1;
}

HWND GetForegroundWindow() { return g_world.foreground_window ? vcpb::minimal::kWindow : nullptr; }

DWORD GetWindowThreadProcessId(HWND window, DWORD *process_id) {
    if (window != vcpb::minimal::kWindow) return 0;
    if (process_id) *process_id = vcpb::minimal::kProcessId;
    return 7;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD process_id) {
    if (!g_world.process_opens || process_id != vcpb::minimal::kProcessId) return nullptr;
    // Each success hands out the same handle value, so only this count tells how many CloseHandle
    // calls are still due.
    ++g_world.open_process_handles;
    return vcpb::minimal::kProcess;
}

BOOL QueryFullProcessImageNameW(HANDLE process, DWORD, WCHAR *buffer, DWORD *size) {
    if (process != vcpb::minimal::kProcess) return 0;
    DWORD n = 0;
    while (g_world.image_path[n] != 0) ++n;
    // The size passed in includes the terminator, the one passed back does not: a path of 23
    // characters needs 24 and returns 23.
    if (n + 1 > *size) return 0;
    std::memcpy(buffer, g_world.image_path, sizeof(WCHAR) * (n + 1));
    *size = n;
    return 1;
}

WCHAR *PathFindFileNameW(const WCHAR *path) {
    const WCHAR *last = path;
    // A separator at the very end starts no new name, so "C:\a\" yields "a\" and not an empty
    // string.
    for (const WCHAR *c = path; *c; ++c)
        if ((*c == u'\\' || *c == u'/' || *c == u':') && c[1] != 0) last = c + 1;
    return const_cast<WCHAR *>(last);
}

BOOL CloseHandle(HANDLE handle) {
    if (handle != vcpb::minimal::kProcess || g_world.open_process_handles == 0) return 0;
    --g_world.open_process_handles;
    return 1;
}

}  // namespace vcpb::platform::minimal
