// The simulation's C interface. Every call puts the simulated platform in
// force first, so that a host scripting the simulated world is always the
// one the library then talks to.
#include <memory>
#include <vector>

#include "common/utf.h"
#include "exports/platform_choice.h"
#include "platform/backends.h"
#include "platform/linux/events/loop.h"
#include "platform/simulated/world.h"
#include "vcpbsim.h"

using vcpb::sim::World;

namespace {

// Owned here and null until world() or a reset first builds it. World::active() may be some other
// world, so code here goes through world() instead of using this pointer directly.
std::unique_ptr<World> g_world;
// A snapshot taken by vcpbsim_problem_count. vcpbsim_problem hands out pointers into it, which
// last until the next count replaces it.
vcpb::sim::Lines g_problems;
std::vector<vcpb::platform::DWORD> g_applications;  // process ids by application number

// The interface's own world, made the one the library talks to. What the
// library holds from another world (the built-in stand-in that
// VCPB_PLATFORM=simulated reaches before any call of this interface, or a
// world of a test's own) is given back to that world first.
int deliver_posted_switches() {
    // With no signal pending there is nothing to deliver. The active world is used as it stands,
    // because world() could switch platforms and release holdings in the middle of a dispatch.
    if (!vcpb::sim::take_posted_signal()) return 0;
    return static_cast<int>(World::active().desktop.deliver_posted());
}

// The order matters: holdings are released while the world that gave them is still active, and
// only then does another take its place. When g_world is already active nothing is released, so
// repeated calls leave a selection or hook alone.
World &world() {
    vcpb::use_platform(vcpb::platform::simulated_platform);
    vcpb::platform::linux_os::join_events(vcpb::sim::posted_events_fd(), &deliver_posted_switches);
    if (!g_world || &World::active() != g_world.get()) {
        vcpb::release_platform_holdings();
        if (!g_world)
            g_world = std::make_unique<World>();
        else
            g_world->activate();
    }
    return *g_world;
}

std::u16string from_utf8(const char *s) { return vcpb::utf::to_utf16(s ? s : ""); }

// -1 is the host process, 0 and up are applications in the order they were added; any other number
// gives null, on which the callers do nothing. Process ids are kept instead of pointers, so the
// process is looked up afresh on each call.
vcpb::sim::Process *application(int number) {
    if (number == -1) return &world().desktop.host();
    if (number < 0 || static_cast<std::size_t>(number) >= g_applications.size()) return nullptr;
    return world().desktop.find_process(g_applications[number]);
}

// Null for an index that is negative or too large, which turns the setters below into no-ops. The
// pointer leads into the world's own list, so use it at once and do not store it.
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
    // What the library holds belongs to the world about to go: it is given
    // back to that world first, so nothing dangles into the new one.
    world();
    vcpb::release_platform_holdings();
    // Destroys the old world before the new one is built; the assignment alone would construct the
    // new one while the old still existed.
    g_world.reset();
    g_world = std::make_unique<World>();
    // These ids belong to the old world, so application numbers start at 0 again.
    g_applications.clear();
}

int vcpbsim_add_display(const char *device_name, int physical_count) {
    world().addDisplay(from_utf8(device_name)).physical(physical_count < 0 ? 0 : physical_count);
    return static_cast<int>(world().displays().size() - 1);
}

void vcpbsim_set_vcp(int display, int physical_index, unsigned code, unsigned current, unsigned maximum) {
    // Only the low eight bits of the code count: 0x110 sets 0x10.
    if (auto *pm = physical(display, physical_index)) pm->set_vcp(static_cast<uint8_t>(code), current, maximum);
}

void vcpbsim_set_minimum(int display, int physical_index, unsigned code, unsigned minimum) {
    auto *pm = physical(display, physical_index);
    if (!pm) return;
    // Changes only a code the monitor already has, so vcpbsim_set_vcp must come first; otherwise
    // nothing happens.
    auto cell = pm->vcp.find(static_cast<uint8_t>(code));
    if (cell != pm->vcp.end()) cell->second.minimum = minimum;
}

