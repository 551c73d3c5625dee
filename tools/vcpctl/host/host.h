// What the tool needs from the platform beyond the library: the list of
// display monitors and their physical monitors, the platform traffic (on the
// simulated platform), and the message loop in which the foreground watcher
// works. One implementation per build: host/simulated.cpp on the native
// build, host/win32.cpp for vcpctl.exe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "readers/monitor_identity.h"

namespace vcpctl::host {

struct PhysicalMonitorInfo {
    std::string description;
    std::optional<MonitorIdentity> identity;  // when the platform knows who the monitor is
    std::vector<uint8_t> edid = {};           // the whole EDID, when the platform has it
};

struct DisplayInfo {
    std::string device;  // GDI display device name, UTF-8
    bool primary = false;
    // The I2C bus of its DDC/CI channel (/dev/i2c-N), where the platform has
    // buses (Linux) and links one to the display.
    std::optional<unsigned> bus;
    // The physical monitors; absent when the platform could not say how
    // many there are.
    std::optional<std::vector<PhysicalMonitorInfo>> physical_monitors;
};

// True on the simulated platform.
bool simulated();

// Sets the platform up before the first library call. world_file: a JSON
// world for the simulated platform (none: the built-in world); refused on
// real platforms. Makes no platform call.
void open(const std::optional<std::string> &world_file);

// The built-in world as JSON text (simulated platform only).
const char *default_world_json();

std::vector<DisplayInfo> displays();

// Tells the platform that a short command runs until the returned object
// ends, which may take the machine as unchanged meanwhile: on Linux, sysfs
// is then read once for the whole command (and its children), not at every
// platform call. Nothing elsewhere.
std::shared_ptr<void> hold_discovery();

// The capabilities string of a display's physical monitor, byte for byte as
// the monitor sent it; nothing when it could not be read. On the simulated
// platform it is the world's string, whatever faults the world injects into
// the library's own reads. On a real platform it is read apart from the
// library, except where the platform keeps what it read for the library's
// handle (Linux): then that read is taken, and the monitor is asked once.
std::optional<std::string> capabilities_string(const std::string &device, int physical);

// Fills in the bus of each display whose connector links none (a driver
// that makes no ddc link), by asking the card's buses for their EDID, as
// the library finds it when it selects the monitor. Opens those buses, so
// it is asked only where a bus number must be known (-d bus:N). Nothing on
// the platforms without buses.
void find_unlinked_buses(std::vector<DisplayInfo> &displays);

// From now on, capabilities strings are asked of the monitors even where
// the platform remembers them from an earlier process (Linux), and what it
// remembers is replaced by the answers. Nothing elsewhere: the other
// platforms ask every time.
void ask_monitors_anew();

// Every platform call that the library made since the last take, one line
// each; always empty on a real platform.
std::vector<std::string> take_traffic();

// The values the library wrote to VCP 0xE0 since the last take, when the
// platform can tell (the simulated one); absent on a real platform.
std::optional<std::vector<uint32_t>> take_display_mode_writes();

// Handles or memory that the library misused or leaked so far; always empty
// on a real platform, which cannot tell.
std::vector<std::string> problems();

// Why the platform's last DDC/CI operation failed, when it can say more than
// that the monitor did not answer: on Linux, a bus that another process
// holds. Nothing otherwise, and always nothing on the other platforms.
std::optional<std::string> platform_failure();

// An event that the message loop delivered.
struct DesktopEvent {
    // What happened:
    //  "foreground", "minimize-end" or "event 0x0A": a WinEvent of the
    //    desktop, of which the library's watcher has been told already;
    //  "displays-changed": monitors were connected, disconnected or replaced,
    //    or one moved to another bus (a dock, an MST port). Delivered once a
    //    burst of such changes has settled, and possibly when nothing the
    //    watcher cares about changed: read displays() again and compare;
    //  "resumed": the system woke from sleep. Monitors may be in their
    //    power-on state, and their DDC/CI may answer nothing for seconds;
    //  "timer": the pause that next_wake asked for elapsed with no other
    //    event in between;
    //  "desktop-lost", "desktop-back": the desktop the foreground comes from
    //    went away (an X server that stopped), and was connected to again.
    //    The loop keeps running in between and waits for it by itself;
    //    Windows delivers neither;
    //  "desktop-refused": while it waits, a desktop answered that cannot
    //    tell the window in front (desktop_refusal() says why); the wait
    //    goes on. Told once for each new reason.
    // A loop may deliver "displays-changed" and "resumed" before anything
    // else after a change of the machine, in any order.
    std::string event;
    // The executable file name of the application in front when the event
    // is delivered, as the platform reports it; empty when none or unknown.
    // Filled for every kind of event, so that the watcher can apply that
    // application's mode after a wake or a replug.
    std::string application;
    bool own_window = false;  // a window of this tool, whose events the watcher does not get
};

// Asked by the message loop before each wait: the pause, in milliseconds,
// after which the watcher wants to run again even when nothing happens
// (then the loop delivers "timer"), or nothing to wait for events alone.
// Asked anew after every event, so a pause that is no longer wanted is
// dropped. 0 delivers "timer" as soon as no event is pending.
using NextWake = std::function<std::optional<uint32_t>()>;

// Reads and checks the foreground changes that the next message loop plays,
// before any platform call, so that a bad script is refused before
// anything has started. On the simulated platform they come from the
// script file, or from the world when none is given; a usage error when
// there is neither. A real platform plays what happens on the desktop and
// refuses a script.
void choose_script(const std::optional<std::string> &script_file);
// The same for a script in memory, named by origin in messages.
void choose_script(const nlohmann::json &script, const std::string &origin);

// Readies the message loop with the chosen changes, before the watcher is
// installed.
void prepare_message_loop();

// Where the installed watcher learns of focus changes on this desktop ("sway
// IPC", "X11", ...); empty where the platform has only one way.
std::string desktop_source();
// Why the desktop whose door answers cannot tell the window in front ("KWin
// script: KWin refused the script"), when the watcher could not be
// installed or while a desktop that went away is waited for; empty
// otherwise and where the platform has only one way.
std::string desktop_refusal();

// Runs the message loop in which the foreground watcher's notifications
// arrive; after_event runs after each event has been handled, and
// next_wake (when given) before each wait. On the simulated platform it
// ends when the prepared changes have been played, and delivers no "timer";
// on a real one at Ctrl+C.
void run_message_loop(const std::function<void(const DesktopEvent &)> &after_event,
                      const NextWake &next_wake = nullptr);

}  // namespace vcpctl::host
