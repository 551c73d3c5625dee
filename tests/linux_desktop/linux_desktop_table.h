// A platform table with the Linux platform's watcher and process operations
// in place of its own: the real desktop, and the base table's monitors (the
// simulated ones, whose call log tells exactly what was written).
#pragma once

#include "platform/linux/watcher.h"
#include "platform/platform.h"

namespace desktop_test {

inline vcpb::platform::Platform with_linux_desktop(vcpb::platform::Platform base, const char *name) {
    namespace os = vcpb::platform::linux_os;
    base.name = name;
    base.SetWinEventHook = os::SetWinEventHook;
    base.UnhookWinEvent = os::UnhookWinEvent;
    base.GetForegroundWindow = os::GetForegroundWindow;
    base.GetWindowThreadProcessId = os::GetWindowThreadProcessId;
    base.OpenProcess = os::OpenProcess;
    base.QueryFullProcessImageNameW = os::QueryFullProcessImageNameW;
    base.PathFindFileNameW = os::PathFindFileNameW;
    base.CloseHandle = os::CloseHandle;
    return base;
}

}  // namespace desktop_test
