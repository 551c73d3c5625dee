"""What the Windows DLL leaves to the system: the list of displays
(user32's EnumDisplayDevicesW) and a monitor's capabilities string (dxva2),
over ctypes. Loaded on Windows only."""

from __future__ import annotations

import ctypes
import re
from ctypes import wintypes
from typing import List, Optional

from ._library import VcpbridgeError

DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x1
DISPLAY_DEVICE_PRIMARY_DEVICE = 0x4
DISPLAY_DEVICE_MIRRORING_DRIVER = 0x8


class DISPLAY_DEVICEW(ctypes.Structure):
    _fields_ = [
        ("cb", wintypes.DWORD),
        ("DeviceName", wintypes.WCHAR * 32),
        ("DeviceString", wintypes.WCHAR * 128),
        ("StateFlags", wintypes.DWORD),
        ("DeviceID", wintypes.WCHAR * 128),
        ("DeviceKey", wintypes.WCHAR * 128),
    ]


class MONITORINFOEXW(ctypes.Structure):
    _fields_ = [
        ("cbSize", wintypes.DWORD),
        ("rcMonitor", wintypes.RECT),
        ("rcWork", wintypes.RECT),
        ("dwFlags", wintypes.DWORD),
        ("szDevice", wintypes.WCHAR * 32),
    ]


class PHYSICAL_MONITOR(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("hPhysicalMonitor", wintypes.HANDLE), ("szPhysicalMonitorDescription", wintypes.WCHAR * 128)]


_user32 = ctypes.WinDLL("user32", use_last_error=True)
_dxva2 = ctypes.WinDLL("dxva2", use_last_error=True)

def _prototype(dll, name, result, *arguments):
    function = getattr(dll, name)
    function.restype = result
    function.argtypes = list(arguments)
    return function


_MONITORENUMPROC = ctypes.WINFUNCTYPE(wintypes.BOOL, wintypes.HMONITOR, wintypes.HDC, ctypes.POINTER(wintypes.RECT),
                                      wintypes.LPARAM)
_B, _DW, _H = wintypes.BOOL, wintypes.DWORD, wintypes.HANDLE
_EnumDisplayDevicesW = _prototype(_user32, "EnumDisplayDevicesW", _B, wintypes.LPCWSTR, _DW,
                                  ctypes.POINTER(DISPLAY_DEVICEW), _DW)
_EnumDisplayMonitors = _prototype(_user32, "EnumDisplayMonitors", _B, wintypes.HDC, ctypes.c_void_p, _MONITORENUMPROC,
                                  wintypes.LPARAM)
_GetMonitorInfoW = _prototype(_user32, "GetMonitorInfoW", _B, wintypes.HMONITOR, ctypes.POINTER(MONITORINFOEXW))
_GetNumber = _prototype(_dxva2, "GetNumberOfPhysicalMonitorsFromHMONITOR", _B, wintypes.HMONITOR,
                        ctypes.POINTER(_DW))
_GetPhysical = _prototype(_dxva2, "GetPhysicalMonitorsFromHMONITOR", _B, wintypes.HMONITOR, _DW,
                          ctypes.POINTER(PHYSICAL_MONITOR))
_Destroy = _prototype(_dxva2, "DestroyPhysicalMonitors", _B, _DW, ctypes.POINTER(PHYSICAL_MONITOR))
_CapsLength = _prototype(_dxva2, "GetCapabilitiesStringLength", _B, _H, ctypes.POINTER(_DW))
_CapsReply = _prototype(_dxva2, "CapabilitiesRequestAndCapabilitiesReply", _B, _H, ctypes.c_char_p, _DW)

class MSG(ctypes.Structure):
    _fields_ = [("hwnd", wintypes.HWND), ("message", wintypes.UINT), ("wParam", wintypes.WPARAM),
                ("lParam", wintypes.LPARAM), ("time", _DW), ("pt", wintypes.POINT), ("lPrivate", _DW)]


