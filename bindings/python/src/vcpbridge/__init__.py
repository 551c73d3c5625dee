"""Control monitors and projectors over DDC/CI from Python.

A thin layer over the vcpbridge library (``libvcpbridge.so``; on Windows
``vcpbridge.dll``), so scripts get its DDC/CI timing, its caches, its
selection by device name and its foreground watcher::

    import vcpbridge

    for display in vcpbridge.displays():
        print(display.name, [m.description for m in display.physical])

    with vcpbridge.select(vcpbridge.displays()[0].name) as monitor:
        print(monitor.brightness)           # Reading(minimum=0, current=80, maximum=100)
        monitor.brightness = "+10"
        monitor.set_vcp(0x14, 5)

The library keeps one selection for the whole process, so one ``Monitor``
is selected at a time: a second ``select()`` while one is held raises
``SelectionBusy``. Every call goes through one lock, so threads may share
the package, one call at a time. A call the library reports as failed
raises ``VcpbridgeError`` naming the C function.

Where the session service (``vcpctl serve``) runs, ``vcpbridge.Service()``
shares the monitors with the session's other clients over D-Bus instead,
with the same named features (see its module, _service.py).
"""

from __future__ import annotations

import difflib
import enum
import re
import weakref
from typing import Callable, Dict, Iterator, List, NamedTuple, Optional, Union

from . import _library
from ._library import LOCK, VcpbridgeError

__all__ = [
    "Display", "PhysicalMonitor", "Identity", "Reading", "Monitor", "Watcher", "VcpbridgeError", "SelectionBusy",
    "FEATURES", "FEATURE_ALIASES", "SUPPORT_QUERIES", "PowerMode", "displays", "select", "select_by", "each_monitor",
    "maker_attached", "clone_topology", "library_path", "Service", "ServiceMonitor", "ServiceError",
    "ServiceUnavailable", "Event", "CachedReading",
]

__version__ = "1.0.0"


class SelectionBusy(VcpbridgeError):
    """select() while another Monitor holds the library's one selection."""


class PowerMode(enum.IntEnum):
    """The values of power_mode (VCP 0xD6); plain ints are taken as well."""

    ON = 1
    STANDBY = 2
    SUSPEND = 3
    OFF = 4
    OFF_HARD = 5


class Reading(NamedTuple):
    """A feature's value with its range, as the monitor reports it."""

    minimum: int
    current: int
    maximum: int


class Identity(NamedTuple):
    """Who a physical monitor is, from its EDID; empty texts where it has none."""

    pnp_id: str
    product_code: int
    serial_number: Optional[int]
    product_name: str
    serial: str
    week: Optional[int]
    year: Optional[int]
    model_year: bool


class PhysicalMonitor(NamedTuple):
    """One physical monitor behind a display: ``index`` is what select() takes."""

    index: int
    description: str
    identity: Optional[Identity]

    @property
    def maker(self) -> Optional[str]:
        return self.identity.pnp_id if self.identity else None

    @property
    def model(self) -> Optional[str]:
        return self.identity.product_name if self.identity else None

    @property
    def serial(self) -> Optional[str]:
        if not self.identity:
            return None
        if self.identity.serial:
            return self.identity.serial
        return str(self.identity.serial_number) if self.identity.serial_number is not None else None


class Display(NamedTuple):
    """A display monitor: ``name`` is its device name, what select() takes.
    ``physical`` is None when the platform could not give its physical
    monitors (the monitor did not answer, say)."""

    name: str
    primary: bool
    physical: Optional[List[PhysicalMonitor]]


def library_path() -> str:
    """The shared library the package loads (see the docs: VCPBRIDGE_LIBRARY)."""
    return _library.library_path()


# ---- Listing ----------------------------------------------------------------

def _identity(info: "_library.PhysicalMonitorIdentity") -> Identity:
    return Identity(
        pnp_id=info.pnp_id.decode("ascii", "replace"),
        product_code=info.product_code,
        serial_number=info.serial_number or None,
        product_name=info.product_name.decode("ascii", "replace"),
        serial=info.serial.decode("ascii", "replace"),
        week=info.week or None,
        year=info.year or None,
        model_year=bool(info.model_year),
    )


