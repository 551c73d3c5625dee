// What the machine does to a running `vcpctl.exe watch`, for its tests:
//
//   watch_poke display-change   changes the display mode for real and puts
//                               it back (Wine sends WM_DISPLAYCHANGE to
//                               every top-level window each time)
//   watch_poke resume           posts the resume that a wake sends
//                               (PBT_APMRESUMEAUTOMATIC) to the watch's
//                               hidden window
//   watch_poke close            asks that window to close, as taskkill does
//
// The window is found by its class; the program waits for it to exist, at
// most 20 s. Exit status 0 when done, 1 when the window or a display mode
// to change to was not found or the change failed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

HWND watch_window() {
    DWORD start = GetTickCount();
    for (;;) {
        if (HWND w = FindWindowW(L"vcpctl watch", nullptr)) return w;
        if (GetTickCount() - start > 20000) return nullptr;
        // Nothing to wait on in another process: look again shortly.
        Sleep(20);
    }
}

int change_display() {
    DEVMODEW current{};
    current.dmSize = sizeof current;
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current)) return 1;
    DEVMODEW other{};
    other.dmSize = sizeof other;
    for (DWORD i = 0; EnumDisplaySettingsW(nullptr, i, &other); ++i) {
        if (other.dmPelsWidth == current.dmPelsWidth && other.dmPelsHeight == current.dmPelsHeight) continue;
        LONG changed = ChangeDisplaySettingsExW(nullptr, &other, nullptr, 0, nullptr);
        LONG restored = ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr);  // the registry's mode
        std::printf("display mode %lux%lu and back: %ld, %ld\n", other.dmPelsWidth, other.dmPelsHeight, changed,
                    restored);
        return changed == DISP_CHANGE_SUCCESSFUL && restored == DISP_CHANGE_SUCCESSFUL ? 0 : 1;
    }
    std::printf("no other display mode to change to\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    HWND w = watch_window();
    if (!w) {
        std::printf("no window of class \"vcpctl watch\"\n");
        return 1;
    }
    if (!std::strcmp(argv[1], "display-change")) return change_display();
    if (!std::strcmp(argv[1], "resume")) return PostMessageW(w, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0) ? 0 : 1;
    if (!std::strcmp(argv[1], "close")) return PostMessageW(w, WM_CLOSE, 0, 0) ? 0 : 1;
    return 2;
}
