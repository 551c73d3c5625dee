/*
 * Plain C functions that script and inspect one World held in a global, which is made on first use
 * or by a reset. Setters turn display and monitor positions into a pointer first and do nothing
 * when either is out of range. Text arrives as bytes and is widened unit by unit. Log lines are
 * read straight from the world, while problems are read from a copy taken when they are counted.
 */
#include <memory>

#include "platform/simulated/vcpbsim.h"
#include "platform/simulated/world.h"

using vcpb::sim::World;

namespace {

std::unique_ptr<World> g_world;
vcpb::sim::Lines g_problems;

World &world() {
    if (!g_world) g_world = std::make_unique<World>();
    return *g_world;
}

std::u16string from_utf8(const char *s) {
    // Device names are ASCII in practice; other bytes pass through as units.
    std::u16string out;
    // A null string gives an empty name. The cast stops sign extension: byte 0xE9 becomes unit
    // 0x00E9, not 0xFFE9.
    for (; s && *s; ++s) out.push_back(static_cast<unsigned char>(*s));
    return out;
}

vcpb::sim::PhysicalMonitor *physical(int display, int physical) {
    auto &displays = world().displays();
    if (display < 0 || static_cast<std::size_t>(display) >= displays.size()) return nullptr;
    auto &pms = displays[display].physical_monitors;
    if (physical < 0 || static_cast<std::size_t>(physical) >= pms.size()) return nullptr;
    return &pms[physical];
}

}  // namespace

extern "C" {

void vcpbsim_reset(void) {
    // The old world leaves the chain of live worlds before the new one is built, so the new one
    // never records it as its predecessor.
    g_world.reset();
    g_world = std::make_unique<World>();
}

int vcpbsim_add_display(const char *device_name, int physical_count) {
    // A negative count becomes 0 here, since converting it to size_t would ask for an enormous
    // resize.
    world().addDisplay(from_utf8(device_name)).physical(physical_count < 0 ? 0 : physical_count);
    return static_cast<int>(world().displays().size() - 1);
}

void vcpbsim_set_vcp(int display, int physical_index, unsigned code, unsigned current, unsigned maximum) {
    // Only the low byte of the code counts: 0x1E0 sets 0xE0.
    if (auto *pm = physical(display, physical_index)) pm->set_vcp(static_cast<uint8_t>(code), current, maximum);
}

void vcpbsim_set_capabilities(int display, int physical_index, const char *capabilities) {
    if (auto *pm = physical(display, physical_index)) pm->set_capabilities(capabilities ? capabilities : "");
}

int vcpbsim_add_adapter_display(const char *adapter_name, unsigned state_flags, const char *device_id) {
    if (!adapter_name || !*adapter_name) return -1;
    auto &tree = world().devices;
    std::u16string name = from_utf8(adapter_name);
    // An adapter is looked up by name and added only when absent, so calls naming A, B, A return
    // 0, 1, 0 and the third adds its display to the first adapter.
    std::size_t number = 0;
    while (number < tree.adapters.size() && tree.adapters[number].device_name != name) ++number;
    if (number == tree.adapters.size()) tree.add_adapter(name);
    if (device_id) tree.adapters[number].add_display(from_utf8(device_id), state_flags);
    return static_cast<int>(number);
}

void vcpbsim_set_topology(unsigned topology) { world().devices.config.topology = topology; }

void vcpbsim_fail(const char *operation, int fails) {
    if (!operation) return;
    if (fails)
        world().inject(operation, vcpb::sim::Fault::fails);
    else
        world().clear_fault(operation);
}

size_t vcpbsim_log_size(void) { return world().calls().size(); }

const char *vcpbsim_log_line(size_t index) {
    auto &calls = world().calls();
    // The pointer belongs to the log entry: use it before another call is logged or the log is
    // cleared.
    return index < calls.size() ? calls[index].text.c_str() : nullptr;
}

void vcpbsim_clear_log(void) { world().clear_log(); }

size_t vcpbsim_problem_count(void) {
    // The copy keeps the returned strings alive and the indexes steady; vcpbsim_problem sees
    // nothing newer until the next count.
    g_problems = world().check_clean();
    return g_problems.size();
}

const char *vcpbsim_problem(size_t index) { return index < g_problems.size() ? g_problems[index].c_str() : nullptr; }

}  // extern "C"