def _native_displays() -> List[Display]:
    listing = _library.native("vcpb_list_displays")
    capacity = 8
    while True:
        records = (_library.DisplayInfo * capacity)()
        with LOCK:
            count = listing(records, capacity)
        if count < 0:
            raise VcpbridgeError("vcpb_list_displays", "the platform could not enumerate the displays")
        if count <= capacity:
            break
        capacity = count  # displays came since; ask again with room for all
    out = []
    for record in records[:count]:
        physical: Optional[List[PhysicalMonitor]] = None
        if record.physical_count >= 0:
            physical = []
            for i in range(min(record.physical_count, _library.LISTED_PHYSICAL_MONITORS)):
                pm = record.physical[i]
                physical.append(PhysicalMonitor(i, _library.decode_field(pm.description),
                                                _identity(pm.identity) if pm.identified else None))
        out.append(Display(_library.decode_field(record.device_name), bool(record.primary), physical))
    return out


def displays() -> List[Display]:
    """The display monitors, in the platform's order, with their physical monitors.

    On Linux (and on the simulated platform) the library lists them, with who
    each monitor is from its EDID; on Windows the system does
    (EnumDisplayDevicesW), with the maker and product code of the monitor's
    hardware ID.
    """
    if _library.WINDOWS:
        from . import _windows
        return _windows.displays()
    return _native_displays()


# ---- The selected monitor ------------------------------------------------------

class _Feature(NamedTuple):
    setter: Optional[str]
    reader: str
    triple: bool  # the reader gives minimum, current and maximum
    code: int
    # "range": takes 0 to the maximum the monitor reports; "list": one of a
    # list of values, each with its meaning, so a step of +N means nothing.
    kind: str = "range"
    generic: bool = False  # through the generic VCP exports, with the code


# Named features, by vcpctl's names with "_" for "-" (vcpctl features lists
# them): attribute name -> the exports behind it.
FEATURES: Dict[str, _Feature] = {
    "brightness": _Feature("Projector_SET_Brightness", "Projector_GET_Brightness", True, 0x10),
    "contrast": _Feature("Projector_SET_Contrast", "Projector_GET_Contrast", True, 0x12),
    "red_gain": _Feature("Projector_SET_Rgain", "Projector_GET_Rgain", True, 0x16),
    "green_gain": _Feature("Projector_SET_Ggain", "Projector_GET_Ggain", True, 0x18),
    "blue_gain": _Feature("Projector_SET_Bgain", "Projector_GET_Bgain", True, 0x1A),
    "saturation": _Feature("Projector_SET_Saturation", "Projector_GET_Saturation", False, 0x8A),
    "saturation_red": _Feature("Projector_SET_Sat_R", "Projector_GET_Sat_R", False, 0x59),
    "saturation_yellow": _Feature("Projector_SET_Sat_Y", "Projector_GET_Sat_Y", False, 0x5A),
    "saturation_green": _Feature("Projector_SET_Sat_G", "Projector_GET_Sat_G", False, 0x5B),
    "saturation_cyan": _Feature("Projector_SET_Sat_C", "Projector_GET_Sat_C", False, 0x5C),
    "saturation_blue": _Feature("Projector_SET_Sat_B", "Projector_GET_Sat_B", False, 0x5D),
    "saturation_magenta": _Feature("Projector_SET_Sat_M", "Projector_GET_Sat_M", False, 0x5E),
    "hue_red": _Feature("Projector_SET_Hue_R", "Projector_GET_Hue_R", False, 0x9B),
    "hue_yellow": _Feature("Projector_SET_Hue_Y", "Projector_GET_Hue_Y", False, 0x9C),
    "hue_green": _Feature("Projector_SET_Hue_G", "Projector_GET_Hue_G", False, 0x9D),
    "hue_cyan": _Feature("Projector_SET_Hue_C", "Projector_GET_Hue_C", False, 0x9E),
    "hue_blue": _Feature("Projector_SET_Hue_B", "Projector_GET_Hue_B", False, 0x9F),
    "hue_magenta": _Feature("Projector_SET_Hue_M", "Projector_GET_Hue_M", False, 0xA0),
    "volume": _Feature("Projector_SET_SPK_Volume", "Projector_GET_SPK_Volume", False, 0x62),
    "power_mode": _Feature("Projector_Set_PowerModeControl", "Projector_GET_PowerMode", False, 0xD6, "list"),
    "display_mode": _Feature("Projector_Set_DisplayMode", "Projector_GET_DisplayMode", False, 0xE0),
    "ambitrack": _Feature("Projector_Set_Ambitrack", "Projector_GET_Ambitrack", False, 0xE1),
    "nightveil": _Feature("Projector_Set_Nightveil", "Projector_GET_Nightveil", False, 0xE2),
    "color_profile": _Feature("Projector_Set_ColorProfile", "Projector_GET_ColorProfile", False, 0xE3),
    "gamma": _Feature("Projector_Set_Gamma", "Projector_GET_Gamma", False, 0xE4),
    "eco": _Feature("Projector_Set_ECO", "Projector_GET_ECO", False, 0xE5),
    "function_3d": _Feature("Projector_Set_3D_function", "Projector_GET_3D_function", False, 0xE6),
    "format_3d": _Feature("Projector_Set_3D_format", "Projector_GET_3D_format", False, 0xE7),
    # Writing it always writes 1 (Monitor.apply_3d_invert()); it only reads here.
    "invert_3d": _Feature(None, "Projector_GET_3D_Invert", False, 0xE8),
    # The maker's input source, and MCCS's own input switch that most
    # monitors have: "input" is the second, as in vcpctl.
    "input_source": _Feature("Projector_Set_Source_input", "Projector_GET_SourceInput", False, 0xE9),
    "input_select": _Feature("Projector_SET_VCP_code", "Projector_Get_VCP_code", False, 0x60, "list", True),
}

