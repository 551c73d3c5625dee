// The simulated backend's display monitors, physical monitors and DDC/CI,
// on the active world's displays.
#include <algorithm>
#include <cstring>

#include "platform/simulated/backend.h"

namespace vcpb::platform::simulated {

namespace {

// A write the monitor takes: a code it did not answer answers from now on,
// with no maximum.
void write_cell(sim::PhysicalMonitor &pm, uint8_t code, DWORD value) {
    // An existing cell keeps its minimum and maximum and only its current value changes. The value
    // is stored as given, not held to the maximum: writing 150 to a cell of {50, 100} leaves {150,
    // 100}.
    auto it = pm.vcp.find(code);
    if (it == pm.vcp.end())
        pm.vcp[code] = {value, 0};
    else
        it->second.current = value;
}

}  // namespace

// The device context and clip rectangle only show up in the log; they do not filter the displays.
// Each callback gets a null device context and a rectangle made from the display's index.
BOOL EnumDisplayMonitors(HDC dc, const RECT *clip, MONITORENUMPROC callback, LPARAM data) {
    auto &world = w();
    world.record("EnumDisplayMonitors", std::string("EnumDisplayMonitors(") + (dc ? "dc" : "null") + ", " +
                                            (clip ? "rect" : "null") + ", " + (callback ? "callback" : "null") +
                                            ", " + std::to_string(static_cast<long long>(data)) + ")");
    // Only Fault::fails stops here. With fails_after_writing the callbacks still run, since they
    // are this call's output, and the failure shows in the result alone.
    auto fault = world.take_fault("EnumDisplayMonitors");
    if (fault == Fault::fails) return 0;
    // Handles are taken first: a callback may not change the world's list.
    std::vector<HMONITOR> monitors;
    for (auto &d : world.displays()) monitors.push_back(d.handle);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        // Displays stand side by side, 1920 wide: index 0 spans 0 to 1920, index 1 spans 1920 to
        // 3840.
        RECT r{static_cast<LONG>(1920 * i), 0, static_cast<LONG>(1920 * (i + 1)), 1080};
        // A callback that returns zero ends the walk. With a null callback the loop just runs
        // through.
        if (callback && !callback(monitors[i], nullptr, &r, data)) break;
    }
    return result(fault, true);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW *info) {
    auto &world = w();
    // A null info is logged as cbSize=0, so the call can be logged before its arguments are
    // checked.
    std::string call = "GetMonitorInfoW(" + world.monitor_name(monitor) + ", cbSize=" + num(info ? info->cbSize : 0) + ")";
    auto fault = world.enter("GetMonitorInfoW", call);
    auto *d = world.display_of(monitor);
    if (!d) {
        world.violation(call + ": monitor handle was never given");
        return 0;
    }
    // The caller must set cbSize to the extended record's size before the call. These refusals
    // come before any output, so info stays as it was.
    if (!info || info->cbSize != kMonitorInfoExSize || d->info_fails) return 0;
    if (writes_outputs(fault)) {
        info->rcMonitor = {0, 0, 1920, 1080};
        info->rcWork = {0, 0, 1920, 1040};
        // The world's first display is the primary one: 1 is MONITORINFOF_PRIMARY. The comparison
        // works because d points into the world's own list.
        info->dwFlags = (d == &world.displays().front()) ? 1 : 0;
        // szDevice has room for 32 characters, so at most 31 are copied and one is left for the
        // terminator. A 12-character name ends with a zero at index 12; what follows it is
        // untouched.
        std::size_t n = std::min<std::size_t>(d->device_name.size(), 31);
        for (std::size_t i = 0; i < n; ++i) info->szDevice[i] = d->device_name[i];
        info->szDevice[n] = 0;
    }
    return result(fault, true);
}

BOOL GetNumberOfPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD *count) {
    auto &world = w();
    std::string call = "GetNumberOfPhysicalMonitorsFromHMONITOR(" + world.monitor_name(monitor) + ")";
    auto fault = world.enter("GetNumberOfPhysicalMonitorsFromHMONITOR", call);
    // A null monitor is a plain failure. Only a non-null handle the world does not know counts as
    // misuse.
    if (!monitor) return 0;
    auto *d = world.display_of(monitor);
    if (!d) {
        world.violation(call + ": monitor handle was never given");
        return 0;
    }
    if (writes_outputs(fault)) *count = static_cast<DWORD>(d->physical_monitors.size());
    return result(fault, true);
}

