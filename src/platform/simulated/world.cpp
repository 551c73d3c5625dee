/*
 * Keeps the state and the books of the simulated platform. Live worlds form a chain through
 * previous_, with the active one at its head, so ending a world hands control back to the one
 * below. An operation logs its call and takes any planned fault, then resolves its handle through
 * a table that remembers destroyed handles too. Misuse is collected as violations, and check_clean
 * adds whatever is still held at that moment.
 */
#include "platform/simulated/world.h"

#include "common/utf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vcpb::sim {

namespace {
World *g_active = nullptr;

// Handles and monitors are small fake addresses: recognisable in a debugger
// and never valid memory.
constexpr uintptr_t kPhysicalHandleBase = 0x50000;
// Displays are spaced 0x100 apart from this base, starting at 0x10100. Physical handles count up
// by one from theirs, starting at 0x50001.
constexpr uintptr_t kMonitorHandleBase = 0x10000;
}  // namespace

World::World() : previous_(g_active) { g_active = this; }

World::~World() {
    // Blocks the library never released are still in the map; freeing them here keeps a simulated
    // leak from becoming a real one.
    for (auto &[block, size] : blocks_) std::free(block);
    // Worlds may end out of order (the C interface keeps one of its own).
    unlink();
}

void World::unlink() {
    if (g_active == this) {
        g_active = previous_;
    } else {
        // The active world stays active when one below it ends. With C above B above A, removing B
        // makes C point to A.
        for (World *w = g_active; w; w = w->previous_)
            if (w->previous_ == this) {
                w->previous_ = previous_;
                break;
            }
    }
    previous_ = nullptr;
}

void World::activate() {
    if (g_active == this) return;
    // Unlinking has to come first. With C above B above A, activating A without it would make A
    // point to C while B still points to A, and walks of the chain would not end.
    unlink();
    previous_ = g_active;
    g_active = this;
}

World &World::active() {
    if (g_active) return *g_active;
    // Its constructor makes it the active world, so worlds created later stack on top of it and
    // fall back to it when they end.
    static World *fallback = new World();  // lives for the process; never torn down
    return *fallback;
}

// The returned reference holds until the next display is added, since a growing vector may move
// its elements.
DisplayMonitor &World::addDisplay(std::u16string device_name) {
    DisplayMonitor d;
    d.handle = reinterpret_cast<p::HMONITOR>(kMonitorHandleBase + 0x100 * (displays_.size() + 1));
    d.device_name = std::move(device_name);
    d.physical_monitors.resize(1);
    displays_.push_back(std::move(d));
    return displays_.back();
}

namespace {
// The position of the display with this handle, or the count when none has
// it. addDisplay gives each display a handle by its position, so that
// position is tried first: a seam call costs the same with any number of
// displays.
std::size_t position_of(const std::vector<DisplayMonitor> &displays, p::HMONITOR monitor) {
    const auto address = reinterpret_cast<uintptr_t>(monitor);
    // Handle 0x10200 gives 0x200 / 0x100 - 1 = 1, the second display. Being above the base and a
    // multiple of 0x100 means the quotient is at least 1, so the subtraction cannot wrap. The
    // stored handle is still compared, because callers can edit the display list; a mismatch falls
    // through to the search.
    if (address > kMonitorHandleBase && (address - kMonitorHandleBase) % 0x100 == 0) {
        const std::size_t i = (address - kMonitorHandleBase) / 0x100 - 1;
        if (i < displays.size() && displays[i].handle == monitor) return i;
    }
    std::size_t i = 0;
    while (i < displays.size() && displays[i].handle != monitor) ++i;
    return i;
}
}  // namespace

DisplayMonitor *World::display_of(p::HMONITOR monitor) {
    std::size_t i = position_of(displays_, monitor);
    return i < displays_.size() ? &displays_[i] : nullptr;
}

std::string World::monitor_name(p::HMONITOR monitor) const {
    if (!monitor) return "null";
    std::size_t i = position_of(displays_, monitor);
    if (i < displays_.size()) return "HMON" + std::to_string(i + 1);
    return "HMON?" + hex(static_cast<unsigned>(reinterpret_cast<uintptr_t>(monitor)));
}

p::HANDLE World::give_physical_handle(std::size_t display, std::size_t physical) {
    // Serials are not reused: asking twice for the same monitor gives PM1 and then PM2, and a
    // destroyed handle's address never comes back to life.
    std::size_t serial = next_handle_serial_++;
    auto handle = reinterpret_cast<p::HANDLE>(kPhysicalHandleBase + serial);
    handles_[handle] = {display, physical, false, serial};
    return handle;
}

std::string World::handle_name(p::HANDLE handle) const {
    if (!handle) return "null";
    auto it = handles_.find(handle);
    if (it == handles_.end()) return "H?" + hex(static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
    return "PM" + std::to_string(it->second.serial);
}

PhysicalMonitor *World::monitor_of(p::HANDLE handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.destroyed) return nullptr;
    auto &rec = it->second;
    // Records hold positions rather than pointers, so they survive a resize of the lists but have
    // to be checked against the present sizes.
    if (rec.display >= displays_.size() || rec.physical >= displays_[rec.display].physical_monitors.size())
        return nullptr;
    return &displays_[rec.display].physical_monitors[rec.physical];
}

