// The host layer on a Linux PC: the display list from the Linux platform's
// own operations (connected DRM connectors and their physical monitors), as
// the Windows host takes it from the Windows API, with who each monitor is
// from its connector's EDID.
#include <memory>
#include <string>

#include "base/failure.h"
#include "host/native.h"
#include "platform/backends.h"
#include "base/output.h"
#include "platform/linux/door.h"
#include "base/text.h"
#include "readers/capabilities_parser.h"

namespace vcpctl::host::linux_pc {

namespace p = vcpb::platform;
namespace door = vcpb::platform::linux_os::door;

namespace {

const p::Platform &os() { return p::linux_platform; }

p::BOOL VCPB_STDCALL collect_monitor(p::HMONITOR monitor, p::HDC, p::RECT *, p::LPARAM data) {
    reinterpret_cast<std::vector<p::HMONITOR> *>(data)->push_back(monitor);
    return 1;
}

}  // namespace

void open(const std::optional<std::string> &world_file) {
    if (world_file) usage_error("--world needs the simulated platform");
    // The library talks to this PC's monitors, whatever VCPB_PLATFORM says.
    p::put_in_force(p::linux_platform);
}

// Said once per process, before any monitor is driven: another user's
// folder where the hold after a write belongs (or one open to others) is
// passed over, and where the hold went instead.
void tell_of_hold_folder() {
    static bool told = false;
    if (told) return;
    told = true;
    std::string note = door::choose_hold_folder().note();
    if (!note.empty()) write_err("vcpctl: note: " + caps::printable_text(note) + "\n");
}

std::vector<DisplayInfo> displays() {
    tell_of_hold_folder();
    // Who each monitor is: its connector's EDID, as the backend reads it.
    auto snapshot = door::read_snapshot();
    if (snapshot.cards.empty())
        not_found(
            "this machine has no DRM device (no card in /sys/class/drm), so there are no monitors to "
            "control; 'vcpctl doctor' tells more. VCPB_PLATFORM=simulated (or --world FILE) runs the "
            "commands on a simulated world instead, and 'vcpctl demo' tours it");
    std::vector<p::HMONITOR> monitors;
    os().EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<p::LPARAM>(&monitors));
    std::vector<DisplayInfo> out;
    for (p::HMONITOR monitor : monitors) {
        p::MONITORINFOEXW info{};
        info.cbSize = p::kMonitorInfoExSize;
        if (!os().GetMonitorInfoW(monitor, &info)) continue;  // gone since the enumeration
        DisplayInfo d;
        d.device = to_utf8(info.szDevice);
        d.primary = (info.dwFlags & 1) != 0;
        auto *display = snapshot.find(d.device);
        std::optional<MonitorIdentity> identity;
        std::vector<uint8_t> edid;
        if (display && display->identity) {
            identity = identity_from_edid(*display->identity);
            edid = display->connector.edid;
        }
        // The bus a link names, from sysfs alone: listing opens no bus.
        if (display) d.bus = door::sysfs::linked_bus(display->connector).number;
        p::DWORD count = 0;
        // Described from the snapshot: taking the physical monitors' handles
        // would open each display's bus.
        if (display && os().GetNumberOfPhysicalMonitorsFromHMONITOR(monitor, &count))
            d.physical_monitors = std::vector<PhysicalMonitorInfo>(count, {display->description(), identity, edid});
        out.push_back(std::move(d));
    }
    return out;
}

std::shared_ptr<void> hold_discovery() { return std::make_shared<door::DiscoveryHold>(); }

// The string the library's selection has already read, when it has: the
// monitor's own answer (the backend injects nothing), and one read per
// command. Else as the Windows host reads it: through a physical monitor
// handle of its own, with the platform's operations.
std::optional<std::string> capabilities_string(const std::string &device, int physical) {
    if (physical == 0)
        if (auto kept = door::kept_capabilities(device)) return kept;
    std::vector<p::HMONITOR> monitors;
    os().EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<p::LPARAM>(&monitors));
    for (p::HMONITOR monitor : monitors) {
        p::MONITORINFOEXW info{};
        info.cbSize = p::kMonitorInfoExSize;
        if (!os().GetMonitorInfoW(monitor, &info) || to_utf8(info.szDevice) != device) continue;
        p::DWORD count = 0;
        if (physical < 0 || !os().GetNumberOfPhysicalMonitorsFromHMONITOR(monitor, &count) ||
            static_cast<p::DWORD>(physical) >= count)
            return std::nullopt;
        std::vector<p::PHYSICAL_MONITOR> handles(count);
        if (!os().GetPhysicalMonitorsFromHMONITOR(monitor, count, handles.data())) return std::nullopt;
        std::optional<std::string> text;
        p::HANDLE h = handles[static_cast<std::size_t>(physical)].hPhysicalMonitor;
        p::DWORD length = 0;
        if (os().GetCapabilitiesStringLength(h, &length) && length > 0) {
            std::string buffer(length, '\0');
            if (os().CapabilitiesRequestAndCapabilitiesReply(h, buffer.data(), length)) {
                // The length counts the terminator that the operation adds.
                if (buffer.back() == '\0') buffer.pop_back();
                text = std::move(buffer);
            }
        }
        os().DestroyPhysicalMonitors(count, handles.data());
        return text;
    }
    return std::nullopt;
}

void ask_monitors_anew() { door::capabilities_cache::ask_monitors_anew(); }

void find_unlinked_buses(std::vector<DisplayInfo> &displays) {
    auto snapshot = door::read_snapshot();
    for (auto &d : displays)
        if (!d.bus)
            if (auto *display = snapshot.find(d.device)) d.bus = door::ddc_bus(snapshot, *display);
}

std::vector<std::string> take_traffic() { return {}; }
std::optional<std::vector<uint32_t>> take_display_mode_writes() { return std::nullopt; }
std::vector<std::string> problems() { return {}; }
std::optional<std::string> platform_failure() { return door::busy_failure(); }

// prepare_message_loop and run_message_loop: host/linux_desktop.cpp.

}  // namespace vcpctl::host::linux_pc
