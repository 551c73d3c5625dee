/*
 * Turns a JSON world description into calls on the simulated world: displays with their physical
 * monitors, the topology, applications, injected faults and the foreground script. JsonNode
 * carries the file and the place in it, so that an error can name its position. load_world changes
 * the world as it reads, so a description refused halfway leaves it partly filled. load_script
 * turns foreground changes into steps with their windows already looked up, and may add
 * applications on the way. load_world runs it once to check the world's own script, then hands
 * back the JSON, not the steps.
 */
#include "world_loader.h"

#include <algorithm>
#include <iterator>

#include "json_reader.h"
#include "text.h"
#include "world_monitors.h"

namespace vcpctl {

namespace sim = vcpb::sim;
namespace p = vcpb::platform;

namespace {

// The platform operations a fault may be injected into.
constexpr const char *kOperations[] = {
    "EnumDisplayMonitors", "GetMonitorInfoW", "GetNumberOfPhysicalMonitorsFromHMONITOR",
    "GetPhysicalMonitorsFromHMONITOR", "DestroyPhysicalMonitors", "SetVCPFeature", "GetVCPFeatureAndVCPFeatureReply",
    "SetMonitorBrightness", "SetMonitorContrast", "SetMonitorRedGreenOrBlueGain", "GetMonitorBrightness",
    "GetMonitorContrast", "GetMonitorRedGreenOrBlueGain", "GetCapabilitiesStringLength",
    "CapabilitiesRequestAndCapabilitiesReply", "SetWinEventHook", "UnhookWinEvent", "GetForegroundWindow",
    "GetWindowThreadProcessId", "OpenProcess", "QueryFullProcessImageNameW", "PathFindFileNameW", "CloseHandle",
    "EnumDisplayDevicesW", "GetDisplayConfigBufferSizes", "QueryDisplayConfig", "AllocateMemory"};

// Starts from the values passed in and replaces only those given: a current of 70 alone, over 0,
// 50, 100, gives 0, 70, 100. The three are not checked against each other.
sim::Triple triple(const JsonNode &n, sim::Triple t) {
    n.only_keys({"minimum", "current", "maximum"});
    if (n.has("minimum")) t.minimum = n["minimum"].u32();
    if (n.has("current")) t.current = n["current"].u32();
    if (n.has("maximum")) t.maximum = n["maximum"].u32();
    return t;
}

void load_physical(sim::PhysicalMonitor &pm, const JsonNode &n) {
    n.only_keys({"description", "brightness", "contrast", "red_gain", "green_gain", "blue_gain", "vcp", "capabilities",
                 "edid"});  // edid: read by load_identities
    if (n.has("description")) {
        auto text = to_wide(n["description"].string());
        pm.description.assign(text.begin(), text.end());
    }
    if (n.has("brightness")) pm.brightness = triple(n["brightness"], pm.brightness);
    if (n.has("contrast")) pm.contrast = triple(n["contrast"], pm.contrast);
    const char *gains[3] = {"red_gain", "green_gain", "blue_gain"};
    for (int i = 0; i < 3; ++i)
        if (n.has(gains[i])) pm.gain[i] = triple(n[gains[i]], pm.gain[i]);
    if (n.has("vcp")) {
        auto vcp = n["vcp"];
        if (!vcp.is_object()) vcp.fail("expected an object of VCP codes");
        for (auto &item : vcp.value().items()) {
            const std::string &key = item.key();
            auto code_node = vcp[key.c_str()];
            uint8_t code;
            // parse_vcp_code knows nothing of the file, so its error is caught and raised again
            // through the node, which does. A key may be written 0xE0 or 224.
            try {
                code = parse_vcp_code(key, "a VCP code key");
            } catch (const std::exception &e) {
                code_node.fail(e.what());
            }
            code_node.only_keys({"current", "maximum"});
            // A code with an empty object is still set, with 0 for both values.
            pm.set_vcp(code, code_node.has("current") ? code_node["current"].u32() : 0,
                       code_node.has("maximum") ? code_node["maximum"].u32() : 0);
        }
    }
    if (n.has("capabilities")) pm.set_capabilities(capabilities_bytes(n["capabilities"]));
}

// The words must match exactly. fail must not return, since no value follows it; topology relies
// on the same.
sim::Fault fault_kind(const JsonNode &n) {
    std::string kind = n.string();
    if (kind == "fails") return sim::Fault::fails;
    if (kind == "fails-after-writing") return sim::Fault::fails_after_writing;
    if (kind == "returns-other-nonzero") return sim::Fault::returns_other_nonzero;
    n.fail("unknown fault '" + kind + "' (fails, fails-after-writing, returns-other-nonzero)");
}

std::u16string u16(const std::string &utf8) {
    auto wide = to_wide(utf8);
    return std::u16string(wide.begin(), wide.end());
}

// Gives the part after the last backslash, slash or colon: C:\Apps\a.exe and C:a.exe both give
// a.exe. A path with no separator is returned whole, and one that ends in a separator gives an
// empty name.
std::string file_name_of(const std::u16string &path) {
    auto at = path.find_last_of(u"\\/:");
    return to_utf8(WideString(path.begin() + static_cast<std::ptrdiff_t>(at == std::u16string::npos ? 0 : at + 1),
                              path.end()));
}

p::DISPLAYCONFIG_TOPOLOGY_ID topology(const JsonNode &n) {
    std::string name = n.string();
    if (name == "internal") return p::DISPLAYCONFIG_TOPOLOGY_INTERNAL;
    if (name == "clone") return p::DISPLAYCONFIG_TOPOLOGY_CLONE;
    if (name == "extend") return p::DISPLAYCONFIG_TOPOLOGY_EXTEND;
    if (name == "external") return p::DISPLAYCONFIG_TOPOLOGY_EXTERNAL;
    n.fail("unknown topology '" + name + "' (internal, clone, extend, external)");
}

// Adds in list order with no test for repeats. Two applications with the same file name can then
// be told apart in a script only by image path.
void load_applications(sim::World &world, const JsonNode &list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto a = list.at(i);
        a.only_keys({"image_path", "openable"});
        auto &process = world.desktop.add_application(u16(a["image_path"].string()));
        if (a.has("openable")) process.openable = a["openable"].boolean();
    }
}

// The application a script step names: by image path, else by file name,
// else a new one with that path.
sim::Process &application(sim::World &world, const JsonNode &n) {
    std::u16string wanted = u16(n.string());
    sim::Process *by_name = nullptr;
    int named = 0;
    // Relies on the world numbering its applications 2000, 2004, 2008 and so on without gaps: the
    // first number not found ends the search.
    for (p::DWORD id = 2000;; id += 4) {
        auto *process = world.desktop.find_process(id);
        if (!process) break;
        // A full path decides at once, even when file names matched earlier. The comparison is
        // exact, case included.
        if (process->image_path == wanted) return *process;
        if (file_name_of(process->image_path) == n.string()) {
            by_name = process;
            ++named;
        }
    }
    // Decided only after the loop, since a later application may still match by full path.
    if (named > 1) n.fail("several applications have the file name '" + n.string() + "'; give the image path");
    if (by_name) return *by_name;
    // The text becomes the image path, so a later step with the same text finds this application
    // instead of adding another.
    return world.desktop.add_application(wanted);
}

}  // namespace

