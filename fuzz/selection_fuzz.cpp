// Selection and feature calls: a random world (display monitors with random
// device names and physical monitor counts, monitors whose information
// fails), then a random sequence of init_MCCS, FreePhysicalMonitor, every
// feature export, injected platform faults and world changes.
//
// A small model of the selection predicts, for every step, the exact
// sequence of platform calls, the result, which physical monitor a feature
// call reaches and what it reads. After every step the simulated backend's
// handle checks must hold and exactly the handles of the selection must be
// live; without a selection no feature call may reach the platform or touch
// the caller's cells.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "common/utf.h"
#include "feature_exports.h"
#include "platform/backends.h"
#include "platform/simulated/world.h"
#include "state.h"
#include "vcpbridge.h"

namespace vcpb::fuzz {
namespace {

using sim::Fault;
using testing::FeatureExport;
namespace p = platform;

// Operations of a selection, a release and the feature calls.
const char *const kFaultableOperations[] = {
    "EnumDisplayMonitors",
    "GetMonitorInfoW",
    "GetNumberOfPhysicalMonitorsFromHMONITOR",
    "AllocateMemory",
    "GetPhysicalMonitorsFromHMONITOR",
    "DestroyPhysicalMonitors",
    "SetVCPFeature",
    "GetVCPFeatureAndVCPFeatureReply",
    "SetMonitorBrightness",
    "SetMonitorContrast",
    "SetMonitorRedGreenOrBlueGain",
    "GetMonitorBrightness",
    "GetMonitorContrast",
    "GetMonitorRedGreenOrBlueGain",
    "GetCapabilitiesStringLength",
    "CapabilitiesRequestAndCapabilitiesReply",
};

// Device names for displays and for the host's init_MCCS. The platform
// reports at most 31 units of a name, so the 40-unit display is found by
// its first 31 units.
std::u16string device_name(int which) {
    switch (which) {
        case 0: return u"\\\\.\\DISPLAY1";
        case 1: return u"\\\\.\\DISPLAY2";
        case 2: return u"\\\\.\\display1";
        case 3: return u"\\\\.\\DISPLAY10";
        case 4: return u"";
        case 5: return u"\\\\.\\" + std::u16string(27, u'L');   // 31 units
        case 6: return u"\\\\.\\" + std::u16string(36, u'L');   // 40 units
        case 7: return u"\\\\.\\DISPLAY\u00C41";                // non-ASCII
        default: return u"\\\\.\\DISPLAY9";
    }
}

struct Model {
    explicit Model(sim::World &w) : world(w) {}

    sim::World &world;
    FaultPlans faults;
    std::vector<std::string> calls;  // predicted for the current step
    int32_t monitor_index = -1;
    std::optional<std::size_t> found;
    bool selected = false;
    std::size_t display = 0, physical = 0, count = 0;

    std::optional<Fault> call(const char *op) {
        calls.push_back(op);
        return faults.take(op);
    }

    void drop_selection() {
        if (!selected) return;
        call("DestroyPhysicalMonitors");  // destroys every handle whatever it reports
        calls.push_back("ReleaseMemory");
        selected = false;
    }

    bool select(int32_t index, const std::optional<std::u16string> &name, int32_t flag, int32_t chosen) {
        if (index < 0 || !name || name->size() > 254) return false;  // refused: nothing happens
        drop_selection();
        // Only a plain failure visits no monitor; every visited monitor is
        // asked for its information, and the last match counts.
        if (call("EnumDisplayMonitors") != Fault::fails) {
            for (std::size_t i = 0; i < world.displays().size(); ++i) {
                const auto info = call("GetMonitorInfoW");
                const auto &d = world.display(i);
                if (!d.info_fails && !failed(info) && d.device_name.substr(0, 31) == *name) found = i;
            }
        }
        const auto counted = call("GetNumberOfPhysicalMonitorsFromHMONITOR");
        monitor_index = index;
        if (!found || failed(counted)) return false;
        const std::size_t n = world.display(*found).physical_monitors.size();
        if (n == 0) return false;
        if (call("AllocateMemory")) return false;  // any fault refuses the block
        if (failed(call("GetPhysicalMonitorsFromHMONITOR"))) {
            calls.push_back("ReleaseMemory");
            return false;
        }
        selected = true;
        display = *found;
        count = n;
        // An index outside the array keeps the first.
        physical = (n > 1 && flag == 1 && chosen >= 0 && static_cast<std::size_t>(chosen) < n) ? chosen : 0;
        return true;
    }

