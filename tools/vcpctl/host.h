// What the tool needs from the platform beyond the library: the list of
// display monitors and their physical monitors, the platform traffic (on the
// simulated platform), and the message loop in which the foreground watcher
// works. One implementation per build: host_simulated.cpp on the native
// build, host_win32.cpp for vcpctl.exe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor_identity.h"

namespace vcpctl::host {

struct PhysicalMonitorInfo {
    std::string description;
    std::optional<MonitorIdentity> identity;  // when the platform knows who the monitor is
};

struct DisplayInfo {
    std::string device;  // GDI display device name, UTF-8
    bool primary = false;
    // The physical monitors; absent when the platform could not say how
    // many there are.
    std::optional<std::vector<PhysicalMonitorInfo>> physical_monitors;
};

// True on the simulated platform.
bool simulated();

// Sets the platform up before the first library call. world_file: a JSON
// world for the simulated platform (empty: the built-in world); refused on
// real platforms.
void open(const std::string &world_file);

// The built-in world as JSON text (simulated platform only).
const char *default_world_json();

std::vector<DisplayInfo> displays();

// The capabilities string of a display's physical monitor, byte for byte as
// the monitor sent it, read apart from the library; nothing when it could
// not be read. On the simulated platform it is the world's string, whatever
// faults the world injects into the library's own reads.
std::optional<std::string> capabilities_string(const std::string &device, int physical);

// Every platform call that the library made since the last take, one line
// each; always empty on a real platform.
std::vector<std::string> take_traffic();

// The values the library wrote to VCP 0xE0 since the last take, when the
// platform can tell (the simulated one); absent on a real platform.
std::optional<std::vector<uint32_t>> take_display_mode_writes();

// Handles or memory that the library misused or leaked so far; always empty
// on a real platform, which cannot tell.
std::vector<std::string> problems();

// A desktop event that the message loop delivered.
struct DesktopEvent {
    std::string event;        // "foreground", "minimize-end" or "event 0x0A"
    std::string application;  // the executable file name as the platform reports it; empty when none
    bool own_window = false;  // a window of this tool, whose events the watcher does not get
};

// Foreground changes to play on the simulated platform: a JSON script and
// the name of where it came from, for messages.
struct Script {
    nlohmann::json description;
    std::string origin;
};

// Readies the message loop, before the watcher is installed, so that a bad
// script is refused before anything has started. On the simulated platform
// the changes to play come from the script, or from the world when there is
// none; a real platform refuses a script.
void prepare_message_loop(const std::optional<Script> &script);

// Runs the message loop in which the foreground watcher's notifications
// arrive; after_event runs after each event has been handled. On the
// simulated platform it ends when the prepared changes have been played; on
// a real one at Ctrl+C.
void run_message_loop(const std::function<void(const DesktopEvent &)> &after_event);

}  // namespace vcpctl::host
