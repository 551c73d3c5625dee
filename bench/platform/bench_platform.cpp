// The seam operations of the measuring backend. Each does only what the
// library relies on (see platform.h) for the one display of bench_platform.h.
#include "bench_platform.h"

#include <cstdlib>
#include <cstring>

namespace vcpb::bench {

namespace {

// The one display's whole state, shared without a lock by the setters in vcpb::bench and the
// operations in vcpb::platform. reset_platform gives it the values a run starts from.
Platform g_platform;

// Small fake addresses, never dereferenced.
const auto kMonitor = reinterpret_cast<p::HMONITOR>(uintptr_t{0x10100});
// The handle values differ from each other, so an operation can tell by comparison alone whether
// it was given the right kind of handle, and return 0 when it was not.
const auto kPhysical = reinterpret_cast<p::HANDLE>(uintptr_t{0x50001});
const auto kWindow = reinterpret_cast<p::HWND>(uintptr_t{0x30001});
const auto kProcess = reinterpret_cast<p::HANDLE>(uintptr_t{0x40001});
// Kept as an integer because the count of installed hooks is added to it: the first hook is
// 0x60001, the second 0x60002.
const auto kHookBase = uintptr_t{0x60000};
constexpr p::DWORD kProcessId = 4242;

constexpr char16_t kDeviceName[] = u"\\\\.\\DISPLAY1";
constexpr char16_t kMakerDeviceId[] = u"MONITOR\\OVX3D21\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001";

// N includes the literal's terminator, so the copy ends in a zero by itself. The destination must
// have room for N characters, as nothing here checks it.
template <std::size_t N>
void copy_text(p::WCHAR *to, const char16_t (&from)[N]) {
    for (std::size_t i = 0; i < N; ++i) to[i] = from[i];
}

}  // namespace

// Gives out the live state, not a copy: a change made through the reference shows in the next
// operation.
Platform &platform_state() { return g_platform; }

void reset_platform() {
    auto &s = g_platform;
    for (auto &r : s.vcp) r = {0, 0, 100};
    s.brightness = s.contrast = {0, 50, 100};
    for (auto &g : s.gain) g = {0, 128, 255};
    s.capabilities = "(prot(monitor)type(lcd)model(BENCH)cmds(01 02 03)vcp(02 10 12 14(05 08) E0(00 01 02 03))mccs_ver(2.2))";
    s.foreground_window = true;
    s.process_opens = true;
    set_foreground_image(u"C:\\Windows\\explorer.exe");
    // Forgets a watcher left over from an earlier run. Until the next SetWinEventHook, deliver
    // does nothing.
    s.handler = nullptr;
    s.hooks_installed = 0;
    s.open_process_handles = 0;
    // A block that an earlier run leaked stays leaked, but is not held
    // against the next one.
    s.allocations = 0;
    s.live_blocks = 0;
}

void set_capabilities(std::string text) { g_platform.capabilities = std::move(text); }

// The length counts the terminator, as GetCapabilitiesStringLength does. It must leave room for
// head, tail and that byte. For 200 the body is 199: the head's 62 characters and two fillers of
// 74 make 210, the cut leaves 169, and the tail's 30 bring it to 199.
std::string capabilities_of_length(std::size_t length) {
    const std::string head = "(prot(monitor)type(lcd)model(BENCH)cmds(01 02 03 07 0C F3)vcp(";
    const std::string filler = "02 04 05 08 10 12 14(05 08 0B) 16 18 1A 52 60(11 12 0F) AC AE B2 B6 C6 C8 ";
    const std::string tail = "E0(00 01 02 03))mccs_ver(2.2))";
    std::size_t body = length - 1;  // the terminator is the last byte
    std::string text = head;
    while (text.size() + tail.size() < body) text += filler;
    // The cut comes before the tail is added, so the E0 entry and the closing brackets survive at
    // every length that has room for them.
    text.resize(body - tail.size(), ' ');
    return text + tail;
}

void set_foreground_image(std::u16string_view path) {
    // Longer paths are cut to 259 characters, which puts the terminator at index 259 at the
    // latest. QueryFullProcessImageNameW relies on finding it.
    std::size_t n = path.size() < 259 ? path.size() : 259;
    for (std::size_t i = 0; i < n; ++i) g_platform.image_path[i] = path[i];
    g_platform.image_path[n] = 0;
}

void deliver(p::DWORD event) {
    // The handler runs inside this call, so its work is finished when deliver returns. The hook
    // passed is the one the latest SetWinEventHook returned, since both add the same count to
    // kHookBase.
    if (auto handler = g_platform.handler)
        handler(reinterpret_cast<p::HWINEVENTHOOK>(kHookBase + g_platform.hooks_installed), event, kWindow, 0, 0, 0,
                0);
}

p::HMONITOR display_monitor() { return kMonitor; }
p::HANDLE physical_monitor() { return kPhysical; }

}  // namespace vcpb::bench

