// The simulated platform: an in-memory world of display monitors, physical
// monitors with their VCP values and capabilities strings, a desktop of
// processes and windows, display devices and a display configuration.
//
// A World makes itself the active world when constructed; every seam
// operation of the simulated backend works on the active world, writes one
// line to its call log and checks its handles. Misuse (a destroyed or
// never-given handle, a double release, a leak) is recorded as a violation
// with the offending call; tests fail on any violation.
//
//   World w;
//   auto& pm = w.addDisplay(u"\\\\.\\DISPLAY1").physical(3).monitor(0);
//   pm.vcp(0xE0, 1, 4);
//   ... exercise the library ...
//   EXPECT_EQ(w.log("SetVCPFeature"), (Lines{"SetVCPFeature(PM1, 0xE0, 2)"}));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/simulated/desktop.h"
#include "platform/simulated/devices.h"

namespace vcpb::sim {

namespace p = vcpb::platform;
using Lines = std::vector<std::string>;

// How an injected fault changes an operation.
enum class Fault {
    fails,                // returns failure without writing any output
    fails_after_writing,  // writes its outputs as on success, then returns failure
    returns_other_nonzero // succeeds, returning a nonzero value other than 1
};

constexpr p::BOOL kOtherNonzero = 0x100;  // low byte zero: catches "== 1" and byte truncation

// One VCP code's value. The minimum is what the platform's brightness,
// contrast and gain readers report beside it; a VCP reply carries none.
struct VcpValue {
    p::DWORD current, maximum;
    p::DWORD minimum = 0;
};

// The codes behind the platform's brightness, contrast and gain operations,
// as a monitor answers them over DDC/CI.
constexpr uint8_t kBrightnessCode = 0x10;
constexpr uint8_t kContrastCode = 0x12;
constexpr uint8_t kGainCodes[3] = {0x16, 0x18, 0x1A};  // red, green, blue

struct PhysicalMonitor {
    std::u16string description = u"Generic PnP Monitor";
    // The codes the monitor answers, one value each: the brightness,
    // contrast and gain operations read and write these same cells, as
    // they do on a real monitor, so a value set one way reads back the
    // other. A code not here fails to read, whichever way it is asked.
    std::map<uint8_t, VcpValue> vcp{{kBrightnessCode, {50, 100}},
                                    {kContrastCode, {50, 100}},
                                    {kGainCodes[0], {128, 255}},
                                    {kGainCodes[1], {128, 255}},
                                    {kGainCodes[2], {128, 255}}};
    // The capabilities reply. By default the reported length is the string's
    // length plus its terminator; unterminated replies fill the buffer with
    // the string's bytes and no terminator.
    std::string capabilities = "(prot(monitor)type(lcd)model(SIM)cmds(01 02 03)vcp(02 10 12 14(05 08) E0(00 01 02 03))mccs_ver(2.2))";
    std::optional<p::DWORD> reported_capabilities_length;
    bool capabilities_terminated = true;
    std::vector<uint8_t> edid;  // who the monitor is; none by default

    PhysicalMonitor &set_vcp(uint8_t code, p::DWORD current, p::DWORD maximum, p::DWORD minimum = 0) {
        vcp[code] = {current, maximum, minimum};
        return *this;
    }
    PhysicalMonitor &set_capabilities(std::string text) {
        capabilities = std::move(text);
        return *this;
    }
};

struct DisplayMonitor {
    p::HMONITOR handle = nullptr;
    std::u16string device_name;
    bool info_fails = false;  // GetMonitorInfoW fails for this monitor
    std::vector<PhysicalMonitor> physical_monitors;

    // Makes the display have n physical monitors (at least one by default).
    DisplayMonitor &physical(std::size_t n) {
        physical_monitors.resize(n);
        return *this;
    }
    PhysicalMonitor &monitor(std::size_t i) { return physical_monitors.at(i); }
};

struct Call {
    std::string operation;
    std::string text;  // "SetVCPFeature(PM1, 0xE0, 2)"
};

class World {
   public:
    World();
    ~World();
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    // The world the backend talks to: the newest live World (or the one made
    // active last), or an empty built-in one when none is alive.
    static World &active();
    // Makes this world the one the backend talks to.
    void activate();

