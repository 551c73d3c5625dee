/*
 * Runs a notification-area program that controls monitors. A hidden window on the main thread
 * receives icon events, hotkeys, timers, display changes and foreground changes, and main_message
 * passes them to the App's methods. Those queue jobs on each monitor's worker, and results come
 * back as posted Reports to on_report. Display changes and wakes go through a timer to
 * find_monitors_again, which replaces the monitor list, raises the generation so that older
 * reports are dropped, and restores remembered values. Settings are loaded first, because
 * monitors, hotkeys and application rules read them.
 */
#include "app.h"

#include <algorithm>

#include <psapi.h>

#include "readers/capabilities_parser.h"
#include "readers/mccs_table.h"
#include "system.h"
#include "vcpbridge.h"

namespace tray {

// apply_hotkeys passes a hotkey's modifiers straight to RegisterHotKey, so the policy's own
// constants must equal the Windows ones.
static_assert(kAlt == MOD_ALT && kControl == MOD_CONTROL && kShift == MOD_SHIFT && kWin == MOD_WIN);

namespace {

// VCP codes of the MCCS standard. 0xE0 lies in the range left to manufacturers, so the meaning of
// its values differs from monitor to monitor.
constexpr uint8_t kBrightness = 0x10, kInput = 0x60, kPower = 0xD6, kDisplayMode = 0xE0;

// WM_DISPLAYCHANGE comes once per monitor of a change, and a monitor that
// comes back takes a moment before its DDC/CI answers.
constexpr Millis kDisplaySettle = 500;

// The clock for RestoreTries and the timers. The 64-bit count is used because the 32-bit one wraps
// after about 49.7 days.
Millis now_ms() { return static_cast<Millis>(GetTickCount64()); }

// CreateWindowExW's last argument arrives with WM_NCCREATE and is kept in the window's user data
// for later messages. `lp` is a CREATESTRUCTW only in that message. A message that comes earlier,
// such as WM_GETMINMAXINFO, finds no App, and procedure() then leaves it to DefWindowProcW.
App *app_of(HWND w, UINT m, LPARAM lp) {
    if (m == WM_NCCREATE) {
        auto *app = static_cast<App *>(reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams);
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
        return app;
    }
    return reinterpret_cast<App *>(GetWindowLongPtrW(w, GWLP_USERDATA));
}

// Windows calls a plain function, not a method. With the method as a template argument, each
// window class gets a procedure of its own from this one body.
template <LRESULT (App::*handler)(HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    App *app = app_of(w, m, lp);
    return app ? (app->*handler)(w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}

// The library's application-name callback: a name it matched during a
// foreground change, or the name it reports when asked.
std::optional<std::wstring> g_matched;
std::wstring g_reported;
// True only while on_foreground() asks for the name, and tells on_application_name() which of the
// two texts a call fills. Without it the answer to the question would count as a matched profile.
bool g_asking = false;

int32_t VCPB_STDCALL on_application_name(const vcpb_wchar_t *name) {
    if (g_asking) g_reported = name ? name : L"";
    else g_matched = name ? name : L"";
    return 0;
}

DWORD g_main_thread = 0;
// A WinEvent procedure gets no pointer of the caller's, so on_own_hook() finds the window here.
HWND g_main_window = nullptr;

// The hook covers a range of events that also holds menu, move and other ones, so the two wanted
// are picked out by number. The work is posted and not done here, which keeps the hook procedure
// short.
void CALLBACK on_own_hook(HWINEVENTHOOK, DWORD event, HWND, LONG, LONG, DWORD, DWORD) {
    // Taken after the library's notification for the same event has run.
    if (event == EVENT_SYSTEM_FOREGROUND || event == EVENT_SYSTEM_MINIMIZEEND)
        PostMessageW(g_main_window, kForegroundSeen, 0, 0);
}

// The icon: a monitor with a sun on it, drawn at the size the
// notification area asks for.
HICON make_icon(int size) {
    HDC screen = GetDC(nullptr);
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    // A negative height puts the top row first, so y * size + x addresses a pixel counted from the
    // top left.
    header.bV5Height = -size;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void *bits = nullptr;
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO *>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color) return nullptr;
    auto *pixels = static_cast<uint32_t *>(bits);
    auto put = [&](int x, int y, uint32_t argb) {
        if (x >= 0 && y >= 0 && x < size && y < size) pixels[y * size + x] = argb;
    };
    // Pixels per unit of a drawing laid out on a 16 by 16 grid: 2 for an icon of 32 pixels. The
    // loops turn each pixel's centre into grid units, so pixel 0 lies at 0.25 there, and one set
    // of limits serves every size.
    const double s = size / 16.0;
    // The screen: a rounded frame, and the stand under it.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double fx = (x + 0.5) / s, fy = (y + 0.5) / s;
            bool frame = fx >= 1 && fx <= 15 && fy >= 2 && fy <= 12;
            bool inner = fx >= 2.2 && fx <= 13.8 && fy >= 3.2 && fy <= 10.8;
            bool stand = (fx >= 7 && fx <= 9 && fy > 12 && fy <= 13.5) || (fx >= 5 && fx <= 11 && fy > 13.5 && fy <= 14.5);
            if (frame && !inner) put(x, y, 0xFFE8E8E8);
            else if (inner) put(x, y, 0xFF1F5FAF);
            else if (stand) put(x, y, 0xFFE8E8E8);
            // The sun: a disc in the screen.
            double dx = fx - 8, dy = fy - 7;
            // Compared with the squared radius, about 2.5 units, which saves the root. It is drawn
            // after the screen, so it covers it.
            if (dx * dx + dy * dy <= 6.3) put(x, y, 0xFFFFD040);
        }
    // CreateIconIndirect requires a mask bitmap even when the colour bitmap has an alpha channel.
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect makes its own copies, so both bitmaps are deleted here. The icon belongs
    // to the caller and is destroyed in ~App.
    DeleteObject(color);
    DeleteObject(mask);
    return icon;
}

// A name from the MCCS table goes first. Without one, value 5 becomes "Mode 5" for the display
// mode and "Value 0x05" for other codes.
std::string value_label(uint8_t code, uint32_t value) {
    if (const char *name = vcpctl::mccs::value_name(code, value)) return name;
    char text[32];
    std::snprintf(text, sizeof text, code == kDisplayMode ? "Mode %u" : "Value 0x%02X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

App::App(HINSTANCE instance, Options options) : instance_(instance), options_(std::move(options)) {
    g_main_thread = GetCurrentThreadId();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    load_theme();

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpfnWndProc = procedure<&App::main_message>;
    wc.lpszClassName = kMainClass;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = procedure<&App::flyout_message>;
    wc.lpszClassName = kFlyoutClass;
    // The same structure registers all four classes, so what is set for one stays for the next;
    // that is why the style goes back to 0 after the flyout.
    wc.style = CS_DROPSHADOW;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = procedure<&App::level_message>;
    wc.lpszClassName = kLevelClass;
    wc.style = 0;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = procedure<&App::settings_message>;
    wc.lpszClassName = kSettingsClass;
    wc.hIcon = nullptr;
    RegisterClassExW(&wc);

    // Top-level but never shown: display changes and power events reach
    // top-level windows only.
    main_ = CreateWindowExW(WS_EX_TOOLWINDOW, kMainClass, L"vcpbridge tray", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                            nullptr, instance, this);
    // Set before apply_rules() installs the hook whose procedure posts to this window.
    g_main_window = main_;
    // The number of this message is given out at run time, so main_message compares it after its
    // switch and not in a case.
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

    // The order matters: the calls below read the settings, and they need main_ for reports,
    // hotkeys and timers. Nothing is restored at the start, as no value has been set by the person
    // yet.
    load_settings();
    find_monitors_again(false);
    apply_hotkeys();
    apply_rules();
    add_icon();
}

App::~App() {
    if (icon_added_) Shell_NotifyIconW(NIM_DELETE, &icon_);
    for (int i = 0; i < 4; ++i)
        if (hotkeys_registered_[i]) UnregisterHotKey(main_, i + 1);
    if (rules_installed_) {
        ovri_unhook_windows_event();
        PJT_SetCallback(nullptr);
    }
    if (own_hook_) UnhookWinEvent(own_hook_);
    monitors_.clear();  // ends the workers
    if (icon_image_) DestroyIcon(icon_image_);
    for (HFONT f : {flyout_font_, flyout_title_font_, level_font_, settings_font_})
        if (f) DeleteObject(f);
    if (theme_.brush) DeleteObject(theme_.brush);
}

// GetMessageW gives 0 for WM_QUIT, which WM_DESTROY of the hidden window posts, and -1 on an
// error; both end the loop. A message that IsDialogMessageW took has been handled and must not be
// dispatched a second time.
int App::run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Tab, arrows, Enter and Escape in the flyout and the settings window.
        if (flyout_ && IsWindowVisible(flyout_) && IsDialogMessageW(flyout_, &msg)) continue;
        if (settings_window_ && IsDialogMessageW(settings_window_, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

void App::load_theme() {
    theme_.dark = apps_use_dark_theme();
    if (theme_.dark) {
        theme_.background = RGB(0x2B, 0x2B, 0x2B);
        theme_.text = RGB(0xF2, 0xF2, 0xF2);
        theme_.dim_text = RGB(0xB8, 0xB8, 0xB8);
        theme_.accent = RGB(0x60, 0xCD, 0xFF);
    } else {
        theme_.background = RGB(0xF3, 0xF3, 0xF3);
        theme_.text = RGB(0x1A, 0x1A, 0x1A);
        theme_.dim_text = RGB(0x5C, 0x5C, 0x5C);
        theme_.accent = RGB(0x00, 0x5F, 0xB8);
    }
    // This also runs when the system colours change, so the brush of the previous theme is deleted
    // before its place is taken.
    if (theme_.brush) DeleteObject(theme_.brush);
    theme_.brush = CreateSolidBrush(theme_.background);
}

// ---- The icon --------------------------------------------------------------

bool App::add_icon() {
    // Drawn once and kept, since the icon is added again whenever Explorer restarts.
    if (!icon_image_) icon_image_ = make_icon(GetSystemMetrics(SM_CXSMICON));
    icon_ = NOTIFYICONDATAW{};
    icon_.cbSize = sizeof icon_;
    icon_.hWnd = main_;
    icon_.uID = kIconId;
    icon_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    icon_.uCallbackMessage = kIconMessage;
    icon_.hIcon = icon_image_;
    lstrcpynW(icon_.szTip, L"Monitor brightness", ARRAYSIZE(icon_.szTip));
    icon_added_ = Shell_NotifyIconW(NIM_ADD, &icon_) != 0;
    FILETIME created, exited, kernel, user, now;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimeAsFileTime(&now);
    // A FILETIME is two halves counting 100 ns units, so dividing the difference by 10000 gives
    // milliseconds.
    auto ticks = [](const FILETIME &t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    note(std::string(icon_added_ ? "icon added" : "icon refused") + ", " +
         std::to_string((ticks(now) - ticks(created)) / 10000) + " ms after the process started");
    if (icon_added_) {
        // Version 4 changes what the icon's messages carry: the event in the low word of lParam
        // and the point in wParam, which is how main_message reads them. It can be set only once
        // the icon exists.
        icon_.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &icon_);
    }
    return icon_added_;
}

// ---- Settings ---------------------------------------------------------------

void App::load_settings() {
    std::string error;
    auto text = read_settings_file(options_.settings_path, error);
    // The defaults go in first and are replaced only by a file that parses as a whole. An absent
    // file leaves both `text` and `error` empty, so the defaults then apply without a message.
    settings_ = Settings{};
    settings_error_.clear();
    if (text) {
        auto parsed = parse_settings(*text, narrow(options_.settings_path));
        if (parsed.settings) settings_ = std::move(*parsed.settings);
        else error = parsed.error;
    }
    if (!error.empty()) {
        // Nothing of a file that is wrong anywhere is used; it is left as it
        // is for the person to mend, and not written over.
        settings_error_ = error;
        std::wstring message = L"The settings could not be used, so the defaults are in force:\n\n" + wide(error);
        MessageBoxW(nullptr, message.c_str(), L"Monitor brightness", MB_OK | MB_ICONWARNING);
    }
}

void App::save_settings() {
    // While the loaded file is in error nothing is written, so a change made from the menu lasts
    // only for this run and the person's file keeps its text.
    if (!settings_error_.empty()) return;
    std::string error;
    if (!write_settings_file(options_.settings_path, settings_text(settings_), error))
        MessageBoxW(nullptr, wide(error).c_str(), L"Monitor brightness", MB_OK | MB_ICONWARNING);
}

// The id of a hotkey is its action's index plus one, and main_message takes the one off again. Old
// registrations are released first, so this can be called again after a change. A key that Windows
// refuses, for example because another program holds it, only leaves its flag false.
void App::apply_hotkeys() {
    for (int i = 0; i < 4; ++i) {
        if (hotkeys_registered_[i]) UnregisterHotKey(main_, i + 1);
        hotkeys_registered_[i] = false;
        auto &key = settings_.hotkeys[i];
        // MOD_NOREPEAT: a key held down steps once per press.
        if (key) hotkeys_registered_[i] = RegisterHotKey(main_, i + 1, key->modifiers | MOD_NOREPEAT, key->key) != 0;
    }
}

// The library's profile table and foreground watcher, with no monitor
// selected: the library identifies the application in front and matches
// it, and the tray sends the mode through each monitor's worker, so that
// one exchange at a time reaches a monitor.
void App::apply_rules() {
    // Takes down what an earlier call installed, so that the rules can be applied again without
    // two watchers running.
    if (rules_installed_) {
        ovri_unhook_windows_event();
        rules_installed_ = false;
    }
    if (own_hook_) {
        UnhookWinEvent(own_hook_);
        own_hook_ = nullptr;
    }
    rule_mode_.reset();
    init_AppSync();
    // Without profiles no hook is installed and rule_mode_ stays empty, so restore() sends no
    // display mode.
    if (settings_.applications.profiles.empty()) return;
    PJT_SetCallback(on_application_name);
    // The default mode is in force before entries with mode 99 are stored.
    if (!ovri_init_windows_evenet_hook(settings_.default_mode())) return;
    rules_installed_ = true;
    for (auto &p : settings_.applications.profiles) ovri_set_app_string(wide(p.executable).c_str(), p.mode, 0);
    // Installed after the library's own hook, because on_foreground() needs the match that the
    // library reports for the same event. Out-of-context events arrive through this thread's
    // message loop, so the globals are used on one thread, and the tray's own windows do not count
    // as a change of application.
    own_hook_ = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_MINIMIZEEND, nullptr, on_own_hook, 0, 0,
                                WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
}

void App::on_foreground() {
    // The match, if there was one, is already in g_matched from the library's hook. This call asks
    // for the name as well, to tell an application without a profile, which gets the default mode,
    // from one that could not be identified.
    g_asking = true;
    g_reported.clear();
    PJT_SetAppNameCallback();
    g_asking = false;
    uint32_t mode = g_matched ? settings_.mode_for(narrow(*g_matched)) : settings_.default_mode();
    // Used up here, or the next application without a profile would inherit this one's mode.
    g_matched.reset();
    // rule_mode_ keeps its earlier value in that case, and no monitor is written to.
    if (g_reported.empty()) return;  // nothing identified yet
    rule_mode_ = mode;
    for (auto &m : monitors_) {
        auto caps = vcpctl::caps::parse(m.capabilities);
        if (m.capabilities_known && caps.feature(kDisplayMode)) m.worker->ensure(kDisplayMode, mode);
    }
}

// ---- Monitors ----------------------------------------------------------------

void App::find_monitors_again(bool restore_values) {
    bool flyout_open = flyout_ && IsWindowVisible(flyout_);
    if (flyout_open) close_flyout();
    monitors_.clear();  // every worker ends, and with it its handle
    note("workers ended");
    // Reports of the ended workers may still wait in the message queue. They carry the old number,
    // so on_report() drops them and does not apply them to a new monitor with the same index.
    ++generation_;
    monitors_ = find_monitors(main_, generation_);
    note("found " + std::to_string(monitors_.size()) + " monitors" + (restore_values ? ", restoring" : ""));
    // Kept parallel to monitors_: both are used with the same index and must be rebuilt together.
    tries_.assign(monitors_.size(), RestoreTries{});
    bool added = false;
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        auto &m = monitors_[i];
        // Every monitor is asked again, as the new entries start without capabilities and without
        // a maximum, and the menu, slider and hotkeys depend on those.
        m.worker->capabilities();
        m.worker->read(kBrightness);
        if (restore_values) {
            // Started before the jobs are queued, since on_report() counts a failed ensure only
            // while the tries are active.
            tries_[i].start(now_ms());
            restore(i);
        }
        auto known = std::find_if(settings_.monitors.begin(), settings_.monitors.end(),
                                  [&](const MonitorSettings &s) { return s.id == m.id; });
        if (known == settings_.monitors.end() && settings_.monitors.size() < kMostMonitors) {
            // Listed in the file, so that a person finds where its link range goes.
            settings_.monitors.push_back({m.id, LinkRange{}});
            added = true;
        }
    }
    // Saved by timer, so several additions and changes close together end in one write.
    if (added) schedule_timer(kSaveDue, kSaveDelay);
}

// The values the person set, and the mode the rules give the application
// in front, written where the monitor shows others.
void App::restore(std::size_t i) {
    auto &m = monitors_[i];
    // Looked up by the monitor's id and not by its index, because the order may differ after
    // monitors were found again.
    for (auto [code, value] : person_.of(m.id)) m.worker->ensure(code, value);
    if (rule_mode_ && rules_installed_) {
        // Only to a monitor that lists the mode's code; its capabilities
        // may not be known yet, and then the mode follows their report.
        auto caps = vcpctl::caps::parse(m.capabilities);
        if (m.capabilities_known && caps.feature(kDisplayMode)) m.worker->ensure(kDisplayMode, *rule_mode_);
    }
}

// Runs on the main thread for each finished job and is where the monitor's state is updated. The
// report was posted as a bare pointer and belongs to this method from here on, so it is taken into
// a unique_ptr before the first return; even a report that is dropped is freed.
void App::on_report(WPARAM generation, Report *report) {
    std::unique_ptr<Report> r(report);
    // The cast also turns a negative index into a huge one, so a single comparison covers both
    // ends.
    if (generation != generation_ || static_cast<std::size_t>(r->monitor) >= monitors_.size()) return;
    std::size_t i = static_cast<std::size_t>(r->monitor);
    auto &m = monitors_[i];
    note("monitor " + std::to_string(i + 1) + ": job " + std::to_string(r->job.kind) + " code " +
         std::to_string(r->job.code) + (r->ok ? " done" : " failed") + ", value " + std::to_string(r->current));
    switch (r->job.kind) {
        case Job::capabilities:
            // Set on failure too: the question has been answered, and the menu then says that
            // nothing is listed and no longer that the monitor is being asked.
            m.capabilities_known = true;
            if (r->ok) {
                m.capabilities = r->capabilities;
                auto caps = vcpctl::caps::parse(m.capabilities);
                // The values the menu marks.
                for (uint8_t code : {kInput, kPower, kDisplayMode})
                    if (caps.feature(code)) m.worker->read(code);
                // Right after a search restore() has to skip the mode, because the capabilities
                // are not known yet. Here they are, so the mode follows if the tries are still
                // running.
                if (tries_[i].active() && rule_mode_ && rules_installed_ && caps.feature(kDisplayMode))
                    m.worker->ensure(kDisplayMode, *rule_mode_);
            }
            break;
        case Job::read:
        case Job::ensure:
            if (r->ok && r->job.code == kBrightness) {
                // Until this is known, set_brightness() and the hotkeys pass the monitor by, as
                // they have no scale to work on.
                m.maximum = r->maximum;
                // A value the person moved meanwhile stays.
                if (r->job.kind == Job::ensure || !m.brightness || !person_.get(m.id, kBrightness))
                    m.brightness = std::min(r->current, r->maximum);
                refresh_slider(i);
            }
            if (r->job.kind == Job::ensure && tries_[i].active()) {
                if (r->ok) {
                    // The first ensure that succeeds ends the tries for this monitor. After a
                    // failure failed() picks the next time, or answers false once the window has
                    // closed, and then no timer is set.
                    tries_[i].succeeded();
                } else if (tries_[i].failed(now_ms())) {
                    note("trying again in " + std::to_string(tries_[i].next_try() - now_ms()) + " ms");
                    // The clock is read again after failed() has set the time, so the difference
                    // could have dropped below zero.
                    schedule_timer(kRestoreDue, std::max<Millis>(0, tries_[i].next_try() - now_ms()));
                }
            }
            break;
        case Job::write:
            break;
    }
}

void App::set_brightness(std::size_t i, uint32_t value, bool linked_move) {
    auto &m = monitors_[i];
    if (!m.maximum) return;
    value = std::min(value, *m.maximum);
    // Stored before the monitor has answered, so the slider moves at once and a quick second
    // hotkey press steps on from the new value.
    m.brightness = value;
    // Remembered as the person's own value, which restore() brings back after a wake or display
    // change. Linked monitors come through here as well, so their values are remembered too.
    person_.set(m.id, kBrightness, value);
    m.worker->set(kBrightness, value);
    refresh_slider(i);
    if (!linked_move || !settings_.link) return;
    // The link carries a place within the range and not the value. At 100 of 100 with a range of 0
    // to 100 the place is 100, and a monitor with a range of 20 to 80 on a scale of 100 is set to
    // 80.
    uint32_t position = link_position(value, *m.maximum, settings_.link_range(m.id));
    for (std::size_t j = 0; j < monitors_.size(); ++j) {
        if (j == i || !monitors_[j].maximum) continue;
        // The false stops the move from being linked onward; otherwise two monitors would call
        // each other without end.
        set_brightness(j, link_value(position, *monitors_[j].maximum, settings_.link_range(monitors_[j].id)), false);
    }
}

void App::on_hotkey(int action) {
    if (action < 0 || action > 3) return;
    auto a = static_cast<HotkeyAction>(action);
    bool all = a == HotkeyAction::all_up || a == HotkeyAction::all_down;
    int percent = (a == HotkeyAction::up || a == HotkeyAction::all_up) ? settings_.step : -settings_.step;
    POINT cursor{};
    GetCursorPos(&cursor);
    // The nearest monitor is taken when the cursor lies on none, so there is a display to compare
    // with.
    HMONITOR under = MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST);
    std::optional<std::size_t> shown;
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        auto &m = monitors_[i];
        // More than one monitor can belong to the same display, and each of them takes the step.
        if (!all && m.display != under) continue;
        if (!m.maximum || !m.brightness) continue;
        // From the value last asked for, so two quick presses make two steps.
        set_brightness(i, stepped(*m.brightness, *m.maximum, percent), false);
        // The level window shows one monitor, the first that was moved. If no monitor could be
        // moved it does not appear.
        if (!shown) shown = i;
    }
    if (shown) show_level(*shown);
}

// ---- The menu ----------------------------------------------------------------

void App::show_menu(POINT at) {
    HMENU menu = CreatePopupMenu();
    // A monitor command's id is kFirstMonitorCommand plus its index in this list, which
    // on_command() turns back into monitor, code and value. The list therefore outlives the menu
    // and is emptied only when the next one is built.
    menu_items_.clear();
    auto add_feature = [&](HMENU into, std::size_t i, uint8_t code, const wchar_t *title) {
        auto &m = monitors_[i];
        auto caps = vcpctl::caps::parse(m.capabilities);
        const auto *feature = caps.feature(code);
        // Only what the monitor lists: an input it does not list is never offered.
        if (!feature || !feature->values || feature->values->empty()) return;
        HMENU sub = CreatePopupMenu();
        for (auto &v : *feature->values) {
            UINT id = kFirstMonitorCommand + static_cast<UINT>(menu_items_.size());
            menu_items_.push_back({i, code, v.value});
            AppendMenuW(sub, MF_STRING, id, wide(value_label(code, v.value)).c_str());
        }
        AppendMenuW(into, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), title);
    };
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        HMENU into = menu;
        // With a single monitor `into` stays the menu itself, so its entries stand at the top
        // level.
        if (monitors_.size() > 1) {
            into = CreatePopupMenu();
            AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(into), wide(monitors_[i].name).c_str());
        }
        add_feature(into, i, kInput, L"&Input");
        add_feature(into, i, kPower, L"&Power");
        add_feature(into, i, kDisplayMode, L"&Display mode");
        // This count works for a single monitor only because the common entries are added after
        // the loop.
        if (GetMenuItemCount(into) == 0)
            AppendMenuW(into, MF_STRING | MF_GRAYED, 0,
                        monitors_[i].capabilities_known ? L"No input or power listed" : L"Asking the monitor\u2026");
    }
    if (monitors_.empty()) AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, L"No monitor answers");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | (settings_.link ? MF_CHECKED : 0), kToggleLink, L"&Link monitors");
    AppendMenuW(menu, MF_STRING | (starts_at_login() ? MF_CHECKED : 0), kStartAtLogin, L"&Start at login");
    AppendMenuW(menu, MF_STRING, kOpenSettings, L"Se&ttings\u2026");
    AppendMenuW(menu, MF_STRING, kExit, L"E&xit");
    // The menu closes when the person clicks elsewhere only if its owner is
    // in front.
    SetForegroundWindow(main_);
    TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, main_, nullptr);
    // The customary empty message after a notification-area menu; without it the next menu may
    // close as soon as it opens.
    PostMessageW(main_, WM_NULL, 0, 0);
    // Destroys the submenus along with it, since they are attached.
    DestroyMenu(menu);
}

