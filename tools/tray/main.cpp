// vcpbridge-tray.exe: every monitor's brightness from the notification
// area. One instance per user session; a second start shows the first one's
// flyout and ends.
//
//   vcpbridge-tray.exe [--settings FILE]
//
// --settings: the settings file (default %APPDATA%\vcpbridge\tray.json).
#include <string>

#include "app.h"
#include "system.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    tray::become_dpi_aware();
    tray::Options options;
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv && i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--settings" && i + 1 < argc) {
            options.settings_path = argv[++i];
        } else {
            std::wstring message = L"Unknown argument: " + arg + L"\n\nUsage: vcpbridge-tray.exe [--settings FILE]";
            MessageBoxW(nullptr, message.c_str(), L"Monitor brightness", MB_OK | MB_ICONERROR);
            return 2;
        }
    }
    if (argv) LocalFree(argv);
    if (options.settings_path.empty()) options.settings_path = tray::default_settings_path();

    // One per session: the name lives in the session's own namespace.
    HANDLE once = CreateMutexW(nullptr, TRUE, L"Local\\vcpbridge-tray");
    if (once && GetLastError() == ERROR_ALREADY_EXISTS) {
        if (HWND running = FindWindowW(tray::kMainClass, nullptr)) {
            DWORD process = 0;
            GetWindowThreadProcessId(running, &process);
            AllowSetForegroundWindow(process);
            PostMessageW(running, tray::kOpenFlyout, 0, 0);
        }
        CloseHandle(once);
        return 0;
    }
    int status;
    {
        tray::App app(instance, options);
        status = app.run();
    }
    if (once) CloseHandle(once);
    return status;
}
