// The host layer on Windows: the display list from the monitor enumeration
// and the Monitor Configuration API, and a message loop in which the
// library's out-of-context WinEvent hook delivers its notifications, and a
// hidden window of the tool's own hears display changes and resumes.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/text.h"
#include "common/edid.h"
#include "host/host.h"
#include "host/win32_edid.h"
#include "platform/win32/sdk.h"

namespace vcpctl::host {

namespace {

std::string utf8(const wchar_t *text) { return to_utf8(text); }

// The identities of a display's monitors, in the order of its physical
// monitors.
std::vector<std::optional<MonitorIdentity>> monitor_identities(const wchar_t *display) {
    std::vector<std::optional<MonitorIdentity>> out;
    for (auto &edid : display_edids(display)) {
        std::optional<vcpb::edid::Identity> decoded;
        if (edid) decoded = vcpb::edid::decode(edid->data(), edid->size());
        out.push_back(decoded ? std::optional<MonitorIdentity>(identity_from_edid(*decoded)) : std::nullopt);
    }
    return out;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    reinterpret_cast<std::vector<HMONITOR> *>(data)->push_back(monitor);
    return TRUE;
}

// The executable file name of the process that owns the foreground window.
std::string foreground_application() {
    HWND window = GetForegroundWindow();
    if (!window) return {};
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (!process_id) return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process) return {};
    wchar_t path[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH;
    BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    if (!ok) return {};
    const wchar_t *name = path;
    for (const wchar_t *c = path; *c; ++c)
        if (*c == L'\\' || *c == L'/' || *c == L':') name = c + 1;
    return utf8(name);
}

// Our own hook sees the same events as the library's; it only posts a note
// to itself, which the loop takes after the library's notification for the
// same event has run, so that the report shows the library's work.
constexpr UINT kEventSeen = WM_APP + 1;
DWORD g_loop_thread = 0;

void CALLBACK on_event(HWINEVENTHOOK, DWORD event, HWND, LONG, LONG, DWORD, DWORD) {
    if (event == EVENT_SYSTEM_FOREGROUND || event == EVENT_SYSTEM_MINIMIZEEND)
        PostThreadMessageW(g_loop_thread, kEventSeen, event, 0);
}

// Display changes and resumes reach top-level windows only (not
// message-only ones), so the loop keeps a hidden one, found by its class
// by whoever must talk to it. Its procedure only posts notes to the loop,
// which delivers them: the watcher's work (which may throw) never runs
// inside a window procedure.
constexpr UINT kDisplaysChanged = WM_APP + 2;
constexpr UINT kResumed = WM_APP + 3;
constexpr wchar_t kWindowClass[] = L"vcpctl watch";
// One note for a burst of display changes: a mode change on several
// monitors sends one WM_DISPLAYCHANGE each.
bool g_displays_note_pending = false;

LRESULT CALLBACK on_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_DISPLAYCHANGE:
            if (!g_displays_note_pending)
                g_displays_note_pending = PostThreadMessageW(g_loop_thread, kDisplaysChanged, 0, 0) != 0;
            return 0;
        case WM_POWERBROADCAST:
            // The automatic resume comes on every wake, with or without a
            // user; PBT_APMRESUMESUSPEND would repeat it.
            if (wparam == PBT_APMRESUMEAUTOMATIC) PostThreadMessageW(g_loop_thread, kResumed, 0, 0);
            return TRUE;
        case WM_CLOSE:
            // taskkill without /F, and a session that ends: end as at Ctrl+C.
            PostThreadMessageW(g_loop_thread, WM_QUIT, 0, 0);
            return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The hidden window, on the loop's thread; null when it cannot be made
// (then the watch hears foreground changes only).
HWND make_hidden_window() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = on_window_message;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    // Never shown; WS_EX_TOOLWINDOW keeps it out of Alt+Tab should anything show it.
    return CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"vcpctl watch", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

BOOL WINAPI on_console_control(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    PostThreadMessageW(g_loop_thread, WM_QUIT, 0, 0);
    return TRUE;
}

}  // namespace

bool simulated() { return false; }

void open(const std::optional<std::string> &world_file) {
    if (world_file) usage_error("--world needs the simulated platform of the native build");
}

std::vector<DisplayInfo> displays() {
    std::vector<HMONITOR> monitors;
    if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&monitors)))
        failed("the display monitors could not be listed");
    std::vector<DisplayInfo> out;
    for (HMONITOR monitor : monitors) {
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(monitor, &info)) continue;  // gone since the enumeration
        DisplayInfo d;
        d.device = utf8(info.szDevice);
        d.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
        DWORD count = 0;
        if (GetNumberOfPhysicalMonitorsFromHMONITOR(monitor, &count)) {
            std::vector<PHYSICAL_MONITOR> physical(count);
            std::vector<PhysicalMonitorInfo> descriptions;
            if (count == 0 || GetPhysicalMonitorsFromHMONITOR(monitor, count, physical.data())) {
                auto identities = monitor_identities(info.szDevice);
                for (std::size_t k = 0; k < physical.size(); ++k) {
                    wchar_t text[PHYSICAL_MONITOR_DESCRIPTION_SIZE + 1] = {};
                    for (int i = 0; i < PHYSICAL_MONITOR_DESCRIPTION_SIZE; ++i)
                        text[i] = physical[k].szPhysicalMonitorDescription[i];
                    descriptions.push_back({utf8(text), k < identities.size() ? identities[k] : std::nullopt});
                }
                if (count) DestroyPhysicalMonitors(count, physical.data());
                d.physical_monitors = std::move(descriptions);
            }
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::shared_ptr<void> hold_discovery() { return nullptr; }

std::optional<std::string> capabilities_string(const std::string &device, int physical) {
    std::vector<HMONITOR> monitors;
    if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&monitors))) return std::nullopt;
    for (HMONITOR monitor : monitors) {
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(monitor, &info) || utf8(info.szDevice) != device) continue;
        DWORD count = 0;
        if (physical < 0 || !GetNumberOfPhysicalMonitorsFromHMONITOR(monitor, &count) ||
            static_cast<DWORD>(physical) >= count)
            return std::nullopt;
        std::vector<PHYSICAL_MONITOR> handles(count);
        if (!GetPhysicalMonitorsFromHMONITOR(monitor, count, handles.data())) return std::nullopt;
        std::optional<std::string> text;
        HANDLE h = handles[static_cast<std::size_t>(physical)].hPhysicalMonitor;
        DWORD length = 0;
        if (GetCapabilitiesStringLength(h, &length) && length > 0) {
            std::string buffer(length, '\0');
            if (CapabilitiesRequestAndCapabilitiesReply(h, buffer.data(), length)) {
                // The length counts the terminator that the API adds.
                if (!buffer.empty() && buffer.back() == '\0') buffer.pop_back();
                text = std::move(buffer);
            }
        }
        DestroyPhysicalMonitors(count, handles.data());
        return text;
    }
    return std::nullopt;
}

