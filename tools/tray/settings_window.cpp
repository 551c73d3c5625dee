// The settings window: which display mode each application gets (the
// library's profile table), the mode every other one gets, and the
// hotkeys. Nothing takes effect before Save, and Save takes all of it or,
// when a hotkey is wrong, none.
#include <set>

#include "app.h"
#include "base/text.h"
#include "readers/capabilities_parser.h"
#include "system.h"

namespace tray {

namespace {

// Control ids within the settings window. The numbers start at 10 to stay clear of IDOK (1) and
// IDCANCEL (2), which the Save and Close buttons use. The four hotkey fields must stay consecutive
// and in the order of Settings::hotkeys, because they are addressed as kKeyUp + i. The plain
// labels count up from kLabels, so nothing else may use ids from there on.
enum Control : int {
    kRulesTitle = 10, kApplication, kMode, kAdd, kRules, kRemove, kOtherTitle, kOtherMode,
    kKeysTitle = 20, kKeyUp, kKeyDown, kKeyAllUp, kKeyAllDown, kStep,
    kLabels = 40,
};

constexpr int kSettingsWidth = 480;

std::wstring mode_text(uint32_t mode) {
    return mode == vcpctl::kDefaultModeMarker ? L"the default mode" : L"mode " + std::to_wstring(mode);
}

}  // namespace

// Keeps at most one settings window: a second call brings the open one to the front and leaves its
// draft alone. Otherwise the draft starts as a fresh copy of the settings in force, so edits from
// a window closed without Save are gone.
void App::open_settings() {
    if (settings_window_) {
        ShowWindow(settings_window_, SW_SHOWNORMAL);
        SetForegroundWindow(settings_window_);
        return;
    }
    draft_ = settings_;
    // Created hidden and with a placeholder size of 10 by 10; build_settings() sets the real size
    // before the window is shown.
    settings_window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kSettingsClass, L"Monitor brightness settings",
                                       WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                                       CW_USEDEFAULT, CW_USEDEFAULT, 10, 10, nullptr, nullptr, instance_, this);
    use_dark_title_bar(settings_window_, theme_.dark);
    build_settings();
    ShowWindow(settings_window_, SW_SHOWNORMAL);
    SetForegroundWindow(settings_window_);
}

