// A WinEvent hook on the Linux backend's watcher operations, for the tests
// of a desktop source: what each foreground event names, and the
// application the library's handler would find, asked in its order.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/linux/events/loop.h"
#include "platform/linux/watcher.h"
#include "x_session.h"

namespace desktop_test {

struct SeenEvent {
    uint64_t window;
    vcpb::platform::DWORD pid;
    std::string application;
};
inline std::vector<SeenEvent> g_seen;

// The executable file name of the foreground window's process, or why
// there is none.
inline std::string foreground_application() {
    namespace p = vcpb::platform;
    namespace os = vcpb::platform::linux_os;
    p::HWND window = os::GetForegroundWindow();
    if (!window) return "(no window)";
    p::DWORD pid = 0;
    if (!os::GetWindowThreadProcessId(window, &pid) || !pid) return "(no process)";
    p::HANDLE process = os::OpenProcess(p::PROCESS_QUERY_INFORMATION | p::PROCESS_VM_READ, 0, pid);
    if (!process) return "(not opened)";
    p::WCHAR path[260];
    p::DWORD size = 260;
    bool ok = os::QueryFullProcessImageNameW(process, 0, path, &size);
    os::CloseHandle(process);
    return ok ? vcpb::utf::to_utf8(std::u16string(os::PathFindFileNameW(path))) : "(no image)";
}

inline void VCPB_STDCALL record_event(vcpb::platform::HWINEVENTHOOK, vcpb::platform::DWORD, vcpb::platform::HWND window,
                                      vcpb::platform::LONG, vcpb::platform::LONG, vcpb::platform::DWORD pid,
                                      vcpb::platform::DWORD) {
    g_seen.push_back({reinterpret_cast<uintptr_t>(window), pid, foreground_application()});
}

// As the library installs its own: this process's windows skipped.
inline vcpb::platform::HWINEVENTHOOK hook_foreground() {
    namespace p = vcpb::platform;
    return p::linux_os::SetWinEventHook(p::EVENT_SYSTEM_FOREGROUND, p::EVENT_SYSTEM_MINIMIZEEND, nullptr, record_event,
                                        0, 0, p::WINEVENT_OUTOFCONTEXT | p::WINEVENT_SKIPOWNPROCESS);
}

// Dispatches until the condition holds; false when the bound passes.
inline bool dispatch_until(const std::function<bool()> &done, std::chrono::milliseconds bound = kBound) {
    namespace os = vcpb::platform::linux_os;
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{os::events_fd(), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left));
        if (os::dispatch_events() < 0) return done();
    }
    return true;
}

// The process of the window in front, as the watcher last heard it.
inline vcpb::platform::DWORD foreground_process() {
    namespace os = vcpb::platform::linux_os;
    vcpb::platform::DWORD pid = 0;
    vcpb::platform::HWND window = os::GetForegroundWindow();
    return window && os::GetWindowThreadProcessId(window, &pid) ? pid : 0;
}

// Dispatches until an event comes; whether it is the only one so far and
// names the application.
inline ::testing::AssertionResult only_event_is(const std::string &application) {
    if (!dispatch_until([] { return !g_seen.empty(); })) return ::testing::AssertionFailure() << "no event";
    if (g_seen.size() != 1 || g_seen[0].application != application)
        return ::testing::AssertionFailure() << g_seen.size() << " event(s), the first for " << g_seen[0].application;
    return ::testing::AssertionSuccess();
}

inline bool events_quiet() {
    pollfd fd{vcpb::platform::linux_os::events_fd(), POLLIN, 0};
    return poll(&fd, 1, 0) == 0;
}

}  // namespace desktop_test
