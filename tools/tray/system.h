// What the tray asks of Windows besides its windows and monitors: its
// settings file, the per-user Run key, the system's theme, the DPI and the
// applications that run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/sdk.h"

namespace tray {

// ---- Notes ------------------------------------------------------------------

// What happens, for a debugger (DebugView), and into the file that
// VCPBRIDGE_TRAY_TRACE names when it is set (the tests' record).
void note(const std::string &text);

// ---- The settings file ----------------------------------------------------

// %APPDATA%\vcpbridge\tray.json.
std::wstring default_settings_path();

// The file's text, read within the limits: a regular file (no folder,
// device or pipe) of at most kLargestSettingsFile bytes. Nothing with an
// empty error when there is no such file; nothing with the reason when it
// cannot be read or breaks a limit.
std::optional<std::string> read_settings_file(const std::wstring &path, std::string &error);

// Writes the text whole or not at all: into a new file of a name no other
// has, created exclusively in the same folder (made if missing), flushed,
// then moved over the old one in one step. False with the reason when any
// step fails; the old file is then as it was.
bool write_settings_file(const std::wstring &path, const std::string &text, std::string &error);

// ---- Start at login -------------------------------------------------------

// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, value "vcpbridge tray".
extern const wchar_t kRunKey[];
extern const wchar_t kRunValue[];
// Whether the Run key starts this program (this very file).
bool starts_at_login();
// Writes or removes the value; true when done.
bool set_start_at_login(bool on);

// ---- Look -----------------------------------------------------------------

// Whether apps are to be dark: HKCU\...\Themes\Personalize AppsUseLightTheme 0.
bool apps_use_dark_theme();

// Per-monitor DPI awareness (v2) where Windows has it, else system DPI
// awareness; the manifest asks for the same, this covers a copy without it.
void become_dpi_aware();
// The DPI of a window (96 where Windows cannot tell per window).
UINT window_dpi(HWND window);
// The message font of the system at a DPI; the caller deletes it.
HFONT message_font(UINT dpi, int weight = FW_NORMAL, int percent = 100);
// Asks for a dark title bar where Windows has one.
void use_dark_title_bar(HWND window, bool dark);

// ---- Applications ---------------------------------------------------------

// The executable file names of the processes that show a window now, sorted
// and each once (this program's own left out).
std::vector<std::string> running_applications();

// UTF-8 and UTF-16.
std::wstring wide(const std::string &utf8);
std::string narrow(const std::wstring &utf16);

}  // namespace tray