    // ---- Displays and physical monitors ----
    // A display monitor with one physical monitor.
    DisplayMonitor &addDisplay(std::u16string device_name);
    DisplayMonitor &display(std::size_t i) { return displays_.at(i); }
    std::vector<DisplayMonitor> &displays() { return displays_; }

    // The physical monitor behind a live handle, or null.
    PhysicalMonitor *monitor_of(p::HANDLE handle);
    // Handles handed out and not yet destroyed.
    std::size_t live_physical_handles() const;

    // ---- Fault injection ----
    // The next `times` calls of the operation (every call when negative) get
    // the fault, after the first `after` calls have gone through untouched.
    // Throws std::invalid_argument for a name that is not one of
    // injectable_operations(): a misspelt name must not leave a test or a
    // world running without the fault it asked for.
    void inject(std::string_view operation, Fault fault, int times = -1, int after = 0);
    void clear_fault(std::string_view operation);
    void clear_faults();
    // The fault for this call of the operation, consuming one use.
    std::optional<Fault> take_fault(std::string_view operation);

    // ---- Call log ----
    const std::vector<Call> &calls() const { return calls_; }
    // Texts of the calls, optionally of one operation only.
    Lines log(std::string_view operation = {}) const;
    void clear_log() { calls_.clear(); }
    void record(std::string operation, std::string text);
    // How every faultable operation begins: its call logged, and the fault
    // injected for this call, if any, taken.
    std::optional<Fault> enter(std::string_view operation, std::string text);

    // ---- Hygiene ----
    void violation(std::string what);
    const Lines &violations() const { return violations_; }
    // The violations so far plus everything still not released: handles
    // never destroyed, memory never freed, process handles never closed,
    // WinEvent hooks never removed.
    Lines check_clean() const;

    // ---- Heap ----
    std::size_t allocations() const { return allocations_; }
    std::size_t live_blocks() const { return blocks_.size(); }
    // The size asked for a live block, or nothing when the address is not
    // the start of one.
    std::optional<std::size_t> block_size(const void *block) const;

    Desktop desktop;
    DeviceTree devices;

    // ---- Backend internals ----
    std::string handle_name(p::HANDLE handle) const;
    std::string monitor_name(p::HMONITOR monitor) const;
    DisplayMonitor *display_of(p::HMONITOR monitor);
    p::HANDLE give_physical_handle(std::size_t display, std::size_t physical);
    // Checks a handle a call uses; records a violation naming the call when
    // it is destroyed or was never given.
    PhysicalMonitor *use_handle(p::HANDLE handle, const std::string &call);
    bool destroy_physical_handle(p::HANDLE handle, const std::string &call);
    void *allocate(std::size_t bytes);
    void release(void *block, const std::string &call);

   private:
    struct HandleRecord {
        std::size_t display, physical;
        bool destroyed;
        std::size_t serial;
    };
    struct FaultPlan {
        Fault fault;
        int remaining;
        int skip;
    };

    // Takes this world out of the chain of live worlds, wherever it stands.
    void unlink();

    World *previous_ = nullptr;
    std::vector<DisplayMonitor> displays_;
    std::map<p::HANDLE, HandleRecord> handles_;
    std::size_t next_handle_serial_ = 1;
    std::map<std::string, FaultPlan, std::less<>> faults_;
    std::vector<Call> calls_;
    Lines violations_;
    std::map<void *, std::size_t> blocks_;
    std::size_t allocations_ = 0;
};

// The seam operations whose faults the simulated backend honours: every one
// but GetForegroundWindow (no foreground window is a desktop state, not a
// fault), PathFindFileNameW and ReleaseMemory (which cannot fail) and
// CloseHandle (whose result the library does not use). In the order of the
// platform table.
const std::vector<std::string_view> &injectable_operations();
bool is_injectable(std::string_view operation);

// "0xE0", as logs and tests write VCP codes.
std::string hex(unsigned value);

}  // namespace vcpb::sim