std::optional<nlohmann::json> load_world(sim::World &world, const nlohmann::json &description, const std::string &file) {
    JsonNode top(description, file, "");
    top.only_keys({"displays", "topology", "applications", "script", "faults"});
    if (top.has("displays")) {
        auto displays = top["displays"];
        for (std::size_t i = 0; i < displays.size(); ++i) {
            auto d = displays.at(i);
            d.only_keys({"device", "physical_monitors", "device_id", "device_state_flags"});
            auto name = u16(d["device"].string());
            auto &display = world.addDisplay(name);
            if (d.has("physical_monitors")) {
                auto pms = d["physical_monitors"];
                // Sized before the loop, which then fills each monitor by index. Without the key
                // the display keeps what addDisplay gave it.
                display.physical(pms.size());
                for (std::size_t k = 0; k < pms.size(); ++k) load_physical(display.monitor(k), pms.at(k));
            }
            // The display device behind the display monitor: one adapter of
            // the same name with one display on it.
            if (d.has("device_id")) {
                // Display entries with the same device name share one adapter, and each adds its
                // own display to it.
                auto *adapter = world.devices.adapter_named(name);
                if (!adapter) adapter = &world.devices.add_adapter(name);
                p::DWORD flags = d.has("device_state_flags") ? d["device_state_flags"].u32()
                                                             : p::DISPLAY_DEVICE_ACTIVE | sim::kDisplayAttached;
                adapter->add_display(u16(d["device_id"].string()), flags);
            } else if (d.has("device_state_flags")) {
                d.fail("device_state_flags needs a device_id");
            }
        }
    }
    if (top.has("topology")) world.devices.config.topology = topology(top["topology"]);
    if (top.has("applications")) load_applications(world, top["applications"]);
    if (top.has("faults")) {
        auto faults = top["faults"];
        for (std::size_t i = 0; i < faults.size(); ++i) {
            auto f = faults.at(i);
            f.only_keys({"operation", "fault", "times"});
            std::string op = f["operation"].string();
            // Compares by content, since op is a string. An unlisted name is refused here, so a
            // misspelt one does not reach inject.
            if (std::find_if(std::begin(kOperations), std::end(kOperations), [&](const char *k) { return op == k; }) ==
                std::end(kOperations))
                f["operation"].fail("unknown platform operation '" + op + "'");
            int times = f.has("times") ? f["times"].i32() : -1;
            if (times == 0 || times < -1) f["times"].fail("expected a number of calls, or -1 for every call");
            world.inject(op, f.has("fault") ? fault_kind(f["fault"]) : sim::Fault::fails, times);
        }
    }
    if (!top.has("script")) return std::nullopt;
    // Runs after the applications are loaded, so that steps can name them by file name.
    // Applications the script adds stay in the world; the steps built here are dropped.
    load_script(world, top["script"].value(), file, "script");  // refuses a bad script now, not at watch time
    return top["script"].value();
}