// Builds all controls from draft_ for the window's current DPI, then fits the window around them.
// It runs when the window opens and again on a DPI change, so it first removes whatever an earlier
// run left. The layout goes from top to bottom, with y as the top of the next row.
void App::build_settings() {
    HWND w = settings_window_;
    // Asks for the first child anew each time, since the one just destroyed can't lead to the
    // next.
    for (HWND child = GetWindow(w, GW_CHILD); child; child = GetWindow(w, GW_CHILD)) DestroyWindow(child);
    settings_dpi_ = window_dpi(w);
    UINT d = settings_dpi_;
    // Deleted only after the children that drew with it are gone.
    if (settings_font_) DeleteObject(settings_font_);
    settings_font_ = message_font(d);
    int pad = dip(14, d), row = dip(26, d), gap = dip(8, d), width = dip(kSettingsWidth, d), inner = width - 2 * pad;
    int y = pad, labels = kLabels;
    // Makes one child control with the shared font. The id travels in the menu parameter, as
    // Windows expects for child windows, and is what GetDlgItem and WM_COMMAND use later.
    auto make = [&](const wchar_t *cls, const wchar_t *text, DWORD style, int id, int x, int top, int cx, int cy,
                    DWORD ex = 0) {
        HWND c = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, top, cx, cy, w,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(settings_font_), FALSE);
        return c;
    };
    auto label = [&](const wchar_t *text, int x, int top, int cx) {
        make(L"STATIC", text, SS_LEFT | SS_CENTERIMAGE, labels++, x, top, cx, row);
    };

    make(L"STATIC", L"The display mode an application gets when it comes to the front:", SS_LEFT, kRulesTitle, pad,
         y, inner, row);
    y += row;
    // The application field takes what the mode list, the button and two gaps leave of the row: in
    // unscaled units 452 - 130 - 88 - 16 = 218.
    int button = dip(88, d), mode_width = dip(130, d), app_width = inner - mode_width - button - 2 * gap;
    // An editable combo box, so that an application that is not running can be typed in. The
    // height given to a combo box includes its dropped list, hence 200 rather than one row.
    HWND application = make(L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, kApplication,
                            pad, y, app_width, dip(200, d));
    for (auto &name : running_applications())
        SendMessageW(application, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(name).c_str()));
    SendMessageW(application, CB_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(L"an application, e.g. game.exe"));
    // The modes the monitors list for the display mode code, else the first few.
    std::set<uint32_t> listed;
    // Gathers the modes of all monitors in a set, which drops duplicates and keeps them in
    // ascending order for both lists below.
    for (auto &m : monitors_) {
        auto caps = vcpctl::caps::parse(m.capabilities);
        if (auto *f = caps.feature(0xE0); f && f->values)
            for (auto &v : *f->values) listed.insert(v.value);
    }
    // When no monitor lists any values, modes 0 to 7 are offered, so the lists are not empty.
    if (listed.empty())
        for (uint32_t v = 0; v < 8; ++v) listed.insert(v);
    HWND mode = make(L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kMode, pad + app_width + gap, y,
                     mode_width, dip(200, d));
    HWND other = nullptr;
    for (uint32_t v : listed) {
        auto index = SendMessageW(mode, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(mode_text(v).c_str()));
        // The mode number is kept as the item's data, so Add and Save read it from there and need
        // not parse the shown text.
        SendMessageW(mode, CB_SETITEMDATA, static_cast<WPARAM>(index), v);
    }
    auto index = SendMessageW(mode, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(mode_text(99).c_str()));
    // Only this list offers the default as a choice; in the list for every other application it
    // would refer to itself.
    SendMessageW(mode, CB_SETITEMDATA, static_cast<WPARAM>(index), vcpctl::kDefaultModeMarker);
    // A first choice is selected from the start, so Add finds a mode without the person having
    // picked one.
    SendMessageW(mode, CB_SETCURSEL, 0, 0);
    make(L"BUTTON", L"&Add", WS_TABSTOP | BS_PUSHBUTTON, kAdd, pad + inner - button, y, button, row);
    y += row + gap;
    make(L"LISTBOX", L"", WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, kRules, pad, y,
         inner - button - gap, dip(110, d), WS_EX_CLIENTEDGE);
    make(L"BUTTON", L"&Remove", WS_TABSTOP | BS_PUSHBUTTON, kRemove, pad + inner - button, y, button, row);
    y += dip(110, d) + gap;
    label(L"Every other application gets:", pad, y, inner - mode_width - gap);
    other = make(L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kOtherMode,
                 pad + inner - mode_width, y, mode_width, dip(200, d));
    for (uint32_t v : listed) {
        auto i = SendMessageW(other, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(mode_text(v).c_str()));
        SendMessageW(other, CB_SETITEMDATA, static_cast<WPARAM>(i), v);
        // A default mode that is not among the listed ones leaves the list without a selection;
        // Save then keeps the mode the draft has.
        if (v == draft_.default_mode()) SendMessageW(other, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    }
    y += row + 2 * gap;

    make(L"STATIC", L"Hotkeys (e.g. Ctrl+Alt+PageUp; empty for none):", SS_LEFT, kKeysTitle, pad, y, inner, row);
    y += row;
    const wchar_t *names[] = {L"Brighter, monitor under the pointer", L"Darker, monitor under the pointer",
                              L"Brighter, every monitor", L"Darker, every monitor"};
    int edit = dip(190, d);
    // The order of names, of draft_.hotkeys and of the ids from kKeyUp on must be the same, as i
    // indexes all three.
    for (int i = 0; i < 4; ++i) {
        label(names[i], pad, y, inner - edit - gap);
        auto &key = draft_.hotkeys[i];
        make(L"EDIT", key ? wide(hotkey_text(*key)).c_str() : L"", WS_TABSTOP | ES_AUTOHSCROLL, kKeyUp + i,
             pad + inner - edit, y, edit, row, WS_EX_CLIENTEDGE);
        y += row + gap / 2;
    }
    label(L"Step, in percent of the monitor's range", pad, y, inner - edit - gap);
    // ES_NUMBER admits only typed digits; the range 1 to 50 is checked on Save.
    make(L"EDIT", std::to_wstring(draft_.step).c_str(), WS_TABSTOP | ES_NUMBER, kStep, pad + inner - edit, y, edit,
         row, WS_EX_CLIENTEDGE);
    y += row + 2 * gap;
    make(L"BUTTON", L"&Save", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, pad + inner - 2 * button - gap, y, button, row);
    make(L"BUTTON", L"Close", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, pad + inner - button, y, button, row);
    y += row + pad;
    fill_rules_list();

    // y has become the height of the content. The rectangle is grown by the frame and title bar,
    // as SetWindowPos takes the outer size and not the client area.
    RECT r{0, 0, width, y};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE)));
    SetWindowPos(w, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Shows the draft's profiles in their own order. The list box must stay without LBS_SORT, because
// Remove uses the selected row as an index into the profiles.
void App::fill_rules_list() {
    HWND list = GetDlgItem(settings_window_, kRules);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (auto &p : draft_.applications.profiles) {
        std::wstring line = wide(p.executable) + L"  \u2192  " + mode_text(p.mode);
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
}

// Handles the window's buttons. Add and Remove change only draft_ and redraw the list; Save builds
// a separate copy, checks it and only then replaces settings_. The error helper returns nothing,
// so "return error(...)" shows the message and leaves with everything as it was.
void App::settings_command(UINT id, UINT code) {
    HWND w = settings_window_;
    auto error = [&](const std::wstring &text) { MessageBoxW(w, text.c_str(), L"Settings", MB_OK | MB_ICONWARNING); };
    switch (id) {
        case kAdd: {
            if (code != BN_CLICKED) return;
            wchar_t text[300] = {};
            GetDlgItemTextW(w, kApplication, text, 300);
            std::string name = narrow(text);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            if (name.empty()) return error(L"Pick or type an application first.");
            // Profiles are named by file name alone, the same form running_applications() offers,
            // so a path is refused.
            if (name.find_first_of("\\/:") != std::string::npos)
                return error(L"Give the executable's file name only, e.g. game.exe.");
            HWND mode = GetDlgItem(w, kMode);
            auto selected = SendMessageW(mode, CB_GETCURSEL, 0, 0);
            auto value = static_cast<uint32_t>(SendMessageW(mode, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0));
            auto &profiles = draft_.applications.profiles;
            bool updated = false;
            for (auto &p : profiles) {
                // An application already in the table, in whatever case, gets the new mode in
                // place. A second entry would make read() refuse the table on Save.
                if (!vcpctl::equal_ignoring_ascii_case(p.executable, name)) continue;
                p.mode = value;
                updated = true;
            }
            if (!updated) {
                // Checked only for a new entry, so a full table can still have its modes changed.
                if (profiles.size() >= 255) return error(L"The table holds at most 255 applications.");
                profiles.push_back({name, value});
            }
            fill_rules_list();
            return;
        }
        case kRemove: {
            if (code != BN_CLICKED) return;
            auto selected = SendDlgItemMessageW(w, kRules, LB_GETCURSEL, 0, 0);
            auto &profiles = draft_.applications.profiles;
            // LB_GETCURSEL gives a negative value when no row is selected.
            if (selected < 0 || static_cast<std::size_t>(selected) >= profiles.size()) return;
            profiles.erase(profiles.begin() + selected);
            fill_rules_list();
            return;
        }
        case IDOK: {
            Settings next = draft_;
            // What changed elsewhere while the window was open stays.
            next.link = settings_.link;
            next.monitors = settings_.monitors;
            for (int i = 0; i < 4; ++i) {
                wchar_t text[100] = {};
                GetDlgItemTextW(w, kKeyUp + i, text, 100);
                std::string keys = narrow(text), why;
                // A field that is empty or holds only spaces turns its hotkey off; it is not
                // passed to the parser as a mistake.
                if (keys.find_first_not_of(' ') == std::string::npos) {
                    next.hotkeys[i].reset();
                    continue;
                }
                next.hotkeys[i] = parse_hotkey(keys, &why);
                if (!next.hotkeys[i]) return error(wide("\"" + keys + "\": " + why));
            }
            BOOL read = FALSE;
            UINT step = GetDlgItemInt(w, kStep, &read, FALSE);
            // read is false for a field that is empty or does not hold a number that fits.
            if (!read || step < 1 || step > 50) return error(L"The step is a number from 1 to 50.");
            next.step = static_cast<int>(step);
            HWND other = GetDlgItem(w, kOtherMode);
            auto selected = SendMessageW(other, CB_GETCURSEL, 0, 0);
            // Without a selection the result is negative, and the draft's default mode stays.
            if (selected >= 0)
                next.applications.default_mode =
                    static_cast<uint32_t>(SendMessageW(other, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0));
            // The same checks as a file gets, on the text it will be.
            auto parsed = parse_settings(settings_text(next), "the settings");
            // This is also where two equal hotkeys are caught, since the loop above looks at each
            // field alone.
            if (!parsed.settings) return error(wide(parsed.error));
            settings_ = *parsed.settings;
            settings_error_.clear();  // a file that was wrong is replaced by what the person chose
            save_settings();
            apply_hotkeys();
            apply_rules();
            // A hotkey that could not be registered does not undo the save: it stays in settings_,
            // and each such key gets its own message.
            for (int i = 0; i < 4; ++i)
                if (settings_.hotkeys[i] && !hotkeys_registered_[i])
                    error(wide(hotkey_text(*settings_.hotkeys[i])) + L" is taken by another program; choose other keys.");
            return;
        }
        case IDCANCEL:
            DestroyWindow(w);
            return;
    }
}

LRESULT App::settings_message(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_COMMAND:
            settings_command(LOWORD(wp), HIWORD(wp));
            return 0;
        case WM_CLOSE:
            DestroyWindow(w);
            return 0;
        case WM_DESTROY:
            // Clearing the handle lets open_settings() make a new window next time. It is done
            // here because both Close and the title bar's button end in WM_DESTROY.
            settings_window_ = nullptr;
            return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            HDC dc = reinterpret_cast<HDC>(wp);
            SetTextColor(dc, theme_.text);
            SetBkColor(dc, theme_.background);
            // The returned brush paints the control's background. Windows does not free it, so it
            // stays the theme's.
            return reinterpret_cast<LRESULT>(theme_.brush);
        }
        case WM_ERASEBKGND: {
            RECT r;
            GetClientRect(w, &r);
            FillRect(reinterpret_cast<HDC>(wp), &r, theme_.brush);
            // Nonzero tells Windows that the background is done and needs no further erasing.
            return 1;
        }
        case WM_DPICHANGED: {
            auto *suggested = reinterpret_cast<const RECT *>(lp);
            // Only the suggested position is taken. The size follows from build_settings(), which
            // lays everything out again for the new DPI and leaves the position alone.
            SetWindowPos(w, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            build_settings();
            return 0;
        }
    }
    return DefWindowProcW(w, m, wp, lp);
}

}  // namespace tray