void App::on_command(UINT id) {
    switch (id) {
        case kStartAtLogin:
            set_start_at_login(!starts_at_login());
            return;
        case kOpenSettings:
            open_settings();
            return;
        case kExit:
            // Leads to WM_DESTROY, which posts the quit message that ends run().
            DestroyWindow(main_);
            return;
        case kToggleLink:
            settings_.link = !settings_.link;
            if (flyout_) CheckDlgButton(flyout_, kLinkId, settings_.link ? BST_CHECKED : BST_UNCHECKED);
            schedule_timer(kSaveDue, kSaveDelay);
            return;
    }
    // The lower bound is tested first, because the unsigned subtraction would wrap round for a
    // smaller id.
    if (id >= kFirstMonitorCommand && id - kFirstMonitorCommand < menu_items_.size()) {
        auto item = menu_items_[id - kFirstMonitorCommand];
        // The monitors may have been found again while the menu was open, and there may be fewer
        // now.
        if (item.monitor < monitors_.size()) {
            auto &m = monitors_[item.monitor];
            m.worker->set(item.code, item.value);
            // Input and power are not brought back after a wake: the person
            // may have moved the monitor to another computer meanwhile.
            if (item.code == kDisplayMode) person_.set(m.id, item.code, item.value);
        }
    }
}

