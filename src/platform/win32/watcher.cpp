// The win32 backend's foreground watcher: WinEvent hooks and the
// foreground window (user32), process access (kernel32) and the file-name
// component of a path (shlwapi).
#include "platform/win32/backend.h"

namespace vcpb::platform::win32 {

HWINEVENTHOOK SetWinEventHook(DWORD event_min, DWORD event_max, HMODULE module, WINEVENTPROC handler,
                              DWORD process_id, DWORD thread_id, DWORD flags) {
    // A null hook stays null through the cast, which install_watcher relies on to report failure.
    return handle<HWINEVENTHOOK>(::SetWinEventHook(event_min, event_max, handle<::HMODULE>(module),
                                                   reinterpret_cast<::WINEVENTPROC>(handler), process_id,
                                                   thread_id, flags));
}

// Windows expects this on the thread that installed the hook.
BOOL UnhookWinEvent(HWINEVENTHOOK hook) { return ::UnhookWinEvent(handle<::HWINEVENTHOOK>(hook)); }

HWND GetForegroundWindow() { return handle<HWND>(::GetForegroundWindow()); }

// The return value is the thread's id; the process id comes back only through the pointer.
DWORD GetWindowThreadProcessId(HWND window, DWORD *process_id) {
    return ::GetWindowThreadProcessId(handle<::HWND>(window), process_id);
}

HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id) { return ::OpenProcess(access, inherit, process_id); }

// On entry size is the buffer's capacity in characters; on success it becomes the length written,
// without the terminator.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, WCHAR *buffer, DWORD *size) {
    return ::QueryFullProcessImageNameW(process, flags, buffer, size);
}

// The result points into path, so it lives no longer than that buffer: for C:\Apps\APP2.EXE it is
// path + 8.
WCHAR *PathFindFileNameW(const WCHAR *path) { return ::PathFindFileNameW(path); }

// The parameter hides the handle template here, which works because HANDLE needs no conversion.
BOOL CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }

}  // namespace vcpb::platform::win32
