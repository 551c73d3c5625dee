// The Windows SDK as every Windows part of the project sees it: the
// library's win32 backend (through windows_api.h) and the Windows hosts,
// vcpctl.exe and the tray. One prelude (the oldest Windows we run on, the
// lean headers, no min and max macros), windows.h, the monitor
// configuration headers of the toolchain, and the low-level monitor
// configuration functions of dxva2, which the toolchain does not declare.
//
// Inside the library, include windows_api.h instead: the seam must come
// before windows.h.
#pragma once

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7: QueryDisplayConfig, QueryFullProcessImageNameW
#endif
#ifndef WINVER
#define WINVER _WIN32_WINNT
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: these need its types.
#include <highlevelmonitorconfigurationapi.h>
#include <physicalmonitorenumerationapi.h>

// The low-level monitor configuration functions of dxva2, as documented.
extern "C" {
typedef enum { MC_MOMENTARY, MC_SET_PARAMETER } MC_VCP_CODE_TYPE, *LPMC_VCP_CODE_TYPE;

BOOL WINAPI SetVCPFeature(HANDLE hMonitor, BYTE bVCPCode, DWORD dwNewValue);
BOOL WINAPI GetVCPFeatureAndVCPFeatureReply(HANDLE hMonitor, BYTE bVCPCode, LPMC_VCP_CODE_TYPE pvct,
                                            LPDWORD pdwCurrentValue, LPDWORD pdwMaximumValue);
BOOL WINAPI GetCapabilitiesStringLength(HANDLE hMonitor, LPDWORD pdwCapabilitiesStringLengthInCharacters);
BOOL WINAPI CapabilitiesRequestAndCapabilitiesReply(HANDLE hMonitor, LPSTR pszASCIICapabilitiesString,
                                                    DWORD dwCapabilitiesStringLengthInCharacters);
}