void vcpbsim_set_capabilities(int display, int physical_index, const char *capabilities) {
    if (auto *pm = physical(display, physical_index)) pm->set_capabilities(capabilities ? capabilities : "");
}

void vcpbsim_set_description(int display, int physical_index, const char *description) {
    if (auto *pm = physical(display, physical_index)) pm->description = from_utf8(description);
}

void vcpbsim_set_edid(int display, int physical_index, const unsigned char *edid, size_t size) {
    if (auto *pm = physical(display, physical_index)) {
        if (edid)
            pm->edid.assign(edid, edid + size);
        else
            pm->edid.clear();
    }
}

// Returns the adapter's number, not the display's. A known name is reused: two calls with the same
// name on an empty tree both return 0 and put two displays under one adapter. With a null
// device_id only the adapter is ensured and state_flags goes unused.
int vcpbsim_add_adapter_display(const char *adapter_name, unsigned state_flags, const char *device_id) {
    if (!adapter_name || !*adapter_name) return -1;
    auto &tree = world().devices;
    std::u16string name = from_utf8(adapter_name);
    std::size_t number = 0;
    while (number < tree.adapters.size() && tree.adapters[number].device_name != name) ++number;
    if (number == tree.adapters.size()) tree.add_adapter(name);
    if (device_id) tree.adapters[number].add_display(from_utf8(device_id), state_flags);
    return static_cast<int>(number);
}

void vcpbsim_set_topology(unsigned topology) { world().devices.config.topology = topology; }

int vcpbsim_fail(const char *operation, int fails) {
    // Tested before world() is called, so a refused name leaves the platform in force as it was.
    if (!operation || !vcpb::sim::is_injectable(operation)) return -1;
    if (fails)
        world().inject(operation, vcpb::sim::Fault::fails);
    else
        world().clear_fault(operation);
    return 0;
}

size_t vcpbsim_operation_count(void) { return vcpb::sim::injectable_operations().size(); }

const char *vcpbsim_operation_name(size_t index) {
    const auto &names = vcpb::sim::injectable_operations();
    return index < names.size() ? names[index].data() : nullptr;
}

int vcpbsim_add_application(const char *image_path) {
    g_applications.push_back(world().desktop.add_application(from_utf8(image_path)).id);
    return static_cast<int>(g_applications.size() - 1);
}

void vcpbsim_set_application_openable(int number, int openable) {
    if (auto *app = application(number)) app->openable = openable != 0;
}

void vcpbsim_switch_to(int number) {
    if (auto *app = application(number)) world().desktop.switch_to(*app);
}

// Unlike vcpbsim_switch_to, this posts the switch for the application's main window;
// deliver_posted_switches delivers it when the event loop runs.
void vcpbsim_post_switch(int number) {
    if (auto *app = application(number)) world().desktop.post_switch(app->main_window);
}

void vcpbsim_raise_event(unsigned event) {
    auto &desk = world().desktop;
    desk.raise_event(event, desk.foreground());
}

int vcpbsim_installed_hook_count(void) { return static_cast<int>(world().desktop.installed_hooks().size()); }

size_t vcpbsim_log_size(void) { return world().calls().size(); }

// The text belongs to the log entry, so copy it before clearing the log or resetting the world.
const char *vcpbsim_log_line(size_t index) {
    auto &calls = world().calls();
    return index < calls.size() ? calls[index].text.c_str() : nullptr;
}

void vcpbsim_clear_log(void) { world().clear_log(); }

size_t vcpbsim_problem_count(void) {
    g_problems = world().check_clean();
    return g_problems.size();
}

// Reads the last snapshot without checking again; until a first count, every index gives null.
const char *vcpbsim_problem(size_t index) { return index < g_problems.size() ? g_problems[index].c_str() : nullptr; }

}  // extern "C"