# Other names of the features, vcpctl's aliases among them ("3d_function"
# is vcpctl's 3d-function: a Python attribute cannot begin with a digit).
FEATURE_ALIASES: Dict[str, str] = {
    "input": "input_select",
    "source": "input_source",
    "speaker_volume": "volume",
    "power": "power_mode",
    "mode": "display_mode",
    "colour_profile": "color_profile",
    "economy": "eco",
    "sat_r": "saturation_red",
    "sat_y": "saturation_yellow",
    "sat_g": "saturation_green",
    "sat_c": "saturation_cyan",
    "sat_b": "saturation_blue",
    "sat_m": "saturation_magenta",
    "3d_function": "function_3d",
    "3d_format": "format_3d",
    "3d_invert": "invert_3d",
}


def _feature_name(name: str) -> str:
    """The FEATURES key a name or alias stands for, in any letter case and
    with "-" or "_"; KeyError naming the nearest names otherwise."""
    if not isinstance(name, str):
        raise TypeError(f"a feature name is a str, not {type(name).__name__}")
    key = name.strip().casefold().replace("-", "_")
    key = FEATURE_ALIASES.get(key, key)
    if key in FEATURES:
        return key
    raise KeyError(f"unknown feature {name!r}{_did_you_mean(key, [*FEATURES, *FEATURE_ALIASES])}; "
                   "vcpbridge.FEATURES lists them")


def _did_you_mean(wanted: str, names: "Iterator[str]") -> str:
    near = difflib.get_close_matches(wanted, list(names), n=3, cutoff=0.75)
    return f" (did you mean {', '.join(near)}?)" if near else ""


# The maker's support queries (VCP 0xEA to 0xEF), for Monitor.support(), by
# vcpctl's names ("3d_function" is taken for function_3d as well).
SUPPORT_QUERIES: Dict[str, str] = {
    "display_mode": "Projector_Query_SupportDisplayMode",
    "gamma": "Projector_Query_SupportGamma",
    "function_3d": "Projector_Query_Support3D_Function",
    "input_source": "Projector_Query_SupportInputSource",
    "projector_model": "Projector_Query_Is_Projector_model",
    "lowdraw": "Projector_Query_Support_Lowdraw",
}

_RELATIVE = re.compile(r"[+-][0-9]+\Z")
_ABSOLUTE = re.compile(r"[0-9]+\Z")

Value = Union[int, str]

# The Monitor holding the selection, under LOCK. Weak: a Monitor dropped
# without close() stands in no one's way, since the library releases a
# selection when it makes the next.
_held: Optional["weakref.ReferenceType[Monitor]"] = None


def _holder() -> Optional["Monitor"]:
    monitor = _held() if _held is not None else None
    return monitor if monitor is not None and monitor.selected else None


