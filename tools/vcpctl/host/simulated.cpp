// The host layer on the simulated platform: the world comes from a JSON
// description and is read directly through the simulated world's own
// interface; the platform traffic is its call log.
#include <memory>

#include "base/failure.h"
#include "host/native.h"
#include "files/json_reader.h"
#include "platform/backends.h"
#include "platform/simulated/world.h"
#include "base/text.h"
#include "files/world_loader.h"

namespace vcpctl::host::simulated_world {

namespace sim = vcpb::sim;

namespace {

std::unique_ptr<sim::World> g_world;
// Positions in the call log up to which each reader has taken it.
std::size_t g_traffic_taken = 0;
std::size_t g_mode_writes_taken = 0;
// The world's applications and its own foreground script; the script that
// the next message loop plays, and the steps it has readied.
LoadedWorld g_loaded;
std::optional<ScriptPlan> g_chosen;
std::vector<ScriptStep> g_steps;

sim::World &world() {
    if (!g_world) open(std::nullopt);
    return *g_world;
}

}  // namespace

void open(const std::optional<std::string> &world_file) {
    std::string name = world_file ? JsonNode::label(*world_file) : "built-in world";
    auto description = world_file ? JsonNode::read(*world_file) : JsonNode::parse(default_world_json(), name);
    g_world.reset();
    g_world = std::make_unique<sim::World>();
    // The library talks to this world, whatever VCPB_PLATFORM says.
    vcpb::platform::put_in_force(vcpb::platform::simulated_platform);
    g_traffic_taken = g_mode_writes_taken = 0;
    // The host process of the simulated desktop is this tool.
    g_world->desktop.host().image_path = u"C:\\Program Files\\vcpbridge\\vcpctl.exe";
    g_loaded = load_world(*g_world, description, name);
    g_chosen.reset();
    g_steps.clear();
}

std::vector<DisplayInfo> displays() {
    std::vector<DisplayInfo> out;
    auto &all = world().displays();
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto &d = all[i];
        DisplayInfo info;
        info.device = to_utf8(WideString(d.device_name.begin(), d.device_name.end()));
        info.primary = i == 0;
        std::vector<PhysicalMonitorInfo> physical;
        for (std::size_t k = 0; k < d.physical_monitors.size(); ++k) {
            auto &pm = d.physical_monitors[k];
            auto identity = g_loaded.identities.find({i, k});
            physical.push_back({to_utf8(WideString(pm.description.begin(), pm.description.end())),
                                identity == g_loaded.identities.end() ? std::nullopt
                                                                      : std::optional<MonitorIdentity>(identity->second)});
        }
        info.physical_monitors = std::move(physical);
        out.push_back(std::move(info));
    }
    return out;
}

std::shared_ptr<void> hold_discovery() { return nullptr; }

std::optional<std::string> capabilities_string(const std::string &device, int physical) {
    for (auto &d : world().displays()) {
        if (to_utf8(WideString(d.device_name.begin(), d.device_name.end())) != device) continue;
        if (physical < 0 || static_cast<std::size_t>(physical) >= d.physical_monitors.size()) return std::nullopt;
        return d.physical_monitors[static_cast<std::size_t>(physical)].capabilities;
    }
    return std::nullopt;
}

std::vector<std::string> take_traffic() {
    auto &calls = world().calls();
    std::vector<std::string> lines;
    for (; g_traffic_taken < calls.size(); ++g_traffic_taken) lines.push_back(calls[g_traffic_taken].text);
    return lines;
}

std::optional<std::vector<uint32_t>> take_display_mode_writes() {
    // The log line of a write reads "SetVCPFeature(PM1, 0xE0, 3)".
    static const std::string marker = ", 0xE0, ";
    auto &calls = world().calls();
    std::vector<uint32_t> modes;
    for (; g_mode_writes_taken < calls.size(); ++g_mode_writes_taken) {
        auto &call = calls[g_mode_writes_taken];
        auto at = call.text.find(marker);
        if (call.operation != "SetVCPFeature" || at == std::string::npos) continue;
        modes.push_back(static_cast<uint32_t>(std::stoul(call.text.substr(at + marker.size()))));
    }
    return modes;
}

std::vector<std::string> problems() { return world().check_clean(); }

std::optional<std::string> platform_failure() { return std::nullopt; }

void choose_script(const std::optional<std::string> &script_file) {
    world();
    if (script_file)
        g_chosen = load_script(g_loaded.applications, JsonNode::read(*script_file), JsonNode::label(*script_file), "",
                               g_loaded.entries);
    else if (g_loaded.script)
        g_chosen = g_loaded.script;
    else
        usage_error("no foreground changes to play: give --script FILE, or a \"script\" in the world");
}

void choose_script(const nlohmann::json &script, const std::string &origin) {
    world();
    g_chosen = load_script(g_loaded.applications, script, origin, "", g_loaded.entries);
}

void prepare_message_loop() {
    if (!g_chosen) usage_error("no foreground changes chosen to play");
    g_steps = add_script(world(), g_loaded.applications, *g_chosen);
    g_chosen.reset();
}

// The script has no clock: a pause the watcher asks for never elapses.
void run_message_loop(const std::function<void(const DesktopEvent &)> &after_event, const NextWake &) {
    // Each event is delivered to the installed hooks at once, as the message
    // loop of a real desktop would deliver it.
    auto steps = std::move(g_steps);
    g_steps.clear();
    auto &desktop = world().desktop;
    for (auto &step : steps) {
        std::string name;
        if (step.event == vcpb::platform::EVENT_SYSTEM_FOREGROUND) {
            name = "foreground";
            desktop.switch_to(step.window);
        } else if (step.event == vcpb::platform::EVENT_SYSTEM_MINIMIZEEND) {
            name = "minimize-end";  // a restored window becomes the foreground window
            desktop.set_foreground(step.window);
            desktop.raise_event(step.event, step.window);
        } else {
            name = "event " + hex_code(step.event);
            desktop.raise_event(step.event, step.window);
        }
        after_event({name, step.application, step.host});
    }
}

}  // namespace vcpctl::host::simulated_world