BOOL GetPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD count, PHYSICAL_MONITOR *monitors) {
    auto &world = w();
    std::string call = "GetPhysicalMonitorsFromHMONITOR(" + world.monitor_name(monitor) + ", " + num(count) + ")";
    auto fault = world.enter("GetPhysicalMonitorsFromHMONITOR", call);
    auto *d = world.display_of(monitor);
    if (!d) {
        if (monitor) world.violation(call + ": monitor handle was never given");
        return 0;
    }
    // The count must match exactly: for a display with three physical monitors, 2 and 4 both fail
    // and the array is left alone.
    if (count != d->physical_monitors.size() || !monitors) return 0;
    if (fault == Fault::fails) return 0;
    // Handles are recorded by display and physical index, so the position is worked out from d's
    // offset in the vector. This holds only while d points into displays().
    std::size_t display = static_cast<std::size_t>(d - world.displays().data());
    // On success each entry gets a live handle, which the caller must give back through
    // DestroyPhysicalMonitors or check_clean() reports it. Under fails_after_writing, entries 0
    // and 1 get 0xDEAD0000 and 0xDEAD0001, which are not registered with the world.
    for (DWORD i = 0; i < count; ++i) {
        // A failed call hands out nothing the caller may use or destroy.
        monitors[i].hPhysicalMonitor = fault == Fault::fails_after_writing
                                           ? reinterpret_cast<HANDLE>(uintptr_t{0xDEAD0000} + i)
                                           : world.give_physical_handle(display, i);
        auto &desc = d->physical_monitors[i].description;
        std::size_t n = std::min<std::size_t>(desc.size(), 127);
        for (std::size_t k = 0; k < n; ++k) monitors[i].szPhysicalMonitorDescription[k] = desc[k];
        monitors[i].szPhysicalMonitorDescription[n] = 0;
    }
    return result(fault, true);
}

BOOL DestroyPhysicalMonitors(DWORD count, PHYSICAL_MONITOR *monitors) {
    auto &world = w();
    std::string call = "DestroyPhysicalMonitors(" + num(count) + ", [";
    for (DWORD i = 0; i < count && monitors; ++i)
        call += (i ? ", " : "") + world.handle_name(monitors[i].hPhysicalMonitor);
    call += "])";
    auto fault = world.enter("DestroyPhysicalMonitors", call);
    // A null array fails even with a count of 0, while an empty but non-null one succeeds.
    bool ok = monitors != nullptr;
    // The &= does not short-circuit, so a bad handle makes the call fail but the handles after it
    // are still released. An injected fault bears on the result only and does not keep the handles
    // alive.
    for (DWORD i = 0; i < count && monitors; ++i) ok &= world.destroy_physical_handle(monitors[i].hPhysicalMonitor, call);
    return result(fault, ok);
}

BOOL SetVCPFeature(HANDLE monitor, BYTE code, DWORD value) {
    auto &world = w();
    std::string call = "SetVCPFeature(" + world.handle_name(monitor) + ", " + hex(code) + ", " + num(value) + ")";
    auto fault = world.enter("SetVCPFeature", call);
    // The handle is checked before the fault is acted on, so misuse is recorded even in a call
    // that is set to fail.
    auto *pm = world.use_handle(monitor, call);
    if (!pm || fault == Fault::fails) return 0;
    // With fails_after_writing the cell changes although the caller is told the write failed.
    write_cell(*pm, code, value);
    return result(fault, true);
}

BOOL GetVCPFeatureAndVCPFeatureReply(HANDLE monitor, BYTE code, MC_VCP_CODE_TYPE *code_type, DWORD *current,
                                     DWORD *maximum) {
    auto &world = w();
    std::string call = "GetVCPFeatureAndVCPFeatureReply(" + world.handle_name(monitor) + ", " + hex(code) + ", " +
                       (code_type ? "type" : "null") + ")";
    auto fault = world.enter("GetVCPFeatureAndVCPFeatureReply", call);
    auto *pm = world.use_handle(monitor, call);
    if (!pm || fault == Fault::fails) return 0;
    auto it = pm->vcp.find(code);
    if (it == pm->vcp.end()) return 0;  // the monitor does not answer this code
    // The type is the same for every code. Each output is optional here, and a null one is
    // skipped.
    if (code_type) *code_type = MC_SET_PARAMETER;
    if (current) *current = it->second.current;
    if (maximum) *maximum = it->second.maximum;
    return result(fault, true);
}

namespace {

// The brightness, contrast and gain operations are the monitor's VCP cells
// under other names: each logs and faults as itself, and then reads or
// writes the cell of its code exactly as the generic operations do.
BOOL set_cell(const char *op, HANDLE monitor, const std::string &extra, int code, DWORD value) {
    auto &world = w();
    std::string call = std::string(op) + "(" + world.handle_name(monitor) + extra + ", " + num(value) + ")";
    auto fault = world.enter(op, call);
    auto *pm = world.use_handle(monitor, call);
    // A negative code means the gain was out of range. It is refused only now, so the call is
    // already logged, its fault consumed and its handle checked.
    if (!pm || fault == Fault::fails || code < 0) return 0;
    write_cell(*pm, static_cast<uint8_t>(code), value);
    return result(fault, true);
}

BOOL get_cell(const char *op, HANDLE monitor, const std::string &extra, int code, DWORD *minimum, DWORD *current,
              DWORD *maximum) {
    auto &world = w();
    std::string call = std::string(op) + "(" + world.handle_name(monitor) + extra + ")";
    auto fault = world.enter(op, call);
    auto *pm = world.use_handle(monitor, call);
    // Past this test the code fits a byte. A new monitor's brightness reads as minimum 0, current
    // 50, maximum 100.
    if (!pm || fault == Fault::fails || code < 0) return 0;
    auto it = pm->vcp.find(static_cast<uint8_t>(code));
    if (it == pm->vcp.end()) return 0;  // the monitor does not answer this code
    *minimum = it->second.minimum;
    *current = it->second.current;
    *maximum = it->second.maximum;
    return result(fault, true);
}

// The leading comma lets the text follow the handle directly, as in "(PM1, 1, 90)" for setting
// green to 90.
std::string gain_arg(MC_GAIN_TYPE gain) { return ", " + std::to_string(static_cast<int>(gain)); }

// Green is 1 and gives 0x18; a value such as 3 gives -1, which set_cell and get_cell turn into a
// failure.
int gain_code(MC_GAIN_TYPE gain) {
    int g = static_cast<int>(gain);
    return g >= 0 && g <= 2 ? sim::kGainCodes[g] : -1;
}

}  // namespace

