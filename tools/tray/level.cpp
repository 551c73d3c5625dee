// The on-screen level after a hotkey: the monitor's name and a bar, low on
// the monitor under the pointer, for a moment; never takes the focus, and
// clicks go through it.
#include "app.h"
#include "system.h"

namespace tray {

namespace {

// Sizes before dip() scales them for the monitor; kFromBottom is the gap between the window's
// lower edge and the bottom of the work area.
constexpr int kLevelWidth = 260, kLevelHeight = 64, kFromBottom = 96;
constexpr UINT kShownFor = 1500;

}  // namespace

// Places the window and starts its timer; the drawing comes later, when WM_PAINT reaches
// paint_level, which finds the monitor through level_monitor_.
void App::show_level(std::size_t i) {
    if (i >= monitors_.size()) return;
    if (!level_) {
        // Made once and kept for later calls. Layered together with transparent is what lets the
        // mouse through, and a layered window stays unseen until its attributes are set.
        level_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED,
                                 kLevelClass, L"Brightness level", WS_POPUP, 0, 0, 10, 10, main_, nullptr, instance_,
                                 this);
        SetLayeredWindowAttributes(level_, 0, 240, LWA_ALPHA);
    }
    level_monitor_ = i;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitors_[i].display, &info);
    // At the DPI of the monitor it shows on.
    SetWindowPos(level_, nullptr, info.rcWork.left, info.rcWork.top, 10, 10, SWP_NOZORDER | SWP_NOACTIVATE);
    // Asked only after the small move above, since the font and all sizes below depend on the
    // monitor the window is now on.
    UINT d = window_dpi(level_);
    if (level_font_) DeleteObject(level_font_);
    level_font_ = message_font(d);
    int w = dip(kLevelWidth, d), h = dip(kLevelHeight, d);
    // Centred in the work area: from 0 to 1920 with w at 260, x is 830.
    int x = (info.rcWork.left + info.rcWork.right - w) / 2, y = info.rcWork.bottom - dip(kFromBottom, d) - h;
    SetWindowPos(level_, HWND_TOPMOST, x, y, w, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(level_, nullptr, TRUE);
    // Setting the same timer again restarts it, so repeated hotkeys keep the level up until 1.5
    // seconds after the last.
    SetTimer(main_, kLevelDone, kShownFor, nullptr);
}

void App::paint_level(HDC dc, const RECT &area) {
    FillRect(dc, &area, theme_.brush);
    // The list may have become shorter since show_level stored the index; then just the background
    // is drawn.
    if (!level_monitor_ || *level_monitor_ >= monitors_.size()) return;
    auto &m = monitors_[*level_monitor_];
    UINT d = window_dpi(level_);
    int pad = dip(14, d);
    HGDIOBJ old = SelectObject(dc, level_font_);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, theme_.text);
    // Rounded to the nearest percent: 2 of 3 gives (200 + 1) / 3 = 67. An unknown or zero maximum
    // shows 0 and avoids the division.
    uint32_t percent = m.maximum && *m.maximum ? (m.brightness.value_or(0) * 100 + *m.maximum / 2) / *m.maximum : 0;
    RECT text{area.left + pad, area.top + pad / 2, area.right - pad, area.top + pad / 2 + dip(24, d)};
    std::wstring name = wide(m.name);
    DrawTextW(dc, name.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    std::wstring number = std::to_wstring(percent) + L"%";
    DrawTextW(dc, number.c_str(), -1, &text, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    RECT track{area.left + pad, area.bottom - pad - dip(6, d), area.right - pad, area.bottom - pad};
    HBRUSH dim = CreateSolidBrush(theme_.dark ? RGB(0x55, 0x55, 0x55) : RGB(0xC8, 0xC8, 0xC8));
    FillRect(dc, &track, dim);
    DeleteObject(dim);
    RECT filled = track;
    filled.right = track.left + MulDiv(track.right - track.left, static_cast<int>(percent), 100);
    HBRUSH accent = CreateSolidBrush(theme_.accent);
    FillRect(dc, &filled, accent);
    DeleteObject(accent);
    // The font must leave the DC before show_level can delete it.
    SelectObject(dc, old);
}

LRESULT App::level_message(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(w, &ps);
            RECT r;
            GetClientRect(w, &r);
            paint_level(dc, r);
            EndPaint(w, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            // Claims the erase as done, since paint_level fills the whole client area; erasing
            // first would flicker.
            return 1;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
    }
    return DefWindowProcW(w, m, wp, lp);
}

}  // namespace tray