    void release() {
        drop_selection();
        found.reset();
    }
};

// Checks one feature call against the model: its calls, its result, the
// physical monitor it reached and the cells it filled.
void feature_call(Model &model, const FeatureExport &f, vcpb_dword argument, vcpb_dword second,
                  const std::string &step) {
    using Shape = FeatureExport::Shape;
    constexpr vcpb_dword kUntouched = 0xC0FFEE;
    vcpb_dword cells[3] = {kUntouched, kUntouched, kUntouched};

    if (!model.selected) {
        const int32_t result = f.call(argument, second, cells);
        require(result == 0, step + ": result " + std::to_string(result) + " without a selection");
        require(cells[0] == kUntouched && cells[1] == kUntouched && cells[2] == kUntouched,
                step + ": the caller's cells were written without a selection");
        return;
    }

    // What the selected monitor holds before the call.
    sim::PhysicalMonitor &pm = model.world.display(model.display).monitor(model.physical);
    const bool generic = f.shape == Shape::code_value || f.shape == Shape::code_two_cells;
    const uint8_t code = static_cast<uint8_t>(generic ? (argument & 0xFF) : f.code);
    // The cell a call reaches: the named brightness, contrast and gain
    // operations reach the VCP code behind them.
    const std::string operation = f.operation ? f.operation : "";
    const uint8_t cell = operation.find("Brightness") != std::string::npos ? sim::kBrightnessCode
                         : operation.find("Contrast") != std::string::npos ? sim::kContrastCode
                         : operation.find("Gain") != std::string::npos     ? sim::kGainCodes[f.code % 3]
                                                                           : code;
    const bool answers = pm.vcp.count(cell) != 0;
    const vcpb_dword written = f.shape == Shape::no_argument ? 1 : (f.shape == Shape::code_value ? second : argument);

    std::optional<Fault> fault;
    bool expected = false;
    if (f.shape == Shape::capabilities) {
        // The world's default reply lists E0 with a value list.
        if (!failed(model.call("GetCapabilitiesStringLength")) && !model.call("AllocateMemory")) {
            expected = !failed(model.call("CapabilitiesRequestAndCapabilitiesReply"));
            model.calls.push_back("ReleaseMemory");
        }
    } else {
        fault = model.call(f.operation);
        expected = !failed(fault);
        if (f.shape == Shape::two_cells || f.shape == Shape::code_two_cells || f.shape == Shape::three_cells)
            expected = expected && answers;
    }

    const int32_t result = f.call(argument, second, cells);
    require(result == (expected ? 1 : 0), step + ": result " + std::to_string(result));

    const std::string where = " on display " + std::to_string(model.display) + " #" + std::to_string(model.physical);
    if (f.writes() && fault != Fault::fails) {
        // A write that reached the platform landed on the selected monitor.
        require(pm.vcp.count(cell) && pm.vcp.at(cell).current == written,
                step + ": the value did not reach the selected monitor" + where);
    }
    if (expected && f.shape == Shape::three_cells) {
        const sim::VcpValue &t = pm.vcp.at(cell);
        require(cells[0] == t.minimum && cells[1] == t.current && cells[2] == t.maximum,
                step + ": read other values than the selected monitor's" + where);
    }
    if (expected && (f.shape == Shape::two_cells || f.shape == Shape::code_two_cells)) {
        const sim::VcpValue &v = pm.vcp.at(code);
        require(cells[1] == v.current && cells[2] == v.maximum,
                step + ": read other values than the selected monitor's" + where);
    }
}

// One input, checked against the reference.
int one_input(FuzzedDataProvider &in) {

    Run run;
    sim::World &world = run.world;
    const int displays = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < displays; ++i) {
        auto &d = world.addDisplay(device_name(in.ConsumeIntegralInRange<int>(0, 7)));
        d.physical(in.ConsumeIntegralInRange<std::size_t>(0, 4));
        d.info_fails = in.ConsumeIntegralInRange<int>(0, 7) == 0;
        // Values that tell the physical monitors apart.
        for (std::size_t k = 0; k < d.physical_monitors.size(); ++k) {
            auto &pm = d.physical_monitors[k];
            const auto tag = static_cast<p::DWORD>(100 * (i + 1) + k);
            pm.set_vcp(0xE0, tag, 4).set_vcp(0x10, tag, 100).set_vcp(0x18, tag + 1, 255);
        }
    }