std::vector<ScriptStep> load_script(sim::World &world, const nlohmann::json &description, const std::string &file,
                                    const std::string &path) {
    JsonNode top(description, file, path);
    if (top.is_object()) {
        top.only_keys({"applications", "script"});
        if (top.has("applications")) load_applications(world, top["applications"]);
        return load_script(world, top["script"].value(), file, path.empty() ? "script" : path + ".script");
    }
    const JsonNode &steps = top;
    if (!steps.is_array()) steps.fail("expected an array of foreground changes");
    std::vector<ScriptStep> out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto s = steps.at(i);
        // Starts as a foreground event with no window, and an application of null leaves the
        // window that way.
        ScriptStep step{p::EVENT_SYSTEM_FOREGROUND, nullptr, {}, false};
        std::optional<JsonNode> app;
        bool host = false;
        // A plain string is short for an object with only that application, so its event is the
        // foreground one.
        if (s.is_string()) {
            app.emplace(s);
        } else {
            s.only_keys({"application", "host", "event"});
            if (s.has("host")) host = s["host"].boolean();
            if (s.has("application")) {
                // With host true even an application of null is refused; host false does not stand
                // in for a missing application.
                if (host) s.fail("give either application or host");
                if (!s["application"].is_null()) app.emplace(s["application"]);
            } else if (!host) {
                s.fail("missing key 'application' (null for no foreground window) or 'host'");
            }
            if (s.has("event")) {
                auto e = s["event"];
                if (e.is_string()) {
                    if (e.string() == "foreground")
                        step.event = p::EVENT_SYSTEM_FOREGROUND;
                    else if (e.string() == "minimize-end")
                        step.event = p::EVENT_SYSTEM_MINIMIZEEND;
                    else
                        e.fail("unknown event '" + e.string() + "' (foreground, minimize-end, or an event number)");
                } else {
                    step.event = e.u32();
                }
            }
        }
        if (host) {
            step.window = world.desktop.host().main_window;
            step.application = file_name_of(world.desktop.host().image_path);
            step.host = true;
        } else if (app) {
            // May add to the world, so the order of the steps decides which applications a later
            // step can find by file name.
            auto &process = application(world, *app);
            step.window = process.main_window;
            step.application = file_name_of(process.image_path);
        }
        out.push_back(step);
    }
    return out;
}

}  // namespace vcpctl
