/*
 * Wraps the Windows calls the tray needs: text conversion, notes, the settings file, the start at
 * login, DPI, fonts and theme, and the list of running applications. Text is UTF-8 in std::string
 * and is converted to UTF-16 at the system calls. Failures come back as a false, an empty result
 * or an error text for the caller to show, and newer system functions are looked up at run time
 * with a fallback where they are missing.
 */
#include "system.h"

#include <algorithm>
#include <cstring>

#include <shlobj.h>

#include "base/text.h"
#include "common/utf.h"
#include "files/atomic_file.h"
#include "policy/settings.h"

namespace tray {

std::wstring wide(const std::string &utf8) { return vcpb::utf::to_utf16<wchar_t>(utf8); }
// Converts up to the first null character, as only the pointer is passed on.
std::string narrow(const std::wstring &utf16) { return vcpctl::to_utf8(utf16.c_str()); }

namespace {

std::string last_error_text(const char *what) {
    // Read before anything else, because later system calls may overwrite it. Callers must
    // likewise get here straight after the call that failed.
    DWORD code = GetLastError();
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string out = std::string(what) + " (error " + std::to_string(code) + ")";
    if (text) {
        std::string message = narrow(text);
        // System messages usually end in a line break, which would split the text the caller
        // shows.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
        if (!message.empty()) out = std::string(what) + ": " + message;
        LocalFree(text);
    }
    return out;
}

std::wstring folder_of(const std::wstring &path) {
    auto slash = path.find_last_of(L"\\/");
    // A bare file name has no folder part and yields the current folder, ".".
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

}  // namespace

// ---- Notes ------------------------------------------------------------------------

// What happens, for a debugger (DebugView), and into the file that
// VCPBRIDGE_TRAY_TRACE names when it is set (the tests' record).
void note(const std::string &text) {
    std::wstring line = wide("vcpbridge-tray: " + text + "\n");
    OutputDebugStringW(line.c_str());
    // Looked up once, on the first note; later changes to the variable have no effect.
    static const std::wstring trace = [] {
        wchar_t path[MAX_PATH] = {};
        DWORD n = GetEnvironmentVariableW(L"VCPBRIDGE_TRAY_TRACE", path, MAX_PATH);
        // 0 means unset or empty. A value of MAX_PATH or more is the size that would be needed, so
        // the path did not fit and counts as unset.
        return n > 0 && n < MAX_PATH ? std::wstring(path) : std::wstring();
    }();
    if (trace.empty()) return;
    // With append access alone, each write lands at the end of the file, also when several
    // processes share it.
    HANDLE f = CreateFileW(trace.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    // Each record starts with the milliseconds since the system started; the line already carries
    // its own line break.
    std::string bytes = std::to_string(GetTickCount64()) + " " + narrow(line);
    DWORD written = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
}

// ---- The settings file ----------------------------------------------------

std::wstring default_settings_path() {
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return L"tray.json";
    return std::wstring(folder) + L"\\vcpbridge\\tray.json";
}

// Reads the whole file within the size limit. An empty result has two meanings that the caller
// must tell apart by error: empty when there is no file yet, filled when there is one that could
// not be read.
std::optional<std::string> read_settings_file(const std::wstring &path, std::string &error) {
    error.clear();
    // Opened for reading only; a writer that replaces it meanwhile replaces
    // the name, not this file.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        error = last_error_text("cannot open the settings file");
        return std::nullopt;
    }
    // Closes the handle on each of the returns below.
    struct Closer {
        HANDLE f;
        ~Closer() { CloseHandle(f); }
    } closer{f};
    BY_HANDLE_FILE_INFORMATION info{};
    // A directory can get this far, because FILE_FLAG_BACKUP_SEMANTICS lets one be opened; pipes
    // and devices are turned away here as well.
    if (GetFileType(f) != FILE_TYPE_DISK || !GetFileInformationByHandle(f, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        error = "the settings file is not a regular file";
        return std::nullopt;
    }
    unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Checked before the buffer is allocated, so a huge file costs no memory. Exactly 262144 bytes
    // is still accepted.
    if (size > kLargestSettingsFile) {
        error = "the settings file is larger than the " + std::to_string(kLargestSettingsFile / 1024) +
                " KiB the tray reads";
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    // A single ReadFile may return less than asked for, so reading goes on from where it stopped.
    while (got < text.size()) {
        DWORD n = 0;
        if (!ReadFile(f, text.data() + got, static_cast<DWORD>(text.size() - got), &n, nullptr)) {
            error = last_error_text("cannot read the settings file");
            return std::nullopt;
        }
        if (n == 0) break;  // shorter than it was a moment ago
        got += n;
    }
    text.resize(got);
    // Grown since it was measured: read no more than the limit allows.
    char extra;
    DWORD n = 0;
    if (ReadFile(f, &extra, 1, &n, nullptr) && n != 0) {
        error = "the settings file grew while it was read";
        return std::nullopt;
    }
    return text;
}

bool write_settings_file(const std::wstring &path, const std::string &text, std::string &error) {
    std::wstring folder = folder_of(path);
    // Every missing level of it, as for a --settings path in a new folder.
    int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    // A folder that exists already is the usual case and not a failure.
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
        // SHCreateDirectoryExW returns its error code, while last_error_text() reads the thread's
        // last error, so the code is put there first.
        SetLastError(static_cast<DWORD>(made));
        error = last_error_text("cannot make the settings folder");
        return false;
    }
    // Replaced whole through a fresh file of its own, as every file the
    // tools write.
    std::string why;
    if (!vcpctl::replace_file(narrow(path), text, &why)) {
        error = "cannot replace the settings file: " + why;
        return false;
    }
    return true;
}

// ---- Start at login -------------------------------------------------------

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Names the entry under the user's own Run key, whose commands Windows runs at login. Under
// another name, entries made before would no longer be found or removed.
const wchar_t kRunValue[] = L"vcpbridge tray";

namespace {

// The program's own path, in quotes so that a folder with spaces stays one argument. The buffer
// holds the longest path Windows allows.
std::wstring run_command() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return L"\"" + path + L"\"";
}

}  // namespace

// True only when the entry starts this very executable: one left by a copy in another folder
// counts as off, and turning the setting on overwrites it. Case is ignored, as in Windows paths.
bool starts_at_login() {
    wchar_t value[32768 / 2] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return false;
    return lstrcmpiW(value, run_command().c_str()) == 0;
}

bool set_start_at_login(bool on) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LSTATUS status;
    if (on) {
        std::wstring command = run_command();
        // The size is in bytes and includes the terminating null, as REG_SZ data requires.
        status = RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE *>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key, kRunValue);
        // Turning off what was never on is a success.
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// ---- Look -----------------------------------------------------------------

bool apps_use_dark_theme() {
    // Light is assumed when the value can't be read.
    DWORD light = 1, size = sizeof light;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
        return false;
    return light == 0;
}

namespace {

// Finds a function of user32.dll by name, or gives null on a Windows that lacks it. The handle is
// not counted, so there is nothing to free. Function must match the real signature, as nothing
// checks the cast.
template <typename Function>
Function *user32_function(const char *name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<Function *>(reinterpret_cast<void *>(GetProcAddress(user32, name))) : nullptr;
}

}  // namespace

// Has to run before the process makes its first window, as the awareness can't be set reliably
// afterwards.
void become_dpi_aware() {
    using SetContext = BOOL WINAPI(HANDLE);
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, Windows 10 1703 and later.
    if (auto *set = user32_function<SetContext>("SetProcessDpiAwarenessContext"))
        if (set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)))) return;
    if (auto *set = user32_function<BOOL WINAPI()>("SetProcessDPIAware")) set();
}