_PM_REMOVE = 0x1
_PeekMessageW = _prototype(_user32, "PeekMessageW", _B, ctypes.POINTER(MSG), wintypes.HWND, wintypes.UINT,
                           wintypes.UINT, wintypes.UINT)
_TranslateMessage = _prototype(_user32, "TranslateMessage", _B, ctypes.POINTER(MSG))
_DispatchMessageW = _prototype(_user32, "DispatchMessageW", wintypes.LPARAM, ctypes.POINTER(MSG))


def pump_messages() -> int:
    """Dispatches the messages waiting for this thread, without waiting:
    the out-of-context WinEvents of the watcher come this way."""
    message = MSG()
    count = 0
    while _PeekMessageW(ctypes.byref(message), None, 0, 0, _PM_REMOVE):
        _TranslateMessage(ctypes.byref(message))
        _DispatchMessageW(ctypes.byref(message))
        count += 1
    return count


# MONITOR\DEL4109\{4d36e96e-...}\0001: the maker's PNP ID and the product code.
_HARDWARE_ID = re.compile(r"MONITOR\\([A-Z@]{3})([0-9A-Fa-f]{4})\\", re.IGNORECASE)


def _device(parent: Optional[str], index: int) -> Optional[DISPLAY_DEVICEW]:
    record = DISPLAY_DEVICEW()
    record.cb = ctypes.sizeof(DISPLAY_DEVICEW)
    return record if _EnumDisplayDevicesW(parent, index, ctypes.byref(record), 0) else None


def displays():
    from . import Display, Identity, PhysicalMonitor
    out = []
    index = 0
    while (adapter := _device(None, index)) is not None:
        index += 1
        if not adapter.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP or \
                adapter.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER:
            continue
        physical: List[PhysicalMonitor] = []
        n = 0
        while (monitor := _device(adapter.DeviceName, n)) is not None:
            match = _HARDWARE_ID.match(monitor.DeviceID)
            identity = Identity(match.group(1).upper(), int(match.group(2), 16), None, "", "", None, None,
                                False) if match else None
            physical.append(PhysicalMonitor(n, monitor.DeviceString, identity))
            n += 1
        out.append(Display(adapter.DeviceName, bool(adapter.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE), physical))
    return out


def capabilities(name: str, physical: int) -> str:
    """Through a physical monitor handle of our own, released before returning."""
    found = []

    def visit(monitor, dc, rect, data):
        info = MONITORINFOEXW()
        info.cbSize = ctypes.sizeof(MONITORINFOEXW)
        if _GetMonitorInfoW(monitor, ctypes.byref(info)) and info.szDevice == name:
            found.append(monitor)
        return True

    _EnumDisplayMonitors(None, None, _MONITORENUMPROC(visit), 0)
    count = wintypes.DWORD(0)
    if not found or not _GetNumber(found[0], ctypes.byref(count)) or count.value == 0:
        raise VcpbridgeError("GetNumberOfPhysicalMonitorsFromHMONITOR", f"no physical monitor behind {name!r}")
    monitors = (PHYSICAL_MONITOR * count.value)()
    if not _GetPhysical(found[0], count.value, monitors):
        raise VcpbridgeError("GetPhysicalMonitorsFromHMONITOR", f"no physical monitor behind {name!r}")
    try:
        handle = monitors[physical if physical < count.value else 0].hPhysicalMonitor
        length = wintypes.DWORD(0)
        if not _CapsLength(handle, ctypes.byref(length)):
            raise VcpbridgeError("GetCapabilitiesStringLength", "the monitor did not answer")
        buffer = ctypes.create_string_buffer(max(length.value, 1))
        if not _CapsReply(handle, buffer, length.value):
            raise VcpbridgeError("CapabilitiesRequestAndCapabilitiesReply", "the monitor did not answer")
        return buffer.raw.split(b"\0", 1)[0].decode("latin-1")
    finally:
        _Destroy(count.value, monitors)