class _FeatureProperty:
    """A named feature as an attribute: reads a Reading, takes a Value."""

    def __init__(self, name: str) -> None:
        self.name = name

    def __get__(self, monitor: Optional["Monitor"], owner: type) -> Union["_FeatureProperty", Reading]:
        if monitor is None:
            return self
        return monitor.get(self.name)

    def __set__(self, monitor: "Monitor", value: Value) -> None:
        monitor.set(self.name, value)


class Monitor:
    """The selected physical monitor. Use it as a context manager, or call
    close(): both release the library's selection."""

    # Every attribute a Monitor has; any other name given a value is a
    # misspelt feature (m.brightnes = 5), refused rather than kept.
    _OWN = frozenset({"name", "physical", "_open", "_exports", "_cells", "_pointers"})

    def __init__(self, name: str, physical: int) -> None:
        self.name = name
        self.physical = physical
        self._open = True
        self._exports = _library.library().call
        # The reading cells, made once: a read costs no allocation of them.
        self._cells = [_library.c_dword() for _ in range(3)]
        self._pointers = [_library.ctypes.byref(cell) for cell in self._cells]

    def __setattr__(self, attribute: str, value: object) -> None:
        if attribute in Monitor._OWN or hasattr(type(self), attribute):
            object.__setattr__(self, attribute, value)
            return
        raise AttributeError(f"a Monitor has no feature or attribute {attribute!r}"
                             f"{_did_you_mean(attribute, [*FEATURES, *FEATURE_ALIASES])}; "
                             "vcpbridge.FEATURES lists the features")

    def __getattr__(self, attribute: str) -> object:
        # Only for names found nowhere else.
        raise AttributeError(f"a Monitor has no feature or attribute {attribute!r}"
                             f"{_did_you_mean(attribute, [*FEATURES, *FEATURE_ALIASES])}")

    # ---- life ----
    @property
    def selected(self) -> bool:
        """Whether this Monitor still holds the selection."""
        return self._open

    def close(self) -> None:
        """Releases the selection (FreePhysicalMonitor); a second close does nothing."""
        global _held
        with LOCK:
            if not self._open:
                return
            if _holder() is self:
                _held = None
            self._open = False
            _library.library().call["FreePhysicalMonitor"]()

    def __enter__(self) -> "Monitor":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "selected" if self._open else "released"
        return f"<vcpbridge.Monitor {self.name!r} physical {self.physical}, {state}>"

    def _call(self, name: str, *arguments: object) -> int:
        with LOCK:
            if not self._open:
                raise VcpbridgeError(name, "the monitor has been released")
            result = self._exports[name](*arguments)
        if result == 0:
            raise VcpbridgeError(name, "failed: the monitor did not answer or refused")
        return result

    def _read(self, name: str, triple: bool) -> Reading:
        cells = self._cells
        with LOCK:
            if not self._open:
                raise VcpbridgeError(name, "the monitor has been released")
            if triple:
                ok = self._exports[name](*self._pointers)
                reading = Reading(cells[0].value, cells[1].value, cells[2].value)
            else:
                ok = self._exports[name](self._pointers[1], self._pointers[2])
                reading = Reading(0, cells[1].value, cells[2].value)
        if ok == 0:
            raise VcpbridgeError(name, "failed: the monitor did not answer")
        return reading

    # ---- named features ----
    def get(self, feature: str) -> Reading:
        """A named feature's Reading (the names of FEATURES and FEATURE_ALIASES,
        in any letter case, with "-" or "_")."""
        name = _feature_name(feature)
        f = FEATURES[name]
        if f.generic:
            return self.get_vcp(f.code)
        return self._read(f.reader, f.triple)

    def set(self, feature: str, value: Value) -> int:
        """Writes a named feature: an int, or "+N"/"-N" from the current value
        (kept within the reading's range; a feature that takes one of a list
        of values takes no step). Returns the value written."""
        name = _feature_name(feature)
        f = FEATURES[name]
        if f.setter is None:
            raise AttributeError(f"{name} cannot be set to a value; use apply_3d_invert()")
        if f.generic:
            return self._set_code(f.code, value, name, f.kind)
        with LOCK:
            target = self._target(value, lambda: self._read(f.reader, f.triple), name, f.kind)
            self._call(f.setter, target)
        return target

    @staticmethod
    def _target(value: Value, reading: Callable[[], Reading], name: str = "", kind: str = "range") -> int:
        if isinstance(value, str):
            text = value.strip()
            if _RELATIVE.match(text):
                if kind == "list":
                    # As vcpctl refuses it: the next number may mean nothing.
                    raise ValueError(f"a relative value ({value!r}) needs a continuous feature; {name} takes one "
                                     "of a list of values")
                now = reading()
                return max(now.minimum, min(now.maximum, now.current + int(text)))
            if _ABSOLUTE.match(text):
                return _library.dword(int(text), "value")
            raise ValueError(f"value {value!r} is neither a number nor +N/-N")
        return _library.dword(value, "value")

    def apply_3d_invert(self) -> None:
        """Writes 1 to VCP 0xE8, the only value the library writes there;
        the invert_3d attribute reads it."""
        self._call("Projector_Set_3D_Invert")

    # ---- any VCP code ----
    def get_vcp(self, code: int) -> Reading:
        """Reads any VCP code; its minimum is 0."""
        _code(code)
        cells = self._cells
        with LOCK:
            if not self._open:
                raise VcpbridgeError("Projector_Get_VCP_code", "the monitor has been released")
            ok = self._exports["Projector_Get_VCP_code"](code, self._pointers[1], self._pointers[2])
            reading = Reading(0, cells[1].value, cells[2].value)
        if ok == 0:
            raise VcpbridgeError("Projector_Get_VCP_code", f"failed for VCP 0x{code:02X}")
        return reading

    def set_vcp(self, code: int, value: Value) -> int:
        """Writes any VCP code: an int, or "+N"/"-N". Returns the value written."""
        return self._set_code(code, value, f"VCP 0x{code:02X}" if isinstance(code, int) else "", "range")

    def _set_code(self, code: int, value: Value, name: str, kind: str) -> int:
        _code(code)
        with LOCK:
            target = self._target(value, lambda: self.get_vcp(code), name, kind)
            self._call("Projector_SET_VCP_code", code, target)
        return target

    def support(self, query: str) -> Reading:
        """One of the maker's support queries (SUPPORT_QUERIES); minimum 0."""
        key = query.strip().casefold().replace("-", "_") if isinstance(query, str) else query
        key = {"3d_function": "function_3d"}.get(key, key)
        name = SUPPORT_QUERIES.get(key)
        if name is None:
            raise KeyError(f"unknown support query {query!r}{_did_you_mean(str(key), SUPPORT_QUERIES)}; one of "
                           f"{', '.join(SUPPORT_QUERIES)}")
        return self._read(name, False)

    # ---- capabilities ----
    def capabilities(self) -> str:
        """The capabilities string, as the monitor sends it (read afresh)."""
        if _library.WINDOWS:
            from . import _windows
            with LOCK:
                self._check_open("capabilities")
                return _windows.capabilities(self.name, self.physical)
        function = _library.native("vcpb_capabilities_string")
        size = 1024
        while True:
            buffer = _library.ctypes.create_string_buffer(size)
            with LOCK:
                self._check_open("vcpb_capabilities_string")
                length = function(buffer, size)
            if length < 0:
                raise VcpbridgeError("vcpb_capabilities_string", "the capabilities string could not be read")
            if length < size:
                return buffer.raw[:length].decode("latin-1")
            size = length + 1

    def supports_display_mode(self) -> bool:
        """The library's own check: does the capabilities string list the
        display mode (VCP 0xE0) with its values? False also when it cannot be read."""
        with LOCK:
            self._check_open("Projector_Get_VCP_Support_List")
            return bool(_library.library().call["Projector_Get_VCP_Support_List"]())

    def _check_open(self, call: str) -> None:
        if not self._open:
            raise VcpbridgeError(call, "the monitor has been released")