// Never returns 0, so callers can scale by it: the window's own DPI if known, else the device's,
// else 96.
UINT window_dpi(HWND window) {
    if (auto *get = user32_function<UINT WINAPI(HWND)>("GetDpiForWindow"))
        if (UINT dpi = get(window)) return dpi;
    HDC dc = GetDC(window);
    UINT dpi = dc ? static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSY)) : 96;
    if (dc) ReleaseDC(window, dc);
    return dpi ? dpi : 96;
}

// Makes the system's message font at the given DPI, with its height scaled by percent. The caller
// owns the font and must delete it.
HFONT message_font(UINT dpi, int weight, int percent) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    using ForDpi = BOOL WINAPI(UINT, UINT, void *, UINT, UINT);
    bool scaled = false;
    if (auto *get = user32_function<ForDpi>("SystemParametersInfoForDpi"))
        scaled = get(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi) != 0;
    if (!scaled) {
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
        // The system's metrics are for its own DPI.
        HDC screen = GetDC(nullptr);
        int system_dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
        if (screen) ReleaseDC(nullptr, screen);
        // Applied only on the fallback path, as SystemParametersInfoForDpi has scaled already.
        // From 96 to 144 DPI a height of -12 becomes -18.
        metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), system_dpi);
    }
    LOGFONTW font = metrics.lfMessageFont;
    font.lfHeight = MulDiv(font.lfHeight, percent, 100);
    font.lfWeight = weight;
    font.lfQuality = CLEARTYPE_QUALITY;
    return CreateFontIndirectW(&font);
}