std::size_t World::live_physical_handles() const {
    std::size_t n = 0;
    for (auto &[h, rec] : handles_) n += rec.destroyed ? 0 : 1;
    return n;
}

PhysicalMonitor *World::use_handle(p::HANDLE handle, const std::string &call) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        violation(call + ": handle was never given");
        return nullptr;
    }
    if (it->second.destroyed) {
        violation(call + ": handle " + handle_name(handle) + " was already destroyed");
        return nullptr;
    }
    // This can still be null without a violation, when the handle is live but its monitor has been
    // removed from the display.
    return monitor_of(handle);
}

bool World::destroy_physical_handle(p::HANDLE handle, const std::string &call) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        violation(call + ": destroys a handle that was never given");
        return false;
    }
    if (it->second.destroyed) {
        violation(call + ": destroys " + handle_name(handle) + " a second time");
        return false;
    }
    // The record stays in the map as destroyed, so that later uses are reported as such and not as
    // unknown handles.
    it->second.destroyed = true;
    return true;
}

const std::vector<std::string_view> &injectable_operations() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> all = {
#define VCPB_OPERATION_NAME(op) #op,
            VCPB_PLATFORM_OPERATIONS(VCPB_OPERATION_NAME)
#undef VCPB_OPERATION_NAME
        };
        std::vector<std::string_view> out;
        for (auto name : all)
            if (name != "GetForegroundWindow" && name != "PathFindFileNameW" && name != "CloseHandle" &&
                name != "ReleaseMemory")
                out.push_back(name);
        return out;
    }();
    return names;
}

bool is_injectable(std::string_view operation) {
    const auto &names = injectable_operations();
    return std::find(names.begin(), names.end(), operation) != names.end();
}

void World::inject(std::string_view operation, Fault fault, int times, int after) {
    if (!is_injectable(operation))
        throw std::invalid_argument("no fault can be injected into '" + std::string(operation) +
                                    "': not an operation of the simulated platform that can fail");
    // A new plan replaces the operation's earlier one, counters included.
    faults_[std::string(operation)] = {fault, times, after};
}

void World::clear_fault(std::string_view operation) {
    auto it = faults_.find(operation);
    if (it != faults_.end()) faults_.erase(it);
}

void World::clear_faults() { faults_.clear(); }

std::optional<Fault> World::take_fault(std::string_view operation) {
    auto it = faults_.find(operation);
    if (it == faults_.end()) return std::nullopt;
    // With times 2 and after 1, the first call uses up the skip and passes, the second and third
    // get the fault, and the third also erases the plan, so the fourth passes. A negative times
    // never counts down and lasts until cleared.
    if (it->second.skip > 0) {
        --it->second.skip;
        return std::nullopt;
    }
    // Copied out first, because the erase below destroys the plan.
    Fault f = it->second.fault;
    if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
    return f;
}

Lines World::log(std::string_view operation) const {
    Lines out;
    for (auto &c : calls_)
        if (operation.empty() || c.operation == operation) out.push_back(c.text);
    return out;
}

void World::record(std::string operation, std::string text) { calls_.push_back({std::move(operation), std::move(text)}); }

std::optional<Fault> World::enter(std::string_view operation, std::string text) {
    record(std::string(operation), std::move(text));
    return take_fault(operation);
}

void World::violation(std::string what) { violations_.push_back(std::move(what)); }

Lines World::check_clean() const {
    // Works on a copy, so checking changes nothing: something still held now is listed, and drops
    // out of a later check once released.
    Lines out = violations_;
    for (auto &[h, rec] : handles_)
        if (!rec.destroyed) {
            std::string where = rec.display < displays_.size() ? utf::to_utf8(displays_[rec.display].device_name) : "?";
            out.push_back("physical monitor handle PM" + std::to_string(rec.serial) + " of " + where + " #" +
                          std::to_string(rec.physical) + " was never destroyed");
        }
    for (auto &[block, size] : blocks_) out.push_back("heap block of " + std::to_string(size) + " bytes was never released");
    for (auto &line : desktop.unreleased()) out.push_back(line);
    return out;
}

void *World::allocate(std::size_t bytes) {
    ++allocations_;
    // A request for 0 bytes still gets a real block, so null means failure only. The map keeps the
    // size asked for, 0.
    void *block = std::malloc(bytes ? bytes : 1);
    if (block) blocks_[block] = bytes;
    return block;
}

std::optional<std::size_t> World::block_size(const void *block) const {
    auto it = blocks_.find(const_cast<void *>(block));
    if (it == blocks_.end()) return std::nullopt;
    return it->second;
}

void World::release(void *block, const std::string &call) {
    if (!block) return;
    auto it = blocks_.find(block);
    // An unknown address is reported and not passed to free, so a double release shows up as a
    // violation instead of damaging the process's heap.
    if (it == blocks_.end()) {
        violation(call + ": releases a block that was not allocated or was already released");
        return;
    }
    blocks_.erase(it);
    std::free(block);
}

std::string hex(unsigned value) {
    char buf[16];
    // At least two digits, more when needed: 5 gives 0x05 and 0x1000 gives 0x1000.
    std::snprintf(buf, sizeof buf, "0x%02X", value);
    return buf;
}

}  // namespace vcpb::sim