BOOL SetMonitorBrightness(HANDLE monitor, DWORD value) {
    return set_cell("SetMonitorBrightness", monitor, "", sim::kBrightnessCode, value);
}
BOOL SetMonitorContrast(HANDLE monitor, DWORD value) {
    return set_cell("SetMonitorContrast", monitor, "", sim::kContrastCode, value);
}
BOOL SetMonitorRedGreenOrBlueGain(HANDLE monitor, MC_GAIN_TYPE gain, DWORD value) {
    return set_cell("SetMonitorRedGreenOrBlueGain", monitor, gain_arg(gain), gain_code(gain), value);
}
BOOL GetMonitorBrightness(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum) {
    return get_cell("GetMonitorBrightness", monitor, "", sim::kBrightnessCode, minimum, current, maximum);
}
BOOL GetMonitorContrast(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum) {
    return get_cell("GetMonitorContrast", monitor, "", sim::kContrastCode, minimum, current, maximum);
}
BOOL GetMonitorRedGreenOrBlueGain(HANDLE monitor, MC_GAIN_TYPE gain, DWORD *minimum, DWORD *current,
                                  DWORD *maximum) {
    return get_cell("GetMonitorRedGreenOrBlueGain", monitor, gain_arg(gain), gain_code(gain), minimum, current,
                    maximum);
}

BOOL GetCapabilitiesStringLength(HANDLE monitor, DWORD *length) {
    auto &world = w();
    // The log shows the length as the caller passed it in, read before the call overwrites it.
    std::string call =
        "GetCapabilitiesStringLength(" + world.handle_name(monitor) + ", length=" + num(length ? *length : 0) + ")";
    auto fault = world.enter("GetCapabilitiesStringLength", call);
    auto *pm = world.use_handle(monitor, call);
    // A 10-character string reports 11 with its terminator and 10 without. A set
    // reported_capabilities_length replaces either, whether or not it agrees with the string.
    if (!pm || fault == Fault::fails) return 0;
    *length = pm->reported_capabilities_length.value_or(
        static_cast<DWORD>(pm->capabilities.size() + (pm->capabilities_terminated ? 1 : 0)));
    return result(fault, true);
}

BOOL CapabilitiesRequestAndCapabilitiesReply(HANDLE monitor, char *buffer, DWORD length) {
    auto &world = w();
    std::string call = "CapabilitiesRequestAndCapabilitiesReply(" + world.handle_name(monitor) + ", " + num(length) + ")";
    auto fault = world.enter("CapabilitiesRequestAndCapabilitiesReply", call);
    auto *pm = world.use_handle(monitor, call);
    if (!pm || !buffer || fault == Fault::fails) return 0;
    const std::string &caps = pm->capabilities;
    // A short buffer truncates the reply and the call still succeeds. For a 10-character string,
    // length 11 leaves room for one zero, but length 10 or less gets no terminator, even in a
    // terminated reply.
    std::size_t n = std::min<std::size_t>(caps.size(), length);
    std::memcpy(buffer, caps.data(), n);
    if (pm->capabilities_terminated) {
        if (n < length) std::memset(buffer + n, 0, length - n);
    } else {
        // An unterminated reply fills the whole buffer with non-null bytes.
        if (n < length) std::memset(buffer + n, 'Z', length - n);
    }
    return result(fault, true);
}

BOOL GetPhysicalMonitorEDID(HANDLE monitor, BYTE *buffer, DWORD *size) {
    auto &world = w();
    std::string call = "GetPhysicalMonitorEDID(" + world.handle_name(monitor) + ", size=" + num(size ? *size : 0) + ")";
    auto fault = world.enter("GetPhysicalMonitorEDID", call);
    auto *pm = world.use_handle(monitor, call);
    // An empty EDID, the default, makes the call fail like a monitor that offers none.
    if (!pm || !buffer || !size || pm->edid.empty() || fault == Fault::fails) return 0;
    // size is the buffer's capacity going in and the bytes copied coming out. With a 128-byte
    // EDID, 256 becomes 128, while 64 copies the first 64 bytes, stays 64 and still succeeds.
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(pm->edid.size(), *size));
    std::memcpy(buffer, pm->edid.data(), n);
    *size = n;
    return result(fault, true);
}

}  // namespace vcpb::platform::simulated