    Model model(world);
    const auto &features = testing::feature_exports();
    const std::string &trail = run.trail();  // the steps so far, for the report of a failed check
    auto step_once = [&](std::size_t) -> std::optional<std::string> {
        model.calls.clear();
        std::string step;
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
            case 0:
            case 1: {
                const int32_t indexes[] = {0, 1, 7, -1, INT32_MIN, INT32_MAX};
                const int32_t index = in.ConsumeBool() ? indexes[in.ConsumeIntegralInRange<int>(0, 5)]
                                                       : in.ConsumeIntegral<int32_t>();
                std::optional<std::u16string> name;
                const int which = in.ConsumeIntegralInRange<int>(0, 12);
                if (which <= 8) name = device_name(which);
                else if (which == 9) name = device_name(6).substr(0, 31);  // what the platform reports
                else if (which == 10) name = std::u16string(254, u'A');     // longest that fits
                else if (which == 11) name = std::u16string(255, u'A');     // one too many
                const int32_t flags[] = {0, 1, 2, -1};
                const int32_t flag = flags[in.ConsumeIntegralInRange<int>(0, 3)];
                const int32_t chosen = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-1, 4)
                                                        : in.ConsumeIntegral<int32_t>();
                step = "init_MCCS(" + std::to_string(index) + ", " + (name ? vcpb::utf::to_utf8(*name) : "null") + ", " +
                       std::to_string(flag) + ", " + std::to_string(chosen) + ")";
                const bool expected = model.select(index, name, flag, chosen);
                const bool result = init_MCCS(index, name ? name->c_str() : nullptr, flag, chosen);
                require(result == expected, trail + step + ": result " + std::to_string(result));
                break;
            }
            case 2:
                step = "FreePhysicalMonitor()";
                model.release();
                FreePhysicalMonitor();
                break;
            case 3:
            case 4:
            case 5:
            case 6: {
                const auto &f = features[in.ConsumeIntegralInRange<std::size_t>(0, features.size() - 1)];
                const vcpb_dword codes[] = {0xE0, 0x10, 0x8A, 0x1E0, 0xFFFFFF10};
                const vcpb_dword argument = in.ConsumeBool() ? codes[in.ConsumeIntegralInRange<int>(0, 4)]
                                                             : in.ConsumeIntegral<vcpb_dword>();
                const vcpb_dword second = in.ConsumeIntegral<vcpb_dword>();
                step = std::string(f.name) + "(" + std::to_string(argument) + ", " + std::to_string(second) + ")";
                feature_call(model, f, argument, second, trail + step);
                break;
            }
            case 7: {
                const char *op = kFaultableOperations[in.ConsumeIntegralInRange<std::size_t>(
                    0, std::size(kFaultableOperations) - 1)];
                const Fault fault = in.PickValueInArray(
                    {Fault::fails, Fault::fails_after_writing, Fault::returns_other_nonzero});
                const int times = in.PickValueInArray({1, 1, 2, 3, -1});
                step = std::string("inject(") + op + ", " + std::to_string(static_cast<int>(fault)) + ", " +
                       std::to_string(times) + ")";
                world.inject(op, fault, times);
                model.faults.inject(op, fault, times);
                break;
            }
            case 8:
                step = "clear_faults()";
                world.clear_faults();
                model.faults.clear();
                break;
            default:
                if (world.displays().empty()) return std::nullopt;
                const std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, world.displays().size() - 1);
                world.display(i).info_fails = !world.display(i).info_fails;
                step = "toggle info of display " + std::to_string(i);
                break;
        }
        return step;
    };
    run.steps(in, 96, step_once, [&](std::size_t first_call, const std::string &trail) {
        const auto calls = operations_since(world, first_call);
        require(calls == model.calls, trail + "calls " + joined(calls) + ", expected " + joined(model.calls));
        require(world.live_physical_handles() == (model.selected ? model.count : 0),
                trail + "live handles " + std::to_string(world.live_physical_handles()));
        require(world.live_blocks() == (model.selected ? 1u : 0u),
                trail + "live heap blocks " + std::to_string(world.live_blocks()));
        require(Ovri_get_Monitor_index() == model.monitor_index, trail + "monitor index");
    });

    FreePhysicalMonitor();
    run.finish("FreePhysicalMonitor() at the end");
    return 0;
}

}  // namespace
}  // namespace vcpb::fuzz

VCPB_FUZZ_TARGET(vcpb::fuzz::one_input)