// ---- Timers --------------------------------------------------------------------

void App::schedule_timer(UINT id, Millis delay) {
    // SetTimer with an id that is already running starts that timer afresh. That makes one search
    // out of a burst: display changes at 0, 200 and 400 ms with a delay of 500 ms fire once, at
    // about 900 ms.
    SetTimer(main_, id, static_cast<UINT>(std::max<Millis>(delay, USER_TIMER_MINIMUM)), nullptr);
}

void App::on_timer(UINT id) {
    KillTimer(main_, id);  // each one fires once
    note("timer " + std::to_string(id));
    switch (id) {
        case kDisplaysSettled:
            find_monitors_again(true);
            break;
        case kRestoreDue: {
            // One timer serves all monitors: those that are due are tried now, and `next` collects
            // the earliest time among the rest, with -1 for none. A try that fails sets its own
            // next time through on_report().
            Millis now = now_ms(), next = -1;
            for (std::size_t i = 0; i < tries_.size(); ++i) {
                if (!tries_[i].active()) continue;
                if (tries_[i].next_try() <= now) restore(i);
                else next = next < 0 ? tries_[i].next_try() : std::min(next, tries_[i].next_try());
            }
            if (next >= 0) schedule_timer(kRestoreDue, next - now);
            break;
        }
        case kSaveDue:
            save_settings();
            break;
        case kLevelDone:
            if (level_) ShowWindow(level_, SW_HIDE);
            level_monitor_.reset();
            break;
    }
}

