// The operations of the Linux backend, one per field of the seam, with the
// seam's own signatures; and the helpers its files share.
#pragma once

#include <optional>

#include "platform/platform.h"

namespace vcpb::platform::linux_os {

BOOL EnumDisplayMonitors(HDC dc, const RECT *clip, MONITORENUMPROC callback, LPARAM data);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW *info);
BOOL GetNumberOfPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD *count);
BOOL GetPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD count, PHYSICAL_MONITOR *monitors);
BOOL DestroyPhysicalMonitors(DWORD count, PHYSICAL_MONITOR *monitors);
BOOL SetVCPFeature(HANDLE monitor, BYTE code, DWORD value);
BOOL GetVCPFeatureAndVCPFeatureReply(HANDLE monitor, BYTE code, MC_VCP_CODE_TYPE *code_type, DWORD *current,
                                     DWORD *maximum);
BOOL SetMonitorBrightness(HANDLE monitor, DWORD value);
BOOL SetMonitorContrast(HANDLE monitor, DWORD value);
BOOL SetMonitorRedGreenOrBlueGain(HANDLE monitor, MC_GAIN_TYPE gain, DWORD value);
BOOL GetMonitorBrightness(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum);
BOOL GetMonitorContrast(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum);
BOOL GetMonitorRedGreenOrBlueGain(HANDLE monitor, MC_GAIN_TYPE gain, DWORD *minimum, DWORD *current,
                                  DWORD *maximum);
BOOL GetCapabilitiesStringLength(HANDLE monitor, DWORD *length);
BOOL CapabilitiesRequestAndCapabilitiesReply(HANDLE monitor, char *buffer, DWORD length);
HWINEVENTHOOK SetWinEventHook(DWORD event_min, DWORD event_max, HMODULE module, WINEVENTPROC handler,
                              DWORD process_id, DWORD thread_id, DWORD flags);
BOOL UnhookWinEvent(HWINEVENTHOOK hook);
HWND GetForegroundWindow();
DWORD GetWindowThreadProcessId(HWND window, DWORD *process_id);
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, WCHAR *buffer, DWORD *size);
WCHAR *PathFindFileNameW(const WCHAR *path);
BOOL CloseHandle(HANDLE handle);
BOOL EnumDisplayDevicesW(const WCHAR *device, DWORD index, DISPLAY_DEVICEW *record, DWORD flags);
LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32 *path_count, UINT32 *mode_count);
LONG QueryDisplayConfig(UINT32 flags, UINT32 *path_count, DISPLAYCONFIG_PATH_INFO *paths, UINT32 *mode_count,
                        DISPLAYCONFIG_MODE_INFO *modes, DISPLAYCONFIG_TOPOLOGY_ID *topology);
void *AllocateMemory(std::size_t bytes);
void ReleaseMemory(void *block);

struct Snapshot;
struct Display;
// The DDC bus of a display: its connector's `ddc` link, else an i2c-N
// adapter below the connector, else the card's bus whose EDID at 0x50 is
// the connector's. Nothing when none is found.
std::optional<unsigned> ddc_bus(const Snapshot &snapshot, const Display &display);

}  // namespace vcpb::platform::linux_os
