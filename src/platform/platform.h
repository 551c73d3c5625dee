// The platform seam: one table of every operating-system operation the
// library uses, each under the operation's own name and with its own
// argument order. Library code reaches the platform only through the table
// in force (in_force()); each backend (win32/, linux/, simulated/, minimal/)
// defines one constant table, and the build decides which tables it carries
// and which one is in force (backends.h).
//
// The types are our own, laid out as on Windows so that the win32 backend
// can hand records and arrays straight to the real API. Text is UTF-16 in
// 16-bit units everywhere.
//
// Each operation's field carries what the library passes and what it relies
// on; a backend may do anything else it likes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vcpbridge.h"

namespace vcpb::platform {

using BOOL = int32_t;
using BYTE = uint8_t;
using DWORD = vcpb_dword;
using LONG = int32_t;
using UINT32 = uint32_t;
using WCHAR = vcpb_wchar_t;
using LPARAM = intptr_t;

struct HMONITOR__;
struct HDC__;
struct HWND__;
struct HINSTANCE__;
struct HWINEVENTHOOK__;
using HMONITOR = HMONITOR__ *;
using HDC = HDC__ *;
using HWND = HWND__ *;
using HMODULE = HINSTANCE__ *;
using HWINEVENTHOOK = HWINEVENTHOOK__ *;
using HANDLE = void *;

struct RECT {
    LONG left, top, right, bottom;
};

// ---- Records --------------------------------------------------------------

#pragma pack(push, 1)
// Packed like the platform's own record.
struct PHYSICAL_MONITOR {
    HANDLE hPhysicalMonitor;
    WCHAR szPhysicalMonitorDescription[128];
};
#pragma pack(pop)

constexpr DWORD kMonitorInfoExSize = 104;  // sizeof(MONITORINFOEXW) on Windows

struct MONITORINFOEXW {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
    WCHAR szDevice[32];
};

struct DISPLAY_DEVICEW {
    DWORD cb;
    WCHAR DeviceName[32];
    WCHAR DeviceString[128];
    DWORD StateFlags;
    WCHAR DeviceID[128];
    WCHAR DeviceKey[128];
};

constexpr DWORD kDisplayDeviceSize = 840;  // sizeof(DISPLAY_DEVICEW) on Windows
static_assert(sizeof(MONITORINFOEXW) == kMonitorInfoExSize);
static_assert(sizeof(DISPLAY_DEVICEW) == kDisplayDeviceSize);
constexpr DWORD DISPLAY_DEVICE_ACTIVE = 0x1;
constexpr DWORD DISPLAY_DEVICE_MIRRORING_DRIVER = 0x8;

// The display configuration records are opaque to the library: it only
// sizes, zero-fills and passes them. Sizes as on Windows (32- and 64-bit
// alike).
struct DISPLAYCONFIG_PATH_INFO {
    uint32_t words[18];
};
struct DISPLAYCONFIG_MODE_INFO {
    uint32_t words[16];
};
static_assert(sizeof(DISPLAYCONFIG_PATH_INFO) == 72 && sizeof(DISPLAYCONFIG_MODE_INFO) == 64);

using DISPLAYCONFIG_TOPOLOGY_ID = uint32_t;
constexpr DISPLAYCONFIG_TOPOLOGY_ID DISPLAYCONFIG_TOPOLOGY_INTERNAL = 0x1;
constexpr DISPLAYCONFIG_TOPOLOGY_ID DISPLAYCONFIG_TOPOLOGY_CLONE = 0x2;
constexpr DISPLAYCONFIG_TOPOLOGY_ID DISPLAYCONFIG_TOPOLOGY_EXTEND = 0x4;
constexpr DISPLAYCONFIG_TOPOLOGY_ID DISPLAYCONFIG_TOPOLOGY_EXTERNAL = 0x8;
constexpr UINT32 QDC_DATABASE_CURRENT = 0x4;
constexpr LONG ERROR_SUCCESS = 0;

enum MC_GAIN_TYPE : int32_t { MC_RED_GAIN = 0, MC_GREEN_GAIN = 1, MC_BLUE_GAIN = 2 };
enum MC_VCP_CODE_TYPE : int32_t { MC_MOMENTARY = 0, MC_SET_PARAMETER = 1 };

// WinEvents and process access.
constexpr DWORD EVENT_SYSTEM_FOREGROUND = 0x0003;
constexpr DWORD EVENT_SYSTEM_MINIMIZEEND = 0x0017;
constexpr DWORD WINEVENT_OUTOFCONTEXT = 0x0000;
constexpr DWORD WINEVENT_SKIPOWNPROCESS = 0x0002;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_VM_READ = 0x0010;

// Callbacks are callee-cleans on 32-bit Windows.
using MONITORENUMPROC = BOOL(VCPB_STDCALL *)(HMONITOR monitor, HDC dc, RECT *rect, LPARAM data);
using WINEVENTPROC = void(VCPB_STDCALL *)(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object_id,
                                          LONG child_id, DWORD event_thread, DWORD event_time);

// ---- The table -------------------------------------------------------------

struct Platform {
    const char *name;  // "win32", "linux", "simulated", "minimal"

