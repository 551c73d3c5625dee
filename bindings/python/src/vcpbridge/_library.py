"""Loading the native library and declaring its C interface for ctypes.

Every prototype is written down here, once, in the library's own types:
one-byte booleans as ``c_bool`` (only the low byte of the result register is
defined), ``DWORD`` as ``c_uint32``, text as null-terminated UTF-16 whatever
the platform's ``wchar_t`` is. Nothing else in the package touches ctypes
declarations.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from pathlib import Path
from typing import Callable, Dict, Optional, Sequence, Tuple

WINDOWS = sys.platform == "win32"

c_dword = ctypes.c_uint32
c_dword_p = ctypes.POINTER(ctypes.c_uint32)
# UTF-16 text, as arrays of 16-bit units built and read by hand below.
c_wtext = ctypes.POINTER(ctypes.c_uint16)

if WINDOWS:
    CALLBACK_FACTORY = ctypes.WINFUNCTYPE  # stdcall on 32-bit Windows
else:
    CALLBACK_FACTORY = ctypes.CFUNCTYPE
# vcpb_app_name_callback: int32_t (const vcpb_wchar_t *name)
AppNameCallback = CALLBACK_FACTORY(ctypes.c_int32, ctypes.c_void_p)

# The library's whole process-wide state sits behind this lock: every call
# into it, and the Python objects that mirror that state, take it.
LOCK = threading.RLock()


class VcpbridgeError(RuntimeError):
    """A library call failed; ``call`` names the C function that failed."""

    def __init__(self, call: str, message: str = "failed") -> None:
        super().__init__(f"{call}: {message}")
        self.call = call


def encode(text: str, limit: Optional[int] = None) -> ctypes.Array:
    """The text as a null-terminated UTF-16 buffer for the library.

    Linux's wchar_t is 32 bits wide, so ctypes' own wide strings are never
    used: the units are made here. A NUL inside the text would cut it short
    where the caller cannot see it, so it is refused; so is text longer than
    ``limit`` units, which the library would refuse without saying why.
    """
    if not isinstance(text, str):
        raise TypeError(f"expected str, got {type(text).__name__}")
    if "\0" in text:
        raise ValueError("text must not contain NUL")
    units = text.encode("utf-16-le", "surrogatepass")
    count = len(units) // 2
    if limit is not None and count > limit:
        raise ValueError(f"text is {count} UTF-16 units long; at most {limit} are allowed")
    buffer = (ctypes.c_uint16 * (count + 1))()
    ctypes.memmove(buffer, units, len(units))
    return buffer


def decode(address: Optional[int], limit: int = 1 << 16) -> Optional[str]:
    """The null-terminated UTF-16 text at address, or None for a null one."""
    if not address:
        return None
    units = ctypes.cast(address, c_wtext)
    n = 0
    while n < limit and units[n] != 0:
        n += 1
    return ctypes.string_at(address, 2 * n).decode("utf-16-le", "replace")


def decode_field(field: ctypes.Array) -> str:
    """A fixed array of UTF-16 units, up to its first null."""
    units = list(field)
    if 0 in units:
        units = units[: units.index(0)]
    return b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le", "replace")


# ---- The prototypes --------------------------------------------------------

_B = ctypes.c_bool
_I = ctypes.c_int32
_D = c_dword
_DP = c_dword_p
_T = c_wtext
_V = None

_FEATURE_SETTERS = [
    "Projector_SET_Brightness", "Projector_SET_Contrast", "Projector_SET_Rgain", "Projector_SET_Ggain",
    "Projector_SET_Bgain", "Projector_SET_Saturation", "Projector_SET_Sat_R", "Projector_SET_Sat_G",
    "Projector_SET_Sat_B", "Projector_SET_Sat_C", "Projector_SET_Sat_Y", "Projector_SET_Sat_M",
    "Projector_SET_Hue_R", "Projector_SET_Hue_G", "Projector_SET_Hue_B", "Projector_SET_Hue_C",
    "Projector_SET_Hue_Y", "Projector_SET_Hue_M", "Projector_SET_SPK_Volume", "Projector_Set_PowerModeControl",
    "Projector_Set_DisplayMode", "Projector_Set_Ambitrack", "Projector_Set_Nightveil", "Projector_Set_ColorProfile",
    "Projector_Set_Gamma", "Projector_Set_ECO", "Projector_Set_3D_function", "Projector_Set_3D_format",
    "Projector_Set_Source_input",
]
_TRIPLE_READERS = [
    "Projector_GET_Brightness", "Projector_GET_Contrast", "Projector_GET_Rgain", "Projector_GET_Ggain",
    "Projector_GET_Bgain",
]
_PAIR_READERS = [
    "Projector_GET_Saturation", "Projector_GET_SPK_Volume", "Projector_GET_Sat_R", "Projector_GET_Sat_G",
    "Projector_GET_Sat_B", "Projector_GET_Sat_C", "Projector_GET_Sat_Y", "Projector_GET_Sat_M",
    "Projector_GET_Hue_R", "Projector_GET_Hue_G", "Projector_GET_Hue_B", "Projector_GET_Hue_C",
    "Projector_GET_Hue_Y", "Projector_GET_Hue_M", "Projector_GET_PowerMode", "Projector_GET_DisplayMode",
    "Projector_GET_Ambitrack", "Projector_GET_Nightveil", "Projector_GET_ColorProfile", "Projector_GET_Gamma",
    "Projector_GET_ECO", "Projector_GET_3D_function", "Projector_GET_3D_format", "Projector_GET_3D_Invert",
    "Projector_GET_SourceInput", "Projector_Query_SupportDisplayMode", "Projector_Query_SupportGamma",
    "Projector_Query_Support3D_Function", "Projector_Query_SupportInputSource",
    "Projector_Query_Is_Projector_model", "Projector_Query_Support_Lowdraw",
]

# name: (result, arguments). The exports of include/vcpbridge.h.
EXPORTS: Dict[str, Tuple[object, Sequence[object]]] = {
    "init_MCCS": (_B, [_I, _T, _I, _I]),
    "FreePhysicalMonitor": (_V, []),
    "Ovri_get_Monitor_index": (_I, []),
    **{name: (_I, [_D]) for name in _FEATURE_SETTERS},
    "Projector_Set_3D_Invert": (_I, []),
    "Projector_SET_VCP_code": (_I, [_D, _D]),
    **{name: (_I, [_DP, _DP, _DP]) for name in _TRIPLE_READERS},
    **{name: (_I, [_DP, _DP]) for name in _PAIR_READERS},
    "Projector_Get_VCP_code": (_I, [_D, _DP, _DP]),
    "Projector_Get_VCP_code_BCB": (_I, [_D, _DP, _DP]),
    "Projector_Get_VCP_Support_List": (_B, []),
    "init_AppSync": (_V, []),
    "ovri_set_app_string": (_B, [_T, _D, _I]),
    "ovri_delete_AppfromList": (_B, [_T]),
    "print_App_list": (_V, []),
    "ovri_init_windows_evenet_hook": (_B, [_D]),
    "ovri_unhook_windows_event": (_I, []),
    "ovri_query_projector_model_name": (_B, []),
    "GetCurrentDisplayConfig": (_B, []),
}
# The two callee-cleans exports, by their names in the Windows DLL and here.
STDCALL_EXPORTS: Dict[str, Tuple[str, object, Sequence[object]]] = {
    "PJT_SetCallback": ("_PJT_SetCallback@4", _V, [AppNameCallback]),
    "PJT_SetAppNameCallback": ("_PJT_SetAppNameCallback@0", _I, []),
}


class PhysicalMonitorIdentity(ctypes.Structure):
    """vcpb_monitor_identity of include/vcpbridge_displays.h."""

    _fields_ = [
        ("pnp_id", ctypes.c_char * 4),
        ("product_code", ctypes.c_uint16),
        ("serial_number", ctypes.c_uint32),
        ("product_name", ctypes.c_char * 14),
        ("serial", ctypes.c_char * 14),
        ("week", ctypes.c_uint8),
        ("model_year", ctypes.c_bool),
        ("year", ctypes.c_uint16),
    ]


LISTED_PHYSICAL_MONITORS = 16


class PhysicalMonitorInfo(ctypes.Structure):
    """vcpb_physical_monitor_info."""

    _fields_ = [
        ("description", ctypes.c_uint16 * 128),
        ("identified", ctypes.c_bool),
        ("identity", PhysicalMonitorIdentity),
    ]


class DisplayInfo(ctypes.Structure):
    """vcpb_display_info."""

    _fields_ = [
        ("device_name", ctypes.c_uint16 * 32),
        ("primary", ctypes.c_bool),
        ("physical_count", ctypes.c_int32),
        ("physical", PhysicalMonitorInfo * LISTED_PHYSICAL_MONITORS),
    ]


# vcpb_system_change_callback: void (int change, void *context)
SystemChangeCallback = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_void_p)

# The native library's own calls (vcpbridge_events.h, vcpbridge_displays.h).
NATIVE: Dict[str, Tuple[object, Sequence[object]]] = {
    "vcpb_events_fd": (_I, []),
    "vcpb_events_dispatch": (_I, []),
    "vcpb_events_on_system_change": (ctypes.c_int, [SystemChangeCallback, ctypes.c_void_p]),
    "vcpb_list_displays": (_I, [ctypes.POINTER(DisplayInfo), _I]),
    "vcpb_capabilities_string": (_I, [ctypes.c_char_p, _I]),
}

_S = ctypes.c_char_p
_Z = ctypes.c_size_t
# The simulated platform (include/vcpbsim.h), native library only.
SIMULATION: Dict[str, Tuple[object, Sequence[object]]] = {
    "vcpbsim_reset": (_V, []),
    "vcpbsim_add_display": (ctypes.c_int, [_S, ctypes.c_int]),
    "vcpbsim_set_vcp": (_V, [ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]),
    "vcpbsim_set_minimum": (_V, [ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]),
    "vcpbsim_set_capabilities": (_V, [ctypes.c_int, ctypes.c_int, _S]),
    "vcpbsim_set_description": (_V, [ctypes.c_int, ctypes.c_int, _S]),
    "vcpbsim_set_edid": (_V, [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, _Z]),
    "vcpbsim_add_adapter_display": (ctypes.c_int, [_S, ctypes.c_uint, _S]),
    "vcpbsim_set_topology": (_V, [ctypes.c_uint]),
    "vcpbsim_fail": (ctypes.c_int, [_S, ctypes.c_int]),
    "vcpbsim_operation_count": (_Z, []),
    "vcpbsim_operation_name": (_S, [_Z]),
    "vcpbsim_add_application": (ctypes.c_int, [_S]),
    "vcpbsim_set_application_openable": (_V, [ctypes.c_int, ctypes.c_int]),
    "vcpbsim_switch_to": (_V, [ctypes.c_int]),
    "vcpbsim_post_switch": (_V, [ctypes.c_int]),
    "vcpbsim_raise_event": (_V, [ctypes.c_uint]),
    "vcpbsim_installed_hook_count": (ctypes.c_int, []),
    "vcpbsim_log_size": (_Z, []),
    "vcpbsim_log_line": (_S, [_Z]),
    "vcpbsim_clear_log": (_V, []),
    "vcpbsim_problem_count": (_Z, []),
    "vcpbsim_problem": (_S, [_Z]),
}


def declare(library: ctypes.CDLL, table: Dict[str, Tuple[object, Sequence[object]]],
            only_present: bool = False) -> Dict[str, Callable]:
    """The table's functions of the library, each with its prototype."""
    functions = {}
    for name, (result, arguments) in table.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            if only_present:
                continue
            raise
        function.restype = result
        function.argtypes = list(arguments)
        functions[name] = function
    return functions


