// The flyout: a slider per monitor, named by its model, and the link
// toggle, in a small window beside the icon that closes when it loses the
// focus.
#include <algorithm>

#include "app.h"
#include "system.h"

namespace tray {

namespace {

// Sizes in device-independent pixels.
constexpr int kFlyoutWidth = 360, kPad = 16, kTitleHeight = 28, kNameHeight = 22, kSliderHeight = 34, kGap = 10,
              kLinkHeight = 26;

struct Anchor {
    RECT work;
    UINT edge;  // where the taskbar is: ABE_BOTTOM, ABE_TOP, ABE_LEFT, ABE_RIGHT
};

Anchor anchor_at(POINT at) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &info);
    Anchor a{info.rcWork, ABE_BOTTOM};
    const RECT &m = info.rcMonitor, &w = info.rcWork;
    if (w.top > m.top) a.edge = ABE_TOP;
    else if (w.left > m.left) a.edge = ABE_LEFT;
    else if (w.right < m.right) a.edge = ABE_RIGHT;
    // A taskbar on this monitor that the work area does not leave out (an
    // auto-hidden one, or a shell that does not tell): kept clear all the same.
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    RECT overlap;
    if (SHAppBarMessage(ABM_GETTASKBARPOS, &bar) && IntersectRect(&overlap, &bar.rc, &a.work)) {
        a.edge = bar.uEdge;
        switch (bar.uEdge) {
            case ABE_BOTTOM: a.work.bottom = std::min(a.work.bottom, bar.rc.top); break;
            case ABE_TOP: a.work.top = std::max(a.work.top, bar.rc.bottom); break;
            case ABE_LEFT: a.work.left = std::max(a.work.left, bar.rc.right); break;
            case ABE_RIGHT: a.work.right = std::min(a.work.right, bar.rc.left); break;
        }
    }
    return a;
}

}  // namespace

void App::open_flyout(POINT at) {
    if (!flyout_) {
        flyout_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_CONTROLPARENT, kFlyoutClass,
                                  L"Monitor brightness", WS_POPUP | WS_BORDER | WS_CLIPCHILDREN, 0, 0, 10, 10, main_,
                                  nullptr, instance_, this);
    }
    // Where the icon is, when the notification area tells; else where the
    // click was.
    NOTIFYICONIDENTIFIER id{};
    id.cbSize = sizeof id;
    id.hWnd = main_;
    id.uID = kIconId;
    RECT icon{};
    if (SUCCEEDED(Shell_NotifyIconGetRect(&id, &icon)) && icon.right > icon.left)
        at = POINT{(icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2};
    // Placed first, so that its DPI is that of the monitor it will show on.
    Anchor a = anchor_at(at);
    SetWindowPos(flyout_, nullptr, a.work.left, a.work.top, 10, 10, SWP_NOZORDER | SWP_NOACTIVATE);
    build_flyout();
    RECT r;
    GetWindowRect(flyout_, &r);
    int w = r.right - r.left, h = r.bottom - r.top, margin = dip(12, flyout_dpi_);
    int x = std::clamp<int>(at.x - w / 2, a.work.left + margin, a.work.right - w - margin);
    int y = std::clamp<int>(at.y - h / 2, a.work.top + margin, a.work.bottom - h - margin);
    // Beside the taskbar, and clear of the icon itself where the work area
    // does not leave the taskbar out.
    switch (a.edge) {
        case ABE_BOTTOM: y = std::min<int>(a.work.bottom, at.y - margin) - h - margin; break;
        case ABE_TOP: y = std::max<int>(a.work.top, at.y + margin) + margin; break;
        case ABE_LEFT: x = std::max<int>(a.work.left, at.x + margin) + margin; break;
        case ABE_RIGHT: x = std::min<int>(a.work.right, at.x - margin) - w - margin; break;
    }
    SetWindowPos(flyout_, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(flyout_);
    if (HWND first = GetDlgItem(flyout_, kSliderId)) SetFocus(first);
    // Fresh values from the monitors while it is open.
    for (auto &m : monitors_) m.worker->read(0x10);
}

void App::close_flyout() {
    if (flyout_) ShowWindow(flyout_, SW_HIDE);
}

void App::build_flyout() {
    // Made anew each time: the monitors may have changed since.
    for (HWND child = GetWindow(flyout_, GW_CHILD); child; child = GetWindow(flyout_, GW_CHILD)) DestroyWindow(child);
    flyout_dpi_ = window_dpi(flyout_);
    for (HFONT f : {flyout_font_, flyout_title_font_})
        if (f) DeleteObject(f);
    flyout_font_ = message_font(flyout_dpi_);
    flyout_title_font_ = message_font(flyout_dpi_, FW_SEMIBOLD, 125);
    auto make = [&](const wchar_t *cls, const wchar_t *text, DWORD style, int id, HFONT font) {
        HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, flyout_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return c;
    };
    make(L"STATIC", L"Brightness", SS_LEFT | SS_NOPREFIX, 1, flyout_title_font_);
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        int n = static_cast<int>(i);
        make(L"STATIC", wide(monitors_[i].name).c_str(), SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 100 + n,
             flyout_font_);
        make(L"STATIC", L"", SS_RIGHT | SS_NOPREFIX, kValueId + n, flyout_font_);
        // The monitor's name is the slider's own text too, for screen readers.
        HWND slider = make(TRACKBAR_CLASSW, wide(monitors_[i].name).c_str(),
                           WS_TABSTOP | TBS_HORZ | TBS_NOTICKS | TBS_BOTH | TBS_FIXEDLENGTH, kSliderId + n,
                           flyout_font_);
        SendMessageW(slider, TBM_SETPAGESIZE, 0, 10);
        // The thumb at the flyout's DPI: the control sizes it for 96.
        SendMessageW(slider, TBM_SETTHUMBLENGTH, static_cast<WPARAM>(dip(22, flyout_dpi_)), 0);
        refresh_slider(i);
    }
    if (monitors_.empty()) make(L"STATIC", L"No monitor answers over DDC/CI.", SS_LEFT, 99, flyout_font_);
    HWND link = make(L"BUTTON", L"&Link monitors", WS_TABSTOP | BS_AUTOCHECKBOX, kLinkId, flyout_font_);
    SendMessageW(link, BM_SETCHECK, settings_.link ? BST_CHECKED : BST_UNCHECKED, 0);
    if (monitors_.size() < 2) EnableWindow(link, FALSE);
    layout_flyout();
}

