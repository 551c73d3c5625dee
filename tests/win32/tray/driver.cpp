// Drives a running vcpbridge-tray.exe for its tests, as a person and the
// system would, by its windows' classes and the messages Windows sends:
//
//   tray_driver icon                 whether the notification area holds the tray's icon
//   tray_driver open                 clicks the icon; prints the flyout's width ("flyout WIDTH")
//                                    and its sliders, one line each:
//                                    "slider NAME|POSITION|MAXIMUM|ENABLED|HEIGHT"
//   tray_driver slide N V [V...]     moves monitor N's slider (from 0) to each value in turn
//                                    (TBM_SETPOS, then WM_HSCROLL as a drag does), and lets go
//   tray_driver drag N FROM TO COUNT PAUSE_MS
//                                    COUNT moves from FROM to TO, PAUSE_MS apart
//   tray_driver keys TEXT            presses a key combination ("Ctrl+Alt+PageUp") with SendInput
//   tray_driver command ID           chooses a menu item by its command number
//   tray_driver resume               the resume that a wake sends (PBT_APMRESUMEAUTOMATIC)
//   tray_driver display-change       what a display mode change sends (below)
//   tray_driver settings             opens the settings window; prints the applications it offers
//   tray_driver add-rule NAME MODE   adds NAME with the mode at that place of the list, and saves
//   tray_driver front                shows a window of its own in front (and raises the
//                                    foreground event) until killed
//   tray_driver exit                 chooses Exit and waits for the tray to end
//   tray_driver stats                the tray process's private bytes, working set, handles and
//                                    processor time so far: "stats PRIVATE WORKING HANDLES CPU_MS"
//   tray_driver hide                 closes the flyout (Escape)
//   tray_driver visible CLASS        whether a window of the class is shown
//   tray_driver monitors             each monitor device's interface name, one a line
//
// Each waits for the windows it needs, at most 20 s; exit status 0 when
// done, 1 when something was not found or failed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <commctrl.h>
#include <psapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "policy/hotkeys.h"

namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr int kSliderId = 1000;

template <typename Find>
auto wait_for(Find find) -> decltype(find()) {
    DWORD start = GetTickCount();
    for (;;) {
        if (auto found = find()) return found;
        if (GetTickCount() - start > 20000) return {};
        // Another process's windows: nothing to wait on, so look again shortly.
        Sleep(20);
    }
}

HWND tray_window() {
    return wait_for([] { return FindWindowW(L"vcpbridge tray", nullptr); });
}

HWND visible_flyout() {
    return wait_for([]() -> HWND {
        HWND f = FindWindowW(L"vcpbridge flyout", nullptr);
        return f && IsWindowVisible(f) ? f : nullptr;
    });
}

std::string utf8(const wchar_t *text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide(const char *text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    return out;
}

// The icon is in the notification area when the area takes a change of it,
// by the tray's window and the icon's id; a change that changes nothing.
bool icon_present(HWND tray) {
    return wait_for([&] {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = tray;
        data.uID = kIconId;
        return Shell_NotifyIconW(NIM_MODIFY, &data) != 0;
    });
}

int print_sliders(HWND flyout) {
    RECT client{};
    GetClientRect(flyout, &client);
    std::printf("flyout %ld\n", static_cast<long>(client.right - client.left));
    // A slider takes its value once its monitor has answered.
    wait_for([&] {
        for (int n = 0;; ++n) {
            HWND slider = GetDlgItem(flyout, kSliderId + n);
            if (!slider) return n > 0;
            if (!IsWindowEnabled(slider)) return false;
        }
    });
    for (int n = 0;; ++n) {
        HWND slider = GetDlgItem(flyout, kSliderId + n);
        if (!slider) return n > 0 ? 0 : 1;
        wchar_t name[256] = {};
        GetWindowTextW(slider, name, 256);
        RECT r{};
        GetWindowRect(slider, &r);
        std::printf("slider %s|%ld|%ld|%d|%ld\n", utf8(name).c_str(),
                    static_cast<long>(SendMessageW(slider, TBM_GETPOS, 0, 0)),
                    static_cast<long>(SendMessageW(slider, TBM_GETRANGEMAX, 0, 0)), IsWindowEnabled(slider) ? 1 : 0,
                    static_cast<long>(r.bottom - r.top));
    }
}

// What a drag of the thumb sends: the position, then the parent is told.
void move(HWND flyout, HWND slider, long value, WORD how) {
    SendMessageW(slider, TBM_SETPOS, TRUE, value);
    SendMessageW(flyout, WM_HSCROLL, MAKEWPARAM(how, static_cast<WORD>(value)), reinterpret_cast<LPARAM>(slider));
}

int press(const char *text) {
    auto hotkey = tray::parse_hotkey(text);
    if (!hotkey) return 2;
    std::vector<INPUT> inputs;
    auto key = [&](WORD vk, bool up) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(in);
    };
    const std::pair<uint32_t, WORD> modifiers[] = {
        {tray::kControl, VK_CONTROL}, {tray::kAlt, VK_MENU}, {tray::kShift, VK_SHIFT}, {tray::kWin, VK_LWIN}};
    for (auto &[bit, vk] : modifiers)
        if (hotkey->modifiers & bit) key(vk, false);
    key(static_cast<WORD>(hotkey->key), false);
    key(static_cast<WORD>(hotkey->key), true);
    for (auto &[bit, vk] : modifiers)
        if (hotkey->modifiers & bit) key(vk, true);
    UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    return sent == inputs.size() ? 0 : 1;
}

