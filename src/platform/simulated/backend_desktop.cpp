// Seam operations of the simulated backend: the desktop (WinEvent hooks,
// foreground window, processes).
#include "platform/platform.h"
#include "platform/simulated/world.h"

namespace vcpb::platform {

namespace {
sim::World &w() { return sim::World::active(); }
}  // namespace

// The desktop is empty until the foreground watcher fills it in: every
// operation is logged and fails.
HWINEVENTHOOK SetWinEventHook(DWORD, DWORD, HMODULE, WINEVENTPROC, DWORD, DWORD, DWORD) {
    w().record("SetWinEventHook", "SetWinEventHook()");
    return nullptr;
}
BOOL UnhookWinEvent(HWINEVENTHOOK) {
    w().record("UnhookWinEvent", "UnhookWinEvent()");
    return 0;
}
HWND GetForegroundWindow() {
    w().record("GetForegroundWindow", "GetForegroundWindow()");
    return nullptr;
}
DWORD GetWindowThreadProcessId(HWND, DWORD *) {
    w().record("GetWindowThreadProcessId", "GetWindowThreadProcessId()");
    return 0;
}
HANDLE OpenProcess(DWORD, BOOL, DWORD) {
    w().record("OpenProcess", "OpenProcess()");
    return nullptr;
}
BOOL QueryFullProcessImageNameW(HANDLE, DWORD, WCHAR *, DWORD *) {
    w().record("QueryFullProcessImageNameW", "QueryFullProcessImageNameW()");
    return 0;
}
WCHAR *PathFindFileNameW(const WCHAR *path) {
    w().record("PathFindFileNameW", "PathFindFileNameW()");
    return const_cast<WCHAR *>(path);
}
BOOL CloseHandle(HANDLE) {
    w().record("CloseHandle", "CloseHandle()");
    return 0;
}

}  // namespace vcpb::platform
