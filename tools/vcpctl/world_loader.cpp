#include "world_loader.h"

#include <algorithm>
#include <iterator>

#include "json_reader.h"
#include "text.h"

namespace vcpctl {

namespace sim = vcpb::sim;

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

sim::Triple triple(const JsonNode &n, sim::Triple t) {
    n.only_keys({"minimum", "current", "maximum"});
    if (n.has("minimum")) t.minimum = n["minimum"].u32();
    if (n.has("current")) t.current = n["current"].u32();
    if (n.has("maximum")) t.maximum = n["maximum"].u32();
    return t;
}

void load_physical(sim::PhysicalMonitor &pm, const JsonNode &n) {
    n.only_keys({"description", "brightness", "contrast", "red_gain", "green_gain", "blue_gain", "vcp", "capabilities"});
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
            try {
                code = parse_vcp_code(key, "a VCP code key");
            } catch (const std::exception &e) {
                code_node.fail(e.what());
            }
            code_node.only_keys({"current", "maximum"});
            pm.set_vcp(code, code_node.has("current") ? code_node["current"].u32() : 0,
                       code_node.has("maximum") ? code_node["maximum"].u32() : 0);
        }
    }
    if (n.has("capabilities")) pm.set_capabilities(n["capabilities"].string());
}

sim::Fault fault_kind(const JsonNode &n) {
    std::string kind = n.string();
    if (kind == "fails") return sim::Fault::fails;
    if (kind == "fails-after-writing") return sim::Fault::fails_after_writing;
    if (kind == "returns-other-nonzero") return sim::Fault::returns_other_nonzero;
    n.fail("unknown fault '" + kind + "' (fails, fails-after-writing, returns-other-nonzero)");
}

}  // namespace

void load_world(sim::World &world, const nlohmann::json &description, const std::string &file) {
    JsonNode top(description, file, "");
    top.only_keys({"displays", "faults"});
    if (top.has("displays")) {
        auto displays = top["displays"];
        for (std::size_t i = 0; i < displays.size(); ++i) {
            auto d = displays.at(i);
            d.only_keys({"device", "physical_monitors"});
            auto name = to_wide(d["device"].string());
            auto &display = world.addDisplay(std::u16string(name.begin(), name.end()));
            if (d.has("physical_monitors")) {
                auto pms = d["physical_monitors"];
                display.physical(pms.size());
                for (std::size_t k = 0; k < pms.size(); ++k) load_physical(display.monitor(k), pms.at(k));
            }
        }
    }
    if (top.has("faults")) {
        auto faults = top["faults"];
        for (std::size_t i = 0; i < faults.size(); ++i) {
            auto f = faults.at(i);
            f.only_keys({"operation", "fault", "times"});
            std::string op = f["operation"].string();
            if (std::find_if(std::begin(kOperations), std::end(kOperations), [&](const char *k) { return op == k; }) ==
                std::end(kOperations))
                f["operation"].fail("unknown platform operation '" + op + "'");
            int times = f.has("times") ? f["times"].i32() : -1;
            if (times == 0 || times < -1) f["times"].fail("expected a number of calls, or -1 for every call");
            world.inject(op, f.has("fault") ? fault_kind(f["fault"]) : sim::Fault::fails, times);
        }
    }
}

}  // namespace vcpctl