// What a display mode change brings every top-level window. Wine's virtual
// desktop takes no mode change (ChangeDisplaySettingsEx answers
// DISP_CHANGE_BADMODE for every mode it lists, and later desktops of the
// prefix fail to start after such tries), so the message is sent as the
// system sends it, with the mode in force.
int change_display(HWND tray) {
    DEVMODEW current{};
    current.dmSize = sizeof current;
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current)) return 1;
    // Sent, as the system sends it (Wine drops a posted one).
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(tray, WM_DISPLAYCHANGE, current.dmBitsPerPel,
                               MAKELPARAM(current.dmPelsWidth, current.dmPelsHeight), SMTO_ABORTIFHUNG, 5000, &result)
               ? 0
               : 1;
}

LRESULT CALLBACK front_procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(w, m, wp, lp);
}

int show_front() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = front_procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"tray driver front";
    RegisterClassW(&wc);
    HWND w = CreateWindowW(L"tray driver front", L"In front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600, 100, 300, 200,
                           nullptr, nullptr, wc.hInstance, nullptr);
    SetForegroundWindow(w);
    // What Windows raises on a foreground change; Wine does not raise it
    // by itself.
    NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, w, OBJID_WINDOW, CHILDID_SELF);
    std::printf("front\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    std::string what = argv[1];
    if (what == "keys" && argc == 3) return press(argv[2]);
    if (what == "front") return show_front();
    if (what == "monitors") {
        DISPLAY_DEVICEW display{};
        display.cb = sizeof display;
        for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &display, 0); ++i) {
            DISPLAY_DEVICEW device{};
            device.cb = sizeof device;
            for (DWORD k = 0; EnumDisplayDevicesW(display.DeviceName, k, &device, EDD_GET_DEVICE_INTERFACE_NAME); ++k)
                std::printf("%s\n", utf8(device.DeviceID).c_str());
        }
        return 0;
    }
    if (what == "visible" && argc == 3) {
        std::wstring cls = wide(argv[2]);
        return wait_for([&] {
            HWND w = FindWindowW(cls.c_str(), nullptr);
            return w && IsWindowVisible(w);
        }) ? 0 : 1;
    }
    HWND tray = tray_window();
    if (!tray) {
        std::printf("no window of class \"vcpbridge tray\"\n");
        return 1;
    }
    if (what == "icon") return icon_present(tray) ? 0 : 1;
    if (what == "display-change") return change_display(tray);
    if (what == "hide") {
        HWND flyout = FindWindowW(L"vcpbridge flyout", nullptr);
        return flyout && PostMessageW(flyout, WM_COMMAND, IDCANCEL, 0) ? 0 : 1;
    }
    if (what == "open") {
        HWND flyout = FindWindowW(L"vcpbridge flyout", nullptr);
        if (!flyout || !IsWindowVisible(flyout)) {
            // A click on the icon, as the notification area reports it (version 4).
            POINT at{1000, 690};
            PostMessageW(tray, kIconMessage, MAKEWPARAM(at.x, at.y), MAKELPARAM(NIN_SELECT, kIconId));
        }
        flyout = visible_flyout();
        if (!flyout) return 1;
        return print_sliders(flyout);
    }
    if ((what == "slide" && argc >= 4) || (what == "drag" && argc == 7)) {
        HWND flyout = visible_flyout();
        HWND slider = flyout ? GetDlgItem(flyout, kSliderId + std::atoi(argv[2])) : nullptr;
        if (!slider) return 1;
        std::vector<long> values;
        DWORD pause = 0;
        if (what == "slide") {
            for (int i = 3; i < argc; ++i) values.push_back(std::atol(argv[i]));
        } else {
            long from = std::atol(argv[3]), to = std::atol(argv[4]), count = std::atol(argv[5]);
            pause = static_cast<DWORD>(std::atol(argv[6]));
            for (long i = 0; i < count; ++i) values.push_back(from + (to - from) * i / (count > 1 ? count - 1 : 1));
        }
        std::printf("first move at %llu\n", static_cast<unsigned long long>(GetTickCount64()));
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i && pause) Sleep(pause);
            move(flyout, slider, values[i], TB_THUMBTRACK);
        }
        move(flyout, slider, values.back(), TB_ENDTRACK);
        // The stand-in's log times its writes on the same clock.
        std::printf("last move at %llu\n", static_cast<unsigned long long>(GetTickCount64()));
        return 0;
    }
    if (what == "command" && argc == 3) return PostMessageW(tray, WM_COMMAND, std::atoi(argv[2]), 0) ? 0 : 1;
    if (what == "resume") return PostMessageW(tray, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0) ? 0 : 1;
    if (what == "settings" || what == "add-rule") {
        PostMessageW(tray, WM_COMMAND, 11, 0);
        HWND window = wait_for([] { return FindWindowW(L"vcpbridge settings", nullptr); });
        if (!window) return 1;
        HWND applications = wait_for([&] { return GetDlgItem(window, 11); });
        if (what == "settings") {
            int count = static_cast<int>(SendMessageW(applications, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < count; ++i) {
                wchar_t name[300] = {};
                SendMessageW(applications, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(name));
                std::printf("application %s\n", utf8(name).c_str());
            }
            return 0;
        }
        if (argc != 4) return 2;
        SetWindowTextW(applications, wide(argv[2]).c_str());
        SendMessageW(GetDlgItem(window, 12), CB_SETCURSEL, std::atoi(argv[3]), 0);
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(13, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, 13)));
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (what == "stats") {
        // The tray notes its own figures too: Wine counts another
        // process's handles and private bytes as 0.
        PostMessageW(tray, WM_APP + 4, 0, 0);
        DWORD process_id = 0;
        GetWindowThreadProcessId(tray, &process_id);
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
        if (!process) return 1;
        PROCESS_MEMORY_COUNTERS_EX memory{};
        memory.cb = sizeof memory;
        DWORD handles = 0;
        FILETIME created, exited, kernel, user;
        bool ok = GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&memory), sizeof memory) &&
                  GetProcessHandleCount(process, &handles) && GetProcessTimes(process, &created, &exited, &kernel, &user);
        CloseHandle(process);
        if (!ok) return 1;
        auto ticks = [](const FILETIME &t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        // The process's handles from the system's handle table
        // (SystemHandleInformation), which Wine fills from its server.
        struct Entry {
            ULONG process;
            UCHAR type, flags;
            USHORT handle;
            void *object;
            ACCESS_MASK access;
        };
        using Query = LONG(WINAPI *)(int, void *, ULONG, ULONG *);
        auto query = reinterpret_cast<Query>(
            reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
        std::vector<unsigned char> table(1 << 20);
        ULONG needed = 0;
        while (query && query(16, table.data(), static_cast<ULONG>(table.size()), &needed) == static_cast<LONG>(0xC0000004))
            table.resize(table.size() * 2);
        ULONG count = *reinterpret_cast<ULONG *>(table.data()), mine = 0;
        auto *entries = reinterpret_cast<Entry *>(table.data() + sizeof(void *));
        for (ULONG i = 0; query && i < count && (i + 1) * sizeof(Entry) + sizeof(void *) <= table.size(); ++i)
            if (entries[i].process == process_id) ++mine;
        if (!handles) handles = mine;
        std::printf("stats %llu %llu %lu %llu\n", static_cast<unsigned long long>(memory.PrivateUsage),
                    static_cast<unsigned long long>(memory.WorkingSetSize), handles, (ticks(kernel) + ticks(user)) / 10000);
        return 0;
    }
    if (what == "exit") {
        DWORD process_id = 0;
        GetWindowThreadProcessId(tray, &process_id);
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
        PostMessageW(tray, WM_COMMAND, 12, 0);
        bool ended = process && WaitForSingleObject(process, 20000) == WAIT_OBJECT_0;
        if (process) CloseHandle(process);
        return ended ? 0 : 1;
    }
    return 2;
}