void ask_monitors_anew() {}

void find_unlinked_buses(std::vector<DisplayInfo> &) {}

std::vector<std::string> take_traffic() { return {}; }
std::optional<std::vector<uint32_t>> take_display_mode_writes() { return std::nullopt; }
std::vector<std::string> problems() { return {}; }
std::optional<std::string> platform_failure() { return std::nullopt; }

void choose_script(const std::optional<std::string> &script_file) {
    if (script_file) usage_error("--script needs the simulated platform of the native build");
}

void choose_script(const nlohmann::json &, const std::string &) {
    usage_error("scripts of foreground changes need the simulated platform of the native build");
}

void prepare_message_loop() {}

std::string desktop_source() { return {}; }
std::string desktop_refusal() { return {}; }

void run_message_loop(const std::function<void(const DesktopEvent &)> &after_event, const NextWake &next_wake) {
    g_loop_thread = GetCurrentThreadId();
    g_displays_note_pending = false;
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue exists from here
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_MINIMIZEEND, nullptr, on_event, 0, 0,
                                         WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    if (!hook) failed("the tool's own foreground hook could not be installed");
    HWND window = make_hidden_window();
    SetConsoleCtrlHandler(on_console_control, TRUE);
    auto end = [&] {
        SetConsoleCtrlHandler(on_console_control, FALSE);
        if (window) DestroyWindow(window);
        UnhookWinEvent(hook);
    };
    // The loop's own notes, delivered as events; false for any other message.
    auto deliver = [&](const MSG &m) {
        if (m.hwnd != nullptr) return false;
        if (m.message == kEventSeen)
            after_event({m.wParam == EVENT_SYSTEM_FOREGROUND ? "foreground" : "minimize-end", foreground_application(),
                         false});
        else if (m.message == kDisplaysChanged) {
            g_displays_note_pending = false;
            after_event({"displays-changed", foreground_application(), false});
        } else if (m.message == kResumed)
            after_event({"resumed", foreground_application(), false});
        else
            return false;
        return true;
    };
    try {
        for (;;) {
            // Everything pending first; the pause is asked anew after it.
            bool handled = false, quit = false;
            while (!quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                handled = true;
                if (msg.message == WM_QUIT) quit = true;
                else if (!deliver(msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }
            if (quit) break;
            if (handled) continue;
            std::optional<uint32_t> pause = next_wake ? next_wake() : std::nullopt;
            DWORD woke = MsgWaitForMultipleObjectsEx(0, nullptr, pause ? *pause : INFINITE, QS_ALLINPUT,
                                                     MWMO_INPUTAVAILABLE);
            if (woke == WAIT_TIMEOUT) after_event({"timer", foreground_application(), false});
            else if (woke == WAIT_FAILED) failed("the message loop could not wait for messages");
        }
    } catch (...) {
        end();
        throw;
    }
    end();
}

}  // namespace vcpctl::host