    // ---- Display monitors (user32) ----

    // Passes null, null, the callback and a data value. Relied on: the
    // callback runs once per display monitor, on this thread, before the call
    // returns. The result is not used.
    BOOL (*EnumDisplayMonitors)(HDC dc, const RECT *clip, MONITORENUMPROC callback, LPARAM data);
    // Passes a record whose cbSize is 104. Relied on: nonzero means szDevice
    // holds the monitor's device name, null-terminated.
    BOOL (*GetMonitorInfoW)(HMONITOR monitor, MONITORINFOEXW *info);

    // ---- Physical monitors and DDC/CI (dxva2) ----
    // Every result is tested only for nonzero (success) or zero (failure).

    // Relied on: the count, on success; failure for a null monitor.
    BOOL (*GetNumberOfPhysicalMonitorsFromHMONITOR)(HMONITOR monitor, DWORD *count);
    // Relied on: every hPhysicalMonitor of the count elements filled, on
    // success.
    BOOL (*GetPhysicalMonitorsFromHMONITOR)(HMONITOR monitor, DWORD count, PHYSICAL_MONITOR *monitors);
    // Result not read.
    BOOL (*DestroyPhysicalMonitors)(DWORD count, PHYSICAL_MONITOR *monitors);

    BOOL (*SetVCPFeature)(HANDLE monitor, BYTE code, DWORD value);
    // code_type is passed null. Relied on: current and maximum, on success.
    BOOL (*GetVCPFeatureAndVCPFeatureReply)(HANDLE monitor, BYTE code, MC_VCP_CODE_TYPE *code_type, DWORD *current,
                                            DWORD *maximum);

    BOOL (*SetMonitorBrightness)(HANDLE monitor, DWORD value);
    BOOL (*SetMonitorContrast)(HANDLE monitor, DWORD value);
    BOOL (*SetMonitorRedGreenOrBlueGain)(HANDLE monitor, MC_GAIN_TYPE gain, DWORD value);
    // Relied on: the three values, on success.
    BOOL (*GetMonitorBrightness)(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum);
    BOOL (*GetMonitorContrast)(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum);
    BOOL (*GetMonitorRedGreenOrBlueGain)(HANDLE monitor, MC_GAIN_TYPE gain, DWORD *minimum, DWORD *current,
                                         DWORD *maximum);

    // length is preset to 0. Relied on: the string's length in bytes,
    // terminator included, on success.
    BOOL (*GetCapabilitiesStringLength)(HANDLE monitor, DWORD *length);
    // Relied on, on success: the ASCII capabilities string in the buffer. The
    // library does not rely on a terminator inside the buffer.
    BOOL (*CapabilitiesRequestAndCapabilitiesReply)(HANDLE monitor, char *buffer, DWORD length);
    // Who the monitor is, for the display listing of the native library:
    // passes a buffer of *size (128) bytes. Relied on, on success: *size
    // set to the count of the EDID's first bytes written, at most the
    // buffer. Failure when the platform does not know the monitor's EDID
    // (no such operation on Windows, where hosts ask the system).
    BOOL (*GetPhysicalMonitorEDID)(HANDLE monitor, BYTE *buffer, DWORD *size);

    // ---- Foreground watcher (user32, kernel32, shlwapi) ----

    // Relied on: a hook handle, or null when the hook was not installed.
    HWINEVENTHOOK (*SetWinEventHook)(DWORD event_min, DWORD event_max, HMODULE module, WINEVENTPROC handler,
                                     DWORD process_id, DWORD thread_id, DWORD flags);
    // Relied on: nonzero when the hook was removed.
    BOOL (*UnhookWinEvent)(HWINEVENTHOOK hook);
    // Relied on: the foreground window, or null when there is none.
    HWND (*GetForegroundWindow)();
    // Relied on: the owning process's id in *process_id. The result (thread
    // id) is not used.
    DWORD (*GetWindowThreadProcessId)(HWND window, DWORD *process_id);
    // Relied on: a process handle, or null on failure.
    HANDLE (*OpenProcess)(DWORD access, BOOL inherit, DWORD process_id);
    // Passes a buffer of *size (260) units. Relied on, on success: the
    // image's full path, null-terminated, within the buffer.
    BOOL (*QueryFullProcessImageNameW)(HANDLE process, DWORD flags, WCHAR *buffer, DWORD *size);
    // Relied on: a pointer to the path's last component, inside path.
    WCHAR *(*PathFindFileNameW)(const WCHAR *path);
    // Result not used.
    BOOL (*CloseHandle)(HANDLE handle);

    // ---- Display environment (user32) ----

