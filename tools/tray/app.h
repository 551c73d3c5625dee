// The tray program: a hidden window that owns the notification-area icon,
// the hotkeys and the monitors' workers, and hears display changes,
// resumes and the workers' reports; the flyout of sliders, the on-screen
// level, the menu and the settings window. Each window procedure only
// hands its messages to a method here; the decisions are in policy/.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitors.h"
#include "platform/win32/sdk.h"
// sdk.h first: these need its types.
#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include "policy/restore.h"
#include "policy/settings.h"

namespace tray {

// The windows' classes, by which the tests (and a second start) find them.
constexpr wchar_t kMainClass[] = L"vcpbridge tray";
constexpr wchar_t kFlyoutClass[] = L"vcpbridge flyout";
constexpr wchar_t kLevelClass[] = L"vcpbridge level";
constexpr wchar_t kSettingsClass[] = L"vcpbridge settings";

// Messages of the hidden window besides the system's.
constexpr UINT kIconMessage = WM_APP + 1;     // the icon's clicks
constexpr UINT kForegroundSeen = WM_APP + 2;  // our own hook saw a foreground change
constexpr UINT kOpenFlyout = WM_APP + 3;      // a second start asks the first to show itself
constexpr UINT kNoteUse = WM_APP + 4;         // note the process's memory and handles (for measuring)
constexpr UINT kIconId = 1;

// The menu's fixed commands (the tests choose them by these numbers).
enum Command : UINT {
    kStartAtLogin = 10,
    kOpenSettings = 11,
    kExit = 12,
    kToggleLink = 13,
    kFirstMonitorCommand = 100,  // input, power and display mode items from here
};

// Timers of the hidden window; each fires once.
enum Timer : UINT { kDisplaysSettled = 1, kRestoreDue = 2, kSaveDue = 3, kLevelDone = 4 };
constexpr Millis kSaveDelay = 1000;

// Control ids in the flyout: a slider and its value label per monitor.
constexpr int kSliderId = 1000, kValueId = 2000, kLinkId = 3000;

struct Theme {
    bool dark = false;
    COLORREF background, text, dim_text, accent;
    HBRUSH brush = nullptr;
};

struct Options {
    std::wstring settings_path;
};

class App {
   public:
    App(HINSTANCE instance, Options options);
    ~App();
    int run();

    LRESULT main_message(HWND w, UINT m, WPARAM wp, LPARAM lp);
    LRESULT flyout_message(HWND w, UINT m, WPARAM wp, LPARAM lp);
    LRESULT level_message(HWND w, UINT m, WPARAM wp, LPARAM lp);
    LRESULT settings_message(HWND w, UINT m, WPARAM wp, LPARAM lp);

   private:
    // ---- app.cpp
    bool add_icon();
    void load_settings();
    void save_settings();
    void apply_hotkeys();
    void apply_rules();
    void find_monitors_again(bool restore);
    void restore(std::size_t monitor);
    void on_report(WPARAM generation, Report *report);
    void on_hotkey(int action);
    void on_foreground();
    void set_brightness(std::size_t monitor, uint32_t value, bool linked_move);
    void show_menu(POINT at);
    void on_command(UINT id);
    void schedule_timer(UINT id, Millis delay);
    void on_timer(UINT id);
    void load_theme();

    // ---- flyout.cpp
    void open_flyout(POINT anchor);
    void build_flyout();
    void layout_flyout();
    void close_flyout();
    void on_slider(HWND slider);
    void refresh_slider(std::size_t monitor);

    // ---- level.cpp
    void show_level(std::size_t monitor);
    void paint_level(HDC dc, const RECT &area);

    // ---- settings_window.cpp
    void open_settings();
    void build_settings();
    void fill_rules_list();
    void settings_command(UINT id, UINT code);
    Settings draft_;  // what the settings window shows, until saved

    int dip(int value, UINT dpi) const { return MulDiv(value, static_cast<int>(dpi), 96); }

    HINSTANCE instance_;
    Options options_;
    HWND main_ = nullptr, flyout_ = nullptr, level_ = nullptr, settings_window_ = nullptr;
    UINT taskbar_created_ = 0;
    NOTIFYICONDATAW icon_{};
    HICON icon_image_ = nullptr;
    bool icon_added_ = false;

    Settings settings_;
    std::string settings_error_;
    std::vector<Monitor> monitors_;
    unsigned generation_ = 0;
    PersonValues person_;
    std::vector<RestoreTries> tries_;
    std::optional<uint32_t> rule_mode_;  // the mode the rules gave the application in front
    HWINEVENTHOOK own_hook_ = nullptr;
    bool rules_installed_ = false;
    bool hotkeys_registered_[4] = {};

    Theme theme_;
    UINT flyout_dpi_ = 96;
    HFONT flyout_font_ = nullptr, flyout_title_font_ = nullptr;
    std::optional<std::size_t> level_monitor_;
    HFONT level_font_ = nullptr;
    UINT settings_dpi_ = 96;
    HFONT settings_font_ = nullptr;
    // The menu's items from kFirstMonitorCommand on: monitor, code, value.
    struct MenuItem {
        std::size_t monitor;
        uint8_t code;
        uint32_t value;
    };
    std::vector<MenuItem> menu_items_;
};

}  // namespace tray