def library_path() -> str:
    """Where the shared library is: $VCPBRIDGE_LIBRARY, else the copy that
    the wheel put beside this file, else the system's (the .deb's)."""
    chosen = os.environ.get("VCPBRIDGE_LIBRARY")
    if chosen:
        return chosen
    names = ["vcpbridge.dll"] if WINDOWS else ["libvcpbridge.so.1", "libvcpbridge.so"]
    here = Path(__file__).resolve().parent
    for name in names:
        if (here / name).exists():
            return str(here / name)
    return names[0]


class Library:
    """The loaded library: ``call`` holds every export with its prototype."""

    def __init__(self, path: str) -> None:
        self.path = path
        cdecl = ctypes.CDLL(path)
        self.call: Dict[str, Callable] = declare(cdecl, EXPORTS)
        stdcall = ctypes.WinDLL(path) if WINDOWS else cdecl  # type: ignore[attr-defined]
        for name, (windows_name, result, arguments) in STDCALL_EXPORTS.items():
            function = getattr(stdcall, windows_name if WINDOWS else name)
            function.restype = result
            function.argtypes = list(arguments)
            self.call[name] = function
        # The native library's own calls; absent from the Windows DLL.
        self.native = declare(cdecl, NATIVE, only_present=True)
        self.simulation = declare(cdecl, SIMULATION, only_present=True)


_library: Optional[Library] = None


def library() -> Library:
    """The library, loaded at the first call that needs it."""
    global _library
    with LOCK:
        if _library is None:
            path = library_path()
            try:
                _library = Library(path)
            except OSError as error:
                raise VcpbridgeError("load", f"cannot load the vcpbridge library ({path}): {error}") from error
        return _library


def native(name: str) -> Callable:
    """A call of the native library's own headers; VcpbridgeError where the
    library has none (the Windows DLL)."""
    function = library().native.get(name) or library().simulation.get(name)
    if function is None:
        raise VcpbridgeError(name, "not available: the library has no such call here")
    return function


DWORD_MAX = 0xFFFFFFFF


def dword(value: int, what: str) -> int:
    """The value, checked to fit a DWORD: ctypes would wrap a negative or
    too large one without a word, and a bool is no number here."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not 0 <= value <= DWORD_MAX:
        raise ValueError(f"{what} {value} is outside 0 to {DWORD_MAX}")
    return value