    // device null lists adapters; an adapter's DeviceName lists its
    // displays. record->cb is 840. Relied on: zero ends the list the call
    // belongs to.
    BOOL (*EnumDisplayDevicesW)(const WCHAR *device, DWORD index, DISPLAY_DEVICEW *record, DWORD flags);
    // Relied on: the two counts. Result not examined.
    LONG (*GetDisplayConfigBufferSizes)(UINT32 flags, UINT32 *path_count, UINT32 *mode_count);
    // Relied on: the status (ERROR_SUCCESS on success) and *topology.
    LONG (*QueryDisplayConfig)(UINT32 flags, UINT32 *path_count, DISPLAYCONFIG_PATH_INFO *paths, UINT32 *mode_count,
                               DISPLAYCONFIG_MODE_INFO *modes, DISPLAYCONFIG_TOPOLOGY_ID *topology);

    // ---- Heap ----

    // The library's few per-call and selection buffers. Relied on: a block
    // of at least bytes bytes, or null when none can be had.
    void *(*AllocateMemory)(std::size_t bytes);
    // ReleaseMemory(null) is a no-op.
    void (*ReleaseMemory)(void *block);
};

// Every operation of the table, in the order of its fields, for code that
// treats them alike: a backend's declarations and table, the simulator's
// list of operation names. Checked against the fields below.
#define VCPB_PLATFORM_OPERATIONS(X)                                                                               \
    X(EnumDisplayMonitors) X(GetMonitorInfoW) X(GetNumberOfPhysicalMonitorsFromHMONITOR)                          \
    X(GetPhysicalMonitorsFromHMONITOR) X(DestroyPhysicalMonitors) X(SetVCPFeature)                                \
    X(GetVCPFeatureAndVCPFeatureReply) X(SetMonitorBrightness) X(SetMonitorContrast)                              \
    X(SetMonitorRedGreenOrBlueGain) X(GetMonitorBrightness) X(GetMonitorContrast) X(GetMonitorRedGreenOrBlueGain) \
    X(GetCapabilitiesStringLength) X(CapabilitiesRequestAndCapabilitiesReply) X(GetPhysicalMonitorEDID)          \
    X(SetWinEventHook) X(UnhookWinEvent) X(GetForegroundWindow) X(GetWindowThreadProcessId) X(OpenProcess)        \
    X(QueryFullProcessImageNameW) X(PathFindFileNameW) X(CloseHandle) X(EnumDisplayDevicesW)                      \
    X(GetDisplayConfigBufferSizes) X(QueryDisplayConfig) X(AllocateMemory) X(ReleaseMemory)

namespace detail {
#define VCPB_PLATFORM_COUNT_ONE(op) +1
constexpr std::size_t kOperationCount = 0 VCPB_PLATFORM_OPERATIONS(VCPB_PLATFORM_COUNT_ONE);
#undef VCPB_PLATFORM_COUNT_ONE
enum OperationIndex : std::size_t {
#define VCPB_PLATFORM_INDEX(op) index_##op,
    VCPB_PLATFORM_OPERATIONS(VCPB_PLATFORM_INDEX)
#undef VCPB_PLATFORM_INDEX
};
// Each field right after the one before it, and nothing else in the table.
#define VCPB_PLATFORM_CHECK_ORDER(op) \
    static_assert(offsetof(Platform, op) == sizeof(const char *) + index_##op * sizeof(void (*)()), #op " out of order");
VCPB_PLATFORM_OPERATIONS(VCPB_PLATFORM_CHECK_ORDER)
#undef VCPB_PLATFORM_CHECK_ORDER
static_assert(sizeof(Platform) == sizeof(const char *) + kOperationCount * sizeof(void (*)()),
              "an operation of the table is missing from VCPB_PLATFORM_OPERATIONS");
}  // namespace detail

// A backend's functions, one per operation, of exactly the field's type:
// VCPB_PLATFORM_OPERATIONS(VCPB_DECLARE_OPERATION) inside its namespace.
#define VCPB_DECLARE_OPERATION(op) std::remove_pointer_t<decltype(::vcpb::platform::Platform::op)> op;
// A backend's table: { "name", VCPB_PLATFORM_OPERATIONS(VCPB_TABLE_ENTRY) }.
#define VCPB_TABLE_ENTRY(op) &op,

// ---- The table in force ----------------------------------------------------

namespace detail {
extern const Platform *g_in_force;
}

// The table every platform call goes through. Until something puts a table
// in force, it is one whose every operation first puts the build's default
// in force (default_platform(), backends.h) and then calls it, so the
// choice costs nothing after the first call and nothing is chosen at load.
inline const Platform &in_force() { return *detail::g_in_force; }

// Makes the table the one in force. It does not release what the library
// holds from the table before; the library's own switch does (see
// exports/platform_choice.h).
void put_in_force(const Platform &table);

}  // namespace vcpb::platform
