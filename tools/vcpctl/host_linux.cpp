// The host layer on a Linux PC: the display list from the Linux platform's
// own operations (connected DRM connectors and their physical monitors), as
// the Windows host takes it from the Windows API.
#include <string>

#include "failure.h"
#include "host_native.h"
#include "platform/backends.h"
#include "platform/linux/sysfs.h"
#include "text.h"

namespace vcpctl::host::linux_pc {

namespace p = vcpb::platform;

namespace {

const p::Platform &os() { return p::linux_platform; }

// Runs once for each monitor inside EnumDisplayMonitors; data carries the address of the caller's
// vector, which must outlive that call. A result other than zero keeps the enumeration going.
p::BOOL VCPB_STDCALL collect_monitor(p::HMONITOR monitor, p::HDC, p::RECT *, p::LPARAM data) {
    reinterpret_cast<std::vector<p::HMONITOR> *>(data)->push_back(monitor);
    return 1;
}

}  // namespace

// An empty name means that no world file was given.
void open(const std::string &world_file) {
    if (!world_file.empty()) usage_error("--world needs the simulated platform");
    // The library talks to this PC's monitors, whatever VCPB_PLATFORM says.
    p::put_in_force(p::linux_platform);
}

std::vector<DisplayInfo> displays() {
    // Asked before the enumeration, so that a machine without DRM gets this explanation and not
    // just an empty list.
    if (!vcpb::platform::linux_os::sysfs::has_drm())
        not_found("this machine has no DRM device (no card in /sys/class/drm), so there are no monitors to "
                  "control; 'vcpctl doctor' tells more");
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
        p::DWORD count = 0;
        // The list is assigned only when both queries succeed; otherwise the field keeps its
        // initial value and the display is still reported. A count of 0 skips the second query and
        // assigns an empty list.
        if (os().GetNumberOfPhysicalMonitorsFromHMONITOR(monitor, &count)) {
            std::vector<p::PHYSICAL_MONITOR> physical(count);
            std::vector<std::string> descriptions;
            if (count == 0 || os().GetPhysicalMonitorsFromHMONITOR(monitor, count, physical.data())) {
                for (auto &pm : physical) {
                    // One element longer than the description: if all 128 units are in use,
                    // text[128] is still zero and ends the string.
                    vcpb_wchar_t text[129] = {};
                    for (int i = 0; i < 128; ++i) text[i] = pm.szPhysicalMonitorDescription[i];
                    descriptions.push_back(to_utf8(text));
                }
                // The handles can go now: the descriptions are copies, and DisplayInfo takes
                // nothing else from them.
                if (count) os().DestroyPhysicalMonitors(count, physical.data());
                d.physical_monitors = std::move(descriptions);
            }
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<std::string> take_traffic() { return {}; }
std::optional<std::vector<uint32_t>> take_display_mode_writes() { return std::nullopt; }
std::vector<std::string> problems() { return {}; }

void prepare_message_loop(const std::optional<Script> &script) {
    if (script) usage_error("--script needs the simulated platform");
}

// Ends in the failure at once; the callback is never called.
void run_message_loop(const std::function<void(const DesktopEvent &)> &) {
    failed("the foreground watcher is not available on Linux yet");
}

}  // namespace vcpctl::host::linux_pc