namespace vcpb::platform {

using bench::g_platform;
using bench::kPhysical;

// ---- Display monitors ----

BOOL EnumDisplayMonitors(HDC, const RECT *, MONITORENUMPROC callback, LPARAM data) {
    RECT r{0, 0, 1920, 1080};
    // With a single monitor there is nothing left to stop, so the callback's result is not looked
    // at. The rectangle lives only as long as this call.
    callback(bench::kMonitor, nullptr, &r, data);
    return 1;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW *info) {
    if (monitor != bench::kMonitor) return 0;
    info->rcMonitor = info->rcWork = {0, 0, 1920, 1080};
    info->dwFlags = 1;
    bench::copy_text(info->szDevice, bench::kDeviceName);
    return 1;
}

// ---- Physical monitors and DDC/CI ----

BOOL GetNumberOfPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD *count) {
    if (monitor != bench::kMonitor) return 0;
    *count = 1;
    return 1;
}

BOOL GetPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD count, PHYSICAL_MONITOR *monitors) {
    // The count must be the 1 that GetNumberOfPhysicalMonitorsFromHMONITOR reports; a different
    // one fails before the array is touched.
    if (monitor != bench::kMonitor || count != 1) return 0;
    monitors[0].hPhysicalMonitor = kPhysical;
    monitors[0].szPhysicalMonitorDescription[0] = 0;
    return 1;
}

BOOL DestroyPhysicalMonitors(DWORD, PHYSICAL_MONITOR *) { return 1; }

BOOL SetVCPFeature(HANDLE monitor, BYTE code, DWORD value) {
    if (monitor != kPhysical) return 0;
    // Stored as given, without comparing it to the maximum. Brightness, contrast and gains have
    // readings of their own, so no code written here changes what GetMonitorBrightness and its
    // siblings return.
    g_platform.vcp[code].current = value;
    return 1;
}

// The code type is left unwritten; only current and maximum are filled in.
BOOL GetVCPFeatureAndVCPFeatureReply(HANDLE monitor, BYTE code, MC_VCP_CODE_TYPE *, DWORD *current, DWORD *maximum) {
    if (monitor != kPhysical) return 0;
    *current = g_platform.vcp[code].current;
    *maximum = g_platform.vcp[code].maximum;
    return 1;
}

namespace {
BOOL set_current(HANDLE monitor, bench::Reading &r, DWORD value) {
    if (monitor != kPhysical) return 0;
    r.current = value;
    return 1;
}
BOOL get_reading(HANDLE monitor, const bench::Reading &r, DWORD *minimum, DWORD *current, DWORD *maximum) {
    if (monitor != kPhysical) return 0;
    *minimum = r.minimum;
    *current = r.current;
    *maximum = r.maximum;
    return 1;
}
}  // namespace

BOOL SetMonitorBrightness(HANDLE monitor, DWORD value) { return set_current(monitor, g_platform.brightness, value); }
BOOL SetMonitorContrast(HANDLE monitor, DWORD value) { return set_current(monitor, g_platform.contrast, value); }
BOOL SetMonitorRedGreenOrBlueGain(HANDLE monitor, MC_GAIN_TYPE gain, DWORD value) {
    // The range is tested before the gain is used as an index, so a value outside 0 to 2 returns 0
    // without touching the array.
    return gain >= 0 && gain <= 2 ? set_current(monitor, g_platform.gain[gain], value) : 0;
}
BOOL GetMonitorBrightness(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum) {
    return get_reading(monitor, g_platform.brightness, minimum, current, maximum);
}
BOOL GetMonitorContrast(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum) {
    return get_reading(monitor, g_platform.contrast, minimum, current, maximum);
}
BOOL GetMonitorRedGreenOrBlueGain(HANDLE monitor, MC_GAIN_TYPE gain, DWORD *minimum, DWORD *current,
                                  DWORD *maximum) {
    return gain >= 0 && gain <= 2 ? get_reading(monitor, g_platform.gain[gain], minimum, current, maximum) : 0;
}

BOOL GetCapabilitiesStringLength(HANDLE monitor, DWORD *length) {
    if (monitor != kPhysical) return 0;
    *length = static_cast<DWORD>(g_platform.capabilities.size() + 1);
    return 1;
}

BOOL CapabilitiesRequestAndCapabilitiesReply(HANDLE monitor, char *buffer, DWORD length) {
    if (monitor != kPhysical || length == 0) return 0;
    std::size_t n = g_platform.capabilities.size() + 1;
    // Copies no more than the buffer holds. A caller passing the length that
    // GetCapabilitiesStringLength gave receives the terminator as well.
    std::memcpy(buffer, g_platform.capabilities.c_str(), n < length ? n : length);
    return 1;
}