for _name in [*FEATURES, *(alias for alias in FEATURE_ALIASES if alias.isidentifier())]:
    setattr(Monitor, _name, _FeatureProperty(_name))
del _name


def _code(code: int) -> None:
    if isinstance(code, bool) or not isinstance(code, int):
        raise TypeError(f"VCP code must be an int, not {type(code).__name__}")
    if not 0 <= code <= 0xFF:
        raise ValueError(f"VCP code {code} is outside 0x00 to 0xFF")


def select(name: str, physical: int = 0) -> Monitor:
    """Selects the display of this device name and its physical monitor.

    Raises SelectionBusy while another Monitor holds the selection, and
    VcpbridgeError (call init_MCCS) when the display or physical monitor
    cannot be had: an index past the display's physical monitors among them
    (the library itself would take the first instead, as vcpctl -p does not).
    """
    global _held
    if isinstance(physical, bool) or not isinstance(physical, int) or physical < 0:
        raise ValueError(f"physical must be an index of 0 or more, not {physical!r}")
    text = _library.encode(name, 31)  # the platform's device names hold at most 31 units
    with LOCK:
        holder = _holder()
        if holder is not None:
            raise SelectionBusy("init_MCCS", f"{holder.name!r} is still selected; close it first")
        if physical > 0:
            _check_physical(name, physical)
        lib = _library.library()
        # init_MCCS with choice_flag 1 picks the physical monitor by index.
        if not lib.call["init_MCCS"](0, text, 1, min(physical, 0x7FFFFFFF)):
            lib.call["FreePhysicalMonitor"]()  # nothing half-selected stays behind
            raise VcpbridgeError("init_MCCS", f"cannot select {name!r}")
        monitor = Monitor(name, physical)
        _held = weakref.ref(monitor)
        return monitor


