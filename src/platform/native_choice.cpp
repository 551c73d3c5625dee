// The native library's choice among the tables it carries, made at the
// first platform call: the simulated platform when the environment asks for
// it (VCPB_PLATFORM=simulated, for hosts that cannot be changed), else the
// real platform of the machine (linux, which VCPB_PLATFORM=linux also
// names); and a table that refuses everything when VCPB_PLATFORM names no
// platform of ours, so that a mistyped value fails cleanly instead of
// reaching the wrong displays.
//
// A call of the simulation's C API (vcpbsim_*) puts the simulated platform
// in force whatever was chosen here.
#include <cstdlib>
#include <cstring>

#include "platform/backends.h"

namespace vcpb::platform {

namespace {

// Every operation fails as the platform fails: nothing found, nothing
// given, nothing allocated.
namespace refused {
constexpr LONG kErrorNotSupported = 50;
BOOL EnumDisplayMonitors(HDC, const RECT *, MONITORENUMPROC, LPARAM) { return 0; }
BOOL GetMonitorInfoW(HMONITOR, MONITORINFOEXW *) { return 0; }
BOOL GetNumberOfPhysicalMonitorsFromHMONITOR(HMONITOR, DWORD *) { return 0; }
BOOL GetPhysicalMonitorsFromHMONITOR(HMONITOR, DWORD, PHYSICAL_MONITOR *) { return 0; }
BOOL DestroyPhysicalMonitors(DWORD, PHYSICAL_MONITOR *) { return 0; }
BOOL SetVCPFeature(HANDLE, BYTE, DWORD) { return 0; }
BOOL GetVCPFeatureAndVCPFeatureReply(HANDLE, BYTE, MC_VCP_CODE_TYPE *, DWORD *, DWORD *) { return 0; }
BOOL SetMonitorBrightness(HANDLE, DWORD) { return 0; }
BOOL SetMonitorContrast(HANDLE, DWORD) { return 0; }
BOOL SetMonitorRedGreenOrBlueGain(HANDLE, MC_GAIN_TYPE, DWORD) { return 0; }
BOOL GetMonitorBrightness(HANDLE, DWORD *, DWORD *, DWORD *) { return 0; }
BOOL GetMonitorContrast(HANDLE, DWORD *, DWORD *, DWORD *) { return 0; }
BOOL GetMonitorRedGreenOrBlueGain(HANDLE, MC_GAIN_TYPE, DWORD *, DWORD *, DWORD *) { return 0; }
BOOL GetCapabilitiesStringLength(HANDLE, DWORD *) { return 0; }
BOOL CapabilitiesRequestAndCapabilitiesReply(HANDLE, char *, DWORD) { return 0; }
BOOL GetPhysicalMonitorEDID(HANDLE, BYTE *, DWORD *) { return 0; }
HWINEVENTHOOK SetWinEventHook(DWORD, DWORD, HMODULE, WINEVENTPROC, DWORD, DWORD, DWORD) { return nullptr; }
BOOL UnhookWinEvent(HWINEVENTHOOK) { return 0; }
HWND GetForegroundWindow() { return nullptr; }
DWORD GetWindowThreadProcessId(HWND, DWORD *) { return 0; }
HANDLE OpenProcess(DWORD, BOOL, DWORD) { return nullptr; }
BOOL QueryFullProcessImageNameW(HANDLE, DWORD, WCHAR *, DWORD *) { return 0; }
WCHAR *PathFindFileNameW(const WCHAR *path) { return const_cast<WCHAR *>(path); }
BOOL CloseHandle(HANDLE) { return 0; }
BOOL EnumDisplayDevicesW(const WCHAR *, DWORD, DISPLAY_DEVICEW *, DWORD) { return 0; }
LONG GetDisplayConfigBufferSizes(UINT32, UINT32 *, UINT32 *) { return kErrorNotSupported; }
LONG QueryDisplayConfig(UINT32, UINT32 *, DISPLAYCONFIG_PATH_INFO *, UINT32 *, DISPLAYCONFIG_MODE_INFO *,
                        DISPLAYCONFIG_TOPOLOGY_ID *) {
    return kErrorNotSupported;
}
void *AllocateMemory(std::size_t) { return nullptr; }
void ReleaseMemory(void *) {}

constexpr Platform table = {"refused", VCPB_PLATFORM_OPERATIONS(VCPB_TABLE_ENTRY)};
}  // namespace refused

// The machine's own platform.
const Platform &real_platform() { return linux_platform; }

}  // namespace

const Platform &default_platform() {
    const char *wanted = std::getenv("VCPB_PLATFORM");
    if (!wanted || !*wanted) return real_platform();
    if (std::strcmp(wanted, "simulated") == 0) return simulated_platform;
    if (std::strcmp(wanted, "linux") == 0) return linux_platform;
    return refused::table;
}

}  // namespace vcpb::platform
