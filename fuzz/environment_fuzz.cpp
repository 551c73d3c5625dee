// The two environment queries over random device trees and display
// configurations: adapters and displays with any state flags, device IDs of
// any units (the maker's ID at every position, in any case, unterminated
// IDs that fill their whole field), names too long for the record, gaps in
// either list; display configurations with any counts (huge included), any
// statuses and topologies, a configuration that changes between the two
// queries; and faults on every platform call, at any call.
//
// Plain references of both rules predict every result and the exact
// sequence of platform calls; the world checks that every record is
// zero-filled and sized, every array is a live, zero-filled, large enough
// block, and every block is released.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "check.h"
#include "platform/backends.h"
#include "platform/simulated/world.h"
#include "state.h"
#include "vcpbridge.h"

namespace vcpb::fuzz {
namespace {

using sim::Fault;
namespace p = platform;

// A 32-bit host's heap refuses blocks this large (and the fuzzer's memory
// limit would stop a real allocation of a huge count anyway).
constexpr std::size_t kHostHeapLimit = 4u << 20;

std::u16string device_id(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: return u"MONITOR\\OVX2401\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001";
        case 1: return u"MONITOR\\ABC0001\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0002";
        case 2: return u"MONITOR\\ovx2401";            // lower case
        case 3: return u"MONITOR\\AOVX01";             // starts at the 10th unit: outside the window
        case 4: return u"MONITOROVX";                  // ten units, ending in the ID
        case 5: return u"OVX";
        case 6: return u"";
        case 7: return std::u16string(200, u'X') + u"OVX";  // longer than the field
        default: {
            // Units of any value, the maker's ID among them now and then.
            std::u16string id;
            const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 140);
            for (std::size_t i = 0; i < n; ++i) {
                const int kind = in.ConsumeIntegralInRange<int>(0, 7);
                if (kind == 0) id += u"OVX";
                else if (kind == 1) id.push_back(0);
                else id.push_back(static_cast<char16_t>(in.ConsumeIntegral<uint16_t>()));
            }
            return id;
        }
    }
}

std::u16string adapter_name(FuzzedDataProvider &in, std::size_t index) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return u"\\\\.\\" + std::u16string(27, u'D');  // 31 units: fits the record
        case 1: return u"\\\\.\\" + std::u16string(36, u'D');  // 40: cut to 31 in the record
        case 2: return u"\\\\.\\DISPLAY1";                      // possibly a second adapter of that name
        default: return u"\\\\.\\DISPLAY" + std::u16string(1, static_cast<char16_t>(u'1' + index));
    }
}

// What a record's 128-unit DeviceID holds: the ID cut to 127 units and
// terminated, or, unterminated, cut to 128 and padded with '#'.
std::u16string record_id(const sim::DisplayDevice &d) {
    if (d.device_id_terminated) return d.device_id.substr(0, 127);
    std::u16string id = d.device_id.substr(0, 128);
    id.resize(128, u'#');
    return id;
}

// The maker rule, plainly: a counted display (bit 0x1 set, 0x8 clear) with
// "OVX" within the first 11 units of its ID, up to the ID's terminator.
bool maker_id_in_window(const std::u16string &id) {
    std::u16string window;
    for (std::size_t i = 0; i < id.size() && i < 11 && id[i] != 0; ++i) window.push_back(id[i]);
    return window.find(u"OVX") != std::u16string::npos;
}

bool maker_reference(sim::World &world, FaultPlans &faults, std::vector<std::string> &calls) {
    auto &adapters = world.devices.adapters;
    bool found = false;
    for (std::size_t a = 0;; ++a) {
        calls.push_back("EnumDisplayDevicesW");
        const auto f = faults.take("EnumDisplayDevicesW");
        if (f == Fault::fails || a >= adapters.size() || adapters[a].gap || f == Fault::fails_after_writing) break;
        // The displays are asked for by the name the record holds.
        const std::u16string name = adapters[a].device_name.substr(0, 31);
        const sim::Adapter *listed = world.devices.adapter_named(name);
        for (std::size_t d = 0;; ++d) {
            calls.push_back("EnumDisplayDevicesW");
            const auto g = faults.take("EnumDisplayDevicesW");
            if (g == Fault::fails || !listed || d >= listed->displays.size() || listed->displays[d].gap ||
                g == Fault::fails_after_writing)
                break;
            const auto &display = listed->displays[d];
            const bool counted = (display.state_flags & 0x1) && !(display.state_flags & 0x8);
            if (counted && maker_id_in_window(record_id(display))) found = true;
        }
    }
    return found;
}

struct TopologyPlan {
    bool result;
    std::vector<std::string> calls;
};

// The topology rule, plainly.
TopologyPlan topology_reference(sim::World &world, FaultPlans &faults) {
    auto &config = world.devices.config;
    TopologyPlan plan{false, {"GetDisplayConfigBufferSizes"}};
    p::UINT32 paths = 0, modes = 0;
    const auto sizes = faults.take("GetDisplayConfigBufferSizes");
    if (sizes != Fault::fails && (config.sizes_status == p::ERROR_SUCCESS || sizes == Fault::fails_after_writing)) {
        paths = config.paths;
        modes = config.modes;
    }
    plan.calls.push_back("AllocateMemory");
    if (faults.take("AllocateMemory")) return plan;
    plan.calls.push_back("AllocateMemory");
    if (faults.take("AllocateMemory")) {
        plan.calls.push_back("ReleaseMemory");
        return plan;
    }
    plan.calls.push_back("QueryDisplayConfig");
    const auto query = faults.take("QueryDisplayConfig");
    const bool fits = paths >= config.query_paths.value_or(config.paths) &&
                      modes >= config.query_modes.value_or(config.modes);
    const p::LONG status = query == Fault::fails               ? sim::kErrorGenFailure
                           : !fits                             ? sim::kErrorInsufficientBuffer
                           : query == Fault::fails_after_writing ? sim::kErrorGenFailure
                                                               : config.query_status;
    plan.calls.push_back("ReleaseMemory");
    plan.calls.push_back("ReleaseMemory");
    plan.result = status == p::ERROR_SUCCESS && config.topology == p::DISPLAYCONFIG_TOPOLOGY_CLONE;
    return plan;
}