// ---- The hidden window -----------------------------------------------------------

LRESULT App::main_message(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case kIconMessage:
            switch (LOWORD(lp)) {
                case NIN_SELECT:
                case NIN_KEYSELECT:
                case WM_LBUTTONUP: {
                    POINT at{GET_X_LPARAM(wp), GET_Y_LPARAM(wp)};
                    if (LOWORD(lp) == WM_LBUTTONUP) GetCursorPos(&at);
                    if (flyout_ && IsWindowVisible(flyout_)) close_flyout();
                    else open_flyout(at);
                    return 0;
                }
                case WM_CONTEXTMENU:
                case WM_RBUTTONUP: {
                    POINT at{GET_X_LPARAM(wp), GET_Y_LPARAM(wp)};
                    if (LOWORD(lp) == WM_RBUTTONUP) GetCursorPos(&at);
                    show_menu(at);
                    return 0;
                }
            }
            return 0;
        case kOpenFlyout: {
            POINT at{};
            GetCursorPos(&at);
            open_flyout(at);
            return 0;
        }
        case kWorkerReport:
            on_report(wp, reinterpret_cast<Report *>(lp));
            return 0;
        case kNoteUse: {
            // The extended structure goes in through a pointer to the plain one, and cb tells the
            // function which of the two it has.
            PROCESS_MEMORY_COUNTERS_EX memory{};
            memory.cb = sizeof memory;
            DWORD handles = 0;
            GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&memory),
                                 sizeof memory);
            GetProcessHandleCount(GetCurrentProcess(), &handles);
            note("use: " + std::to_string(memory.PrivateUsage) + " private bytes, " +
                 std::to_string(memory.WorkingSetSize) + " working set, " + std::to_string(handles) + " handles, " +
                 std::to_string(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)) + " user objects, " +
                 std::to_string(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)) + " GDI objects");
            return 0;
        }
        case kForegroundSeen:
            on_foreground();
            return 0;
        case WM_HOTKEY:
            on_hotkey(static_cast<int>(wp) - 1);
            return 0;
        case WM_COMMAND:
            on_command(LOWORD(wp));
            return 0;
        case WM_TIMER:
            on_timer(static_cast<UINT>(wp));
            return 0;
        case WM_DISPLAYCHANGE:
            note("display change");
            // One look once the burst is over.
            schedule_timer(kDisplaysSettled, kDisplaySettle);
            return 0;
        case WM_POWERBROADCAST:
            // The automatic resume comes on every wake, with or without a person.
            if (wp == PBT_APMRESUMEAUTOMATIC) {
                note("resumed");
                // The same timer as for a display change, so a wake that also changes the displays
                // leads to one search.
                schedule_timer(kDisplaysSettled, kDisplaySettle);
            }
            return TRUE;
        case WM_SETTINGCHANGE:
            // The name is checked for null first, as this message can come without one.
            if (lp && lstrcmpW(reinterpret_cast<const wchar_t *>(lp), L"ImmersiveColorSet") == 0) {
                load_theme();
                if (flyout_) InvalidateRect(flyout_, nullptr, TRUE);
            }
            return 0;
        case WM_CLOSE:
            DestroyWindow(w);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    // RegisterWindowMessageW gives 0 on failure, and 0 is WM_NULL, which show_menu() posts;
    // without the second test each menu would then add the icon again.
    if (m == taskbar_created_ && m != 0) {
        // Explorer started again: the icon is gone with the old one.
        add_icon();
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

}  // namespace tray