// ---- Foreground watcher ----

HWINEVENTHOOK SetWinEventHook(DWORD, DWORD, HMODULE, WINEVENTPROC handler, DWORD, DWORD, DWORD) {
    // There is one slot: a second installation replaces the first handler. The count is raised
    // before it is used and is not lowered on unhooking, so each installation since a reset has a
    // different, non-null handle.
    g_platform.handler = handler;
    return reinterpret_cast<HWINEVENTHOOK>(bench::kHookBase + ++g_platform.hooks_installed);
}

BOOL UnhookWinEvent(HWINEVENTHOOK hook) {
    // Which hook is meant is not checked beyond null. A second unhook in a row finds no handler
    // and returns 0.
    if (!hook || !g_platform.handler) return 0;
    g_platform.handler = nullptr;
    return 1;
}

HWND GetForegroundWindow() { return g_platform.foreground_window ? bench::kWindow : nullptr; }

DWORD GetWindowThreadProcessId(HWND window, DWORD *process_id) {
    if (window != bench::kWindow) return 0;
    if (process_id) *process_id = bench::kProcessId;
    return 7;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD process_id) {
    if (!g_platform.process_opens || process_id != bench::kProcessId) return nullptr;
    // Each open yields the same handle value, so only this count shows whether every open was
    // matched by a CloseHandle.
    ++g_platform.open_process_handles;
    return bench::kProcess;
}

BOOL QueryFullProcessImageNameW(HANDLE process, DWORD, WCHAR *buffer, DWORD *size) {
    if (process != bench::kProcess) return 0;
    DWORD n = 0;
    while (g_platform.image_path[n] != 0) ++n;
    // On entry the size is the buffer's capacity with the terminator, on success the length
    // without it. The 23 characters of C:\Windows\explorer.exe need a size of at least 24 and set
    // it to 23. A smaller size fails and stays unchanged.
    if (n + 1 > *size) return 0;
    std::memcpy(buffer, g_platform.image_path, sizeof(WCHAR) * (n + 1));
    *size = n;
    return 1;
}

WCHAR *PathFindFileNameW(const WCHAR *path) {
    const WCHAR *last = path;
    for (const WCHAR *c = path; *c; ++c)
        if ((*c == u'\\' || *c == u'/' || *c == u':') && c[1] != 0) last = c + 1;
    return const_cast<WCHAR *>(last);
}

BOOL CloseHandle(HANDLE handle) {
    // Refusing at zero keeps a surplus close from taking the count below zero.
    if (handle != bench::kProcess || g_platform.open_process_handles == 0) return 0;
    --g_platform.open_process_handles;
    return 1;
}

// ---- Display environment ----

BOOL EnumDisplayDevicesW(const WCHAR *device, DWORD index, DISPLAY_DEVICEW *record, DWORD) {
    if (index != 0) return 0;
    record->StateFlags = DISPLAY_DEVICE_ACTIVE;
    // A null device asks for the adapter, which has a name but an empty ID; any device name asks
    // for the monitor on it, which gets the maker's ID. Index 1 ends either enumeration.
    if (!device) {
        bench::copy_text(record->DeviceName, bench::kDeviceName);
        record->DeviceID[0] = 0;
    } else {
        bench::copy_text(record->DeviceID, bench::kMakerDeviceId);
    }
    return 1;
}

LONG GetDisplayConfigBufferSizes(UINT32, UINT32 *path_count, UINT32 *mode_count) {
    *path_count = 2;
    *mode_count = 2;
    return ERROR_SUCCESS;
}

// The path and mode arrays are left untouched; only the counts and the topology carry information.
// Both counts stay within the 2 that GetDisplayConfigBufferSizes announces.
LONG QueryDisplayConfig(UINT32, UINT32 *path_count, DISPLAYCONFIG_PATH_INFO *, UINT32 *mode_count,
                        DISPLAYCONFIG_MODE_INFO *, DISPLAYCONFIG_TOPOLOGY_ID *topology) {
    *path_count = 1;
    *mode_count = 2;
    if (topology) *topology = DISPLAYCONFIG_TOPOLOGY_CLONE;
    return ERROR_SUCCESS;
}

// ---- Heap ----

void *AllocateMemory(std::size_t bytes) {
    // Exactly one malloc block per call: the allocation test counts on it.
    void *block = std::malloc(bytes ? bytes : 1);
    // A failed malloc changes neither count. Because a request for 0 bytes asks malloc for 1, null
    // here means failure and not an empty block.
    if (block) {
        ++g_platform.allocations;
        ++g_platform.live_blocks;
    }
    return block;
}

void ReleaseMemory(void *block) {
    // Null returns before the count is lowered, so releasing nothing leaves live_blocks in
    // balance.
    if (!block) return;
    --g_platform.live_blocks;
    std::free(block);
}

}  // namespace vcpb::platform