p::UINT32 pick_count(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 2;
        case 3: return 64;
        case 4: return 0xFFFFFFFF;
        case 5: return 0x3FFFFFFF;
        case 6: return in.ConsumeIntegral<p::UINT32>();
        default: return in.ConsumeIntegralInRange<p::UINT32>(0, 8);
    }
}

// One input, checked against the reference.
int one_input(FuzzedDataProvider &in) {

    Run run;
    sim::World &world = run.world;
    const std::size_t adapters = in.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t a = 0; a < adapters; ++a) {
        auto &adapter = world.devices.add_adapter(adapter_name(in, a));
        adapter.gap = in.ConsumeIntegralInRange<int>(0, 7) == 0;
        adapter.state_flags = in.ConsumeIntegral<uint8_t>();  // never looked at
        const std::size_t displays = in.ConsumeIntegralInRange<std::size_t>(0, 4);
        for (std::size_t d = 0; d < displays; ++d) {
            p::DWORD flags = in.PickValueInArray<p::DWORD>({0x3, 0x1, 0x9, 0xB, 0x2, 0x0});
            if (!in.ConsumeBool()) flags |= in.ConsumeIntegral<p::DWORD>() & ~0x9u;  // bits never looked at
            auto &display = adapter.add_display(device_id(in), flags);
            display.device_id_terminated = in.ConsumeIntegralInRange<int>(0, 3) != 0;
            display.gap = in.ConsumeIntegralInRange<int>(0, 7) == 0;
        }
    }
    auto &config = world.devices.config;
    config.paths = pick_count(in);
    config.modes = pick_count(in);
    config.sizes_status = in.PickValueInArray<p::LONG>({p::ERROR_SUCCESS, p::ERROR_SUCCESS, sim::kErrorGenFailure});
    config.query_status = in.PickValueInArray<p::LONG>({p::ERROR_SUCCESS, p::ERROR_SUCCESS, sim::kErrorGenFailure, 87});
    config.topology = in.PickValueInArray<p::DISPLAYCONFIG_TOPOLOGY_ID>({1, 2, 2, 4, 8, 0, 3});
    config.writes_topology_on_failure = in.ConsumeBool();
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) config.query_paths = pick_count(in);
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) config.query_modes = pick_count(in);

    FaultPlans model;
    std::vector<std::string> expected_calls;
    bool result = false, expected = false;
    auto step_once = [&](std::size_t) -> std::optional<std::string> {
        expected_calls.clear();
        result = expected = false;
        std::string step;
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: {
                step = "ovri_query_projector_model_name()";
                expected = maker_reference(world, model, expected_calls);
                result = ovri_query_projector_model_name();
                break;
            }
            case 1: {
                step = "GetCurrentDisplayConfig()";
                // What the size query will give, and whether a 32-bit heap
                // would refuse an array of that many records.
                FaultPlans peek = model;
                const auto sizes = peek.take("GetDisplayConfigBufferSizes");
                const bool written = sizes != Fault::fails &&
                                     (config.sizes_status == p::ERROR_SUCCESS || sizes == Fault::fails_after_writing);
                const std::size_t path_bytes = written ? std::size_t{config.paths} * 72 : 0;
                const std::size_t mode_bytes = written ? std::size_t{config.modes} * 64 : 0;
                const int refuse = path_bytes > kHostHeapLimit ? 1 : mode_bytes > kHostHeapLimit ? 2 : 0;
                if (refuse) {
                    world.inject("AllocateMemory", Fault::fails, 1, refuse - 1);
                    model.inject("AllocateMemory", Fault::fails, 1, refuse - 1);
                }
                // The counts "the size query gave" are this call's: a size
                // query that fails gives none.
                config.given_paths = config.given_modes = 0;
                const TopologyPlan plan = topology_reference(world, model);
                expected = plan.result;
                expected_calls = plan.calls;
                result = GetCurrentDisplayConfig();
                break;
            }
            default: {
                const char *op = in.PickValueInArray(
                    {"EnumDisplayDevicesW", "GetDisplayConfigBufferSizes", "QueryDisplayConfig", "AllocateMemory"});
                const Fault fault =
                    in.PickValueInArray({Fault::fails, Fault::fails_after_writing, Fault::returns_other_nonzero});
                const int times = in.PickValueInArray({1, 2, -1});
                const int after = in.ConsumeIntegralInRange<int>(0, 12);
                step = std::string("inject(") + op + ", " + std::to_string(static_cast<int>(fault)) + ", " +
                       std::to_string(times) + ", after " + std::to_string(after) + ")";
                world.inject(op, fault, times, after);
                model.inject(op, fault, times, after);
                break;
            }
        }
        return step + " -> " + std::to_string(result);
    };
    run.steps(in, 16, step_once, [&](std::size_t first_call, const std::string &trail) {
        require(result == expected, trail + "result " + std::to_string(result));
        const auto calls = operations_since(world, first_call);
        require(calls == expected_calls, trail + "calls " + joined(calls) + ", expected " + joined(expected_calls));
        require(world.live_blocks() == 0, trail + "a block outlived the call");
    });
    run.finish("at the end");
    return 0;
}

}  // namespace
}  // namespace vcpb::fuzz

VCPB_FUZZ_TARGET(vcpb::fuzz::one_input)