void use_dark_title_bar(HWND window, bool dark) {
    HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dwm) return;
    using SetAttribute = HRESULT WINAPI(HWND, DWORD, const void *, DWORD);
    if (auto *set = reinterpret_cast<SetAttribute *>(
            reinterpret_cast<void *>(GetProcAddress(dwm, "DwmSetWindowAttribute")))) {
        // The attribute is read as a four-byte BOOL, so the bool is widened first. The result is
        // ignored: where the attribute is unknown, the title bar keeps its usual look.
        BOOL value = dark;
        set(window, 20 /* DWMWA_USE_IMMERSIVE_DARK_MODE */, &value, sizeof value);
    }
    FreeLibrary(dwm);
}

// ---- Applications ---------------------------------------------------------

namespace {

// Adds the executable name behind one top-level window to the vector passed in data. It returns
// TRUE even for windows it skips, since FALSE would end the enumeration. Hidden windows, owned
// ones such as dialogs, and the tray's own are left out.
BOOL CALLBACK collect_application(HWND window, LPARAM data) {
    if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (!process_id || process_id == GetCurrentProcessId()) return TRUE;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    // Some processes can't be opened, for instance for lack of rights; they are missing from the
    // list, which is only a help for typing.
    if (!process) return TRUE;
    wchar_t path[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        const wchar_t *name = path;
        // Ends up just after the last separator, which leaves "game.exe" of a full path.
        for (const wchar_t *c = path; *c; ++c)
            if (*c == L'\\' || *c == L'/' || *c == L':') name = c + 1;
        if (*name) reinterpret_cast<std::vector<std::string> *>(data)->push_back(narrow(name));
    }
    CloseHandle(process);
    return TRUE;
}

}  // namespace

std::vector<std::string> running_applications() {
    std::vector<std::string> names;
    EnumWindows(collect_application, reinterpret_cast<LPARAM>(&names));
    auto lower = [](std::string s) {
        for (char &c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    // std::unique drops only neighbours, so the sort must ignore case in the same way as the
    // comparison below. "Game.exe" and "game.exe" end up side by side, and one of them stays.
    std::sort(names.begin(), names.end(),
              [&](const std::string &a, const std::string &b) { return lower(a) < lower(b); });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const std::string &a, const std::string &b) {
                                return vcpctl::equal_ignoring_ascii_case(a, b);
                            }),
                names.end());
    return names;
}

}  // namespace tray