def _check_physical(name: str, physical: int) -> None:
    """Refuses an index the display does not have. The library matches the
    name exactly, and the last display of the name counts."""
    count = None
    for display in displays():
        if display.name == name and display.physical is not None:
            count = len(display.physical)
    if count is not None and physical >= count:
        have = "no physical monitor" if count == 0 else (
            "one physical monitor, 0" if count == 1 else f"{count} physical monitors, 0 to {count - 1}")
        raise VcpbridgeError("init_MCCS", f"{name!r} has {have}; there is no physical {physical}")


def select_by(maker: Optional[str] = None, model: Optional[str] = None, serial: Optional[str] = None) -> Monitor:
    """Selects the one physical monitor whose identity matches every part
    given (case-insensitive; maker is the PNP ID, model the EDID's product
    name, serial its serial text or number), so a script names a monitor by
    who it is, whichever connector it is on today. LookupError when none or
    several match, naming them.
    """
    wanted = {k: v.casefold() for k, v in (("maker", maker), ("model", model), ("serial", serial)) if v is not None}
    if not wanted:
        raise ValueError("select_by needs a maker, model or serial")
    found = []
    for display in displays():
        for pm in display.physical or []:
            have = {"maker": pm.maker, "model": pm.model, "serial": pm.serial}
            if all((have[k] or "").casefold() == v for k, v in wanted.items()):
                found.append((display.name, pm.index))
    if len(found) != 1:
        what = ", ".join(f"{k}={v!r}" for k, v in (("maker", maker), ("model", model), ("serial", serial)) if v)
        raise LookupError(f"{len(found)} monitors are {what}" + (f": {found}" if found else ""))
    return select(*found[0])


def each_monitor() -> Iterator[Monitor]:
    """Every physical monitor of every display, each selected in its turn
    and released before the next (the library holds one selection)::

        for monitor in vcpbridge.each_monitor():
            monitor.brightness = "+10"

    A monitor that cannot be selected is passed over; its VcpbridgeError is
    not raised.
    """
    for display in displays():
        for physical in display.physical or []:
            try:
                monitor = select(display.name, physical.index)
            except VcpbridgeError as error:
                if isinstance(error, SelectionBusy):
                    raise
                continue
            with monitor:
                yield monitor


# ---- The environment ------------------------------------------------------------

def maker_attached() -> bool:
    """Whether an active display of the maker (PNP ID OVX) is attached."""
    with LOCK:
        return bool(_library.library().call["ovri_query_projector_model_name"]())


def clone_topology() -> bool:
    """Whether the displays are in clone topology."""
    with LOCK:
        return bool(_library.library().call["GetCurrentDisplayConfig"]())


from ._watcher import Watcher  # noqa: E402  (it needs the names above)
from ._service import (  # noqa: E402
    CachedReading, Event, Service, ServiceError, ServiceMonitor, ServiceUnavailable)
