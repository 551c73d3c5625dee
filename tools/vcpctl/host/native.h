// The native build's two host layers: the simulated world
// (host/simulated.cpp) and this Linux PC (host/linux.cpp). host/native.cpp
// serves host.h from the one in use.
#pragma once

#include "host/host.h"

namespace vcpctl::host {

// Chooses the host layer that serves host.h from now on, before
// host::open: the simulated world when the command line asks for it, or
// when VCPB_PLATFORM=simulated (as the library itself honours it), else
// this PC. Any other VCPB_PLATFORM value but "linux" is a usage error.
void choose_host_layer(bool simulation_asked);

#define VCPCTL_HOST_LAYER_DECLARATIONS                                                       \
    void open(const std::optional<std::string> &world_file);                                 \
    std::vector<DisplayInfo> displays();                                                     \
    std::shared_ptr<void> hold_discovery();                                                  \
    std::optional<std::string> capabilities_string(const std::string &device, int physical); \
    std::vector<std::string> take_traffic();                                                 \
    std::optional<std::vector<uint32_t>> take_display_mode_writes();                         \
    std::vector<std::string> problems();                                                     \
    std::optional<std::string> platform_failure();                                           \
    void choose_script(const std::optional<std::string> &script_file);                       \
    void choose_script(const nlohmann::json &script, const std::string &origin);             \
    void prepare_message_loop();                                                             \
    void run_message_loop(const std::function<void(const DesktopEvent &)> &after_event, const NextWake &next_wake);

namespace simulated_world {
VCPCTL_HOST_LAYER_DECLARATIONS
}  // namespace simulated_world

namespace linux_pc {
VCPCTL_HOST_LAYER_DECLARATIONS
std::string desktop_source();
std::string desktop_refusal();
void ask_monitors_anew();
void find_unlinked_buses(std::vector<DisplayInfo> &displays);
}  // namespace linux_pc

#undef VCPCTL_HOST_LAYER_DECLARATIONS

}  // namespace vcpctl::host