void App::layout_flyout() {
    UINT d = flyout_dpi_;
    int width = dip(kFlyoutWidth, d), pad = dip(kPad, d), inner = width - 2 * pad;
    int y = pad;
    auto place = [&](int id, int x, int top, int w, int h) {
        if (HWND c = GetDlgItem(flyout_, id)) SetWindowPos(c, nullptr, x, top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(1, pad, y, inner, dip(kTitleHeight, d));
    y += dip(kTitleHeight, d) + dip(kGap, d);
    int value_width = dip(48, d);
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        int n = static_cast<int>(i);
        place(100 + n, pad, y, inner - value_width, dip(kNameHeight, d));
        place(kValueId + n, pad + inner - value_width, y, value_width, dip(kNameHeight, d));
        y += dip(kNameHeight, d);
        place(kSliderId + n, pad - dip(6, d), y, inner + dip(12, d), dip(kSliderHeight, d));
        y += dip(kSliderHeight, d) + dip(kGap, d);
    }
    if (monitors_.empty()) {
        place(99, pad, y, inner, dip(kNameHeight, d));
        y += dip(kNameHeight, d) + dip(kGap, d);
    }
    place(kLinkId, pad, y, inner, dip(kLinkHeight, d));
    y += dip(kLinkHeight, d) + pad;
    RECT r{0, 0, width, y};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(flyout_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(flyout_, GWL_EXSTYLE)));
    SetWindowPos(flyout_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void App::refresh_slider(std::size_t i) {
    if (!flyout_ || i >= monitors_.size()) return;
    int n = static_cast<int>(i);
    HWND slider = GetDlgItem(flyout_, kSliderId + n);
    if (!slider) return;
    auto &m = monitors_[i];
    bool known = m.maximum && m.brightness;
    EnableWindow(slider, known);
    if (known) {
        SendMessageW(slider, TBM_SETRANGEMIN, FALSE, 0);
        SendMessageW(slider, TBM_SETRANGEMAX, FALSE, static_cast<LPARAM>(*m.maximum));
        // Not while the person drags it: the thumb is theirs.
        if (GetCapture() != slider) SendMessageW(slider, TBM_SETPOS, TRUE, static_cast<LPARAM>(*m.brightness));
    }
    SetDlgItemTextW(flyout_, kValueId + n, known ? std::to_wstring(*m.brightness).c_str() : L"\u2026");
}

void App::on_slider(HWND slider) {
    int n = GetDlgCtrlID(slider) - kSliderId;
    if (n < 0 || static_cast<std::size_t>(n) >= monitors_.size()) return;
    auto value = static_cast<uint32_t>(std::max<LRESULT>(0, SendMessageW(slider, TBM_GETPOS, 0, 0)));
    auto &m = monitors_[static_cast<std::size_t>(n)];
    if (m.brightness == value) return;
    set_brightness(static_cast<std::size_t>(n), value, true);
}

LRESULT App::flyout_message(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_HSCROLL:
        case WM_VSCROLL:
            if (lp) on_slider(reinterpret_cast<HWND>(lp));
            return 0;
        case WM_COMMAND:
            if (LOWORD(wp) == kLinkId && HIWORD(wp) == BN_CLICKED) {
                settings_.link = IsDlgButtonChecked(w, kLinkId) == BST_CHECKED;
                schedule_timer(kSaveDue, kSaveDelay);
            } else if (LOWORD(wp) == IDCANCEL) {
                close_flyout();
            }
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wp) == WA_INACTIVE) close_flyout();
            return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            HDC dc = reinterpret_cast<HDC>(wp);
            int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
            SetTextColor(dc, id >= kValueId && id < kLinkId ? theme_.dim_text : theme_.text);
            SetBkColor(dc, theme_.background);
            return reinterpret_cast<LRESULT>(theme_.brush);
        }
        case WM_ERASEBKGND: {
            RECT r;
            GetClientRect(w, &r);
            FillRect(reinterpret_cast<HDC>(wp), &r, theme_.brush);
            return 1;
        }
        case WM_DPICHANGED:
            if (IsWindowVisible(w)) build_flyout();
            return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

}  // namespace tray
