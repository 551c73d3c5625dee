/*
 * Serves the host interface by passing its calls to the simulated world or to this PC, as one flag
 * decides. choose_host_layer sets the flag and has to run first, since the other functions only
 * read it. Calls that the simulated world has no counterpart for do nothing there or return an
 * empty string.
 */
#include "host/native.h"

#include <cstdlib>
#include <cstring>

#include "base/failure.h"

namespace vcpctl::host {

namespace {
// False until the choice is made, so a call before it would go to this PC.
bool g_simulated = false;
}  // namespace

void choose_host_layer(bool simulation_asked) {
    const char *wanted = std::getenv("VCPB_PLATFORM");
    bool simulation_named = wanted && std::strcmp(wanted, "simulated") == 0;
    // An empty variable counts as unset. The check comes before the command line's wish is used,
    // so an unknown name is an error even when simulation was asked for.
    if (wanted && *wanted && !simulation_named && std::strcmp(wanted, "linux") != 0)
        usage_error("VCPB_PLATFORM='" + std::string(wanted) + "' names no platform of this build (simulated, linux)");
    // The command line wins over the variable: with VCPB_PLATFORM=linux and simulation asked for,
    // the simulated world is used.
    g_simulated = simulation_asked || simulation_named;
}

bool simulated() { return g_simulated; }

void open(const std::optional<std::string> &world_file) {
    // Only the simulated world accepts a world file; the Linux layer answers one with a usage
    // error.
    g_simulated ? simulated_world::open(world_file) : linux_pc::open(world_file);
}

std::vector<DisplayInfo> displays() { return g_simulated ? simulated_world::displays() : linux_pc::displays(); }

std::shared_ptr<void> hold_discovery() {
    // Null in the simulated world, so a caller may keep the result but not rely on it pointing to
    // something.
    return g_simulated ? simulated_world::hold_discovery() : linux_pc::hold_discovery();
}

std::optional<std::string> capabilities_string(const std::string &device, int physical) {
    return g_simulated ? simulated_world::capabilities_string(device, physical)
                       : linux_pc::capabilities_string(device, physical);
}

void ask_monitors_anew() {
    if (!g_simulated) linux_pc::ask_monitors_anew();
}

void find_unlinked_buses(std::vector<DisplayInfo> &displays) {
    if (!g_simulated) linux_pc::find_unlinked_buses(displays);
}

std::vector<std::string> take_traffic() {
    return g_simulated ? simulated_world::take_traffic() : linux_pc::take_traffic();
}

std::optional<std::vector<uint32_t>> take_display_mode_writes() {
    // On this PC the result is no value, which differs from the empty list the simulated world
    // gives when nothing was written.
    return g_simulated ? simulated_world::take_display_mode_writes() : linux_pc::take_display_mode_writes();
}

std::vector<std::string> problems() { return g_simulated ? simulated_world::problems() : linux_pc::problems(); }

std::optional<std::string> platform_failure() {
    return g_simulated ? simulated_world::platform_failure() : linux_pc::platform_failure();
}

void choose_script(const std::optional<std::string> &script_file) {
    // Without a file the simulated layer falls back on the world's own script and fails if there
    // is none; the Linux layer accepts that case.
    g_simulated ? simulated_world::choose_script(script_file) : linux_pc::choose_script(script_file);
}

void choose_script(const nlohmann::json &script, const std::string &origin) {
    g_simulated ? simulated_world::choose_script(script, origin) : linux_pc::choose_script(script, origin);
}

void prepare_message_loop() {
    g_simulated ? simulated_world::prepare_message_loop() : linux_pc::prepare_message_loop();
}

std::string desktop_source() { return g_simulated ? std::string() : linux_pc::desktop_source(); }
std::string desktop_refusal() { return g_simulated ? std::string() : linux_pc::desktop_refusal(); }

void run_message_loop(const std::function<void(const DesktopEvent &)> &after_event, const NextWake &next_wake) {
    g_simulated ? simulated_world::run_message_loop(after_event, next_wake)
                : linux_pc::run_message_loop(after_event, next_wake);
}

}  // namespace vcpctl::host
