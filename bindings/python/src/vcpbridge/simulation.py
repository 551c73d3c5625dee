"""The simulated platform of the native library (include/vcpbsim.h), call
for call under the same names without the ``vcpbsim_`` prefix.

Any call here puts the simulated platform in force: from then on the
package's calls reach this world, never the machine's displays::

    from vcpbridge import simulation as sim

    sim.reset()
    d = sim.add_display(r"\\\\.\\DISPLAY1", 1)
    sim.set_vcp(d, 0, 0xE0, 1, 4)
    with vcpbridge.select(r"\\\\.\\DISPLAY1") as m:
        m.display_mode = 2
    assert "SetVCPFeature(PM1, 0xE0, 2)" in sim.log()

Display, physical monitor and application numbers count from 0; -1 is the
host's own application. Not available with the Windows DLL, which has no
simulated platform.

load_world() builds vcpctl's built-in world (two displays, four
applications: what ``vcpctl world`` prints) in one call, or the world of a
file in vcpctl's --world format.
"""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Union

from . import _library
from ._library import LOCK, VcpbridgeError

__all__ = [
    "reset", "load_world", "add_display", "set_vcp", "set_minimum", "set_description", "set_capabilities", "set_edid", "add_adapter_display", "set_topology",
    "fail", "operation_count", "operation_name", "operations", "add_application", "set_application_openable",
    "switch_to", "post_switch", "raise_event", "installed_hook_count", "log_size", "log_line", "log",
    "clear_log", "problem_count", "problem", "problems",
    "ACTIVE", "ATTACHED", "MIRRORING", "INTERNAL", "CLONE", "EXTEND", "EXTERNAL",
]

# add_adapter_display's state flags.
ACTIVE, ATTACHED, MIRRORING = 0x1, 0x2, 0x8
# set_topology's topologies.
INTERNAL, CLONE, EXTEND, EXTERNAL = 0x1, 0x2, 0x4, 0x8


def _f(name: str) -> Callable:
    function = _library.library().simulation.get(name)
    if function is None:
        raise VcpbridgeError(name, "the library has no simulated platform (the Windows DLL)")
    return function


def _utf8(text: str) -> bytes:
    if "\0" in text:
        raise ValueError("text must not contain NUL")
    return text.encode("utf-8", "surrogatepass")


def _text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "replace") if raw is not None else ""


def _item(name: str, index: int) -> Optional[str]:
    with LOCK:
        raw = _f(name)(index)
    return None if raw is None else _text(raw)


def reset() -> None:
    """A fresh, empty world, after releasing what the library holds from the one before."""
    with LOCK:
        _f("vcpbsim_reset")()


def add_display(device_name: str, physical_count: int = 1) -> int:
    """Adds a display monitor with physical_count physical monitors; returns its number."""
    with LOCK:
        return _f("vcpbsim_add_display")(_utf8(device_name), physical_count)


def set_vcp(display: int, physical: int, code: int, current: int, maximum: int) -> None:
    """Makes the physical monitor answer VCP code with this value and maximum."""
    with LOCK:
        _f("vcpbsim_set_vcp")(display, physical, code, current, maximum)


def set_minimum(display: int, physical: int, code: int, minimum: int) -> None:
    """The minimum the brightness, contrast and gain readers report beside
    the code's value (0 until set); set_vcp() the code first."""
    with LOCK:
        _f("vcpbsim_set_minimum")(display, physical, code, minimum)


def set_description(display: int, physical: int, description: str) -> None:
    """The physical monitor's description ("Generic PnP Monitor" until set)."""
    with LOCK:
        _f("vcpbsim_set_description")(display, physical, _utf8(description))


def set_capabilities(display: int, physical: int, capabilities: Union[str, bytes]) -> None:
    """The physical monitor's capabilities string (text as UTF-8, or bytes as they are)."""
    raw = capabilities if isinstance(capabilities, bytes) else _utf8(capabilities)
    if b"\0" in raw:
        raise ValueError("capabilities must not contain NUL")
    with LOCK:
        _f("vcpbsim_set_capabilities")(display, physical, raw)


def set_edid(display: int, physical: int, edid: bytes) -> None:
    """Gives the physical monitor an EDID (b"" for none): who displays() says it is."""
    raw = bytes(edid)
    with LOCK:
        _f("vcpbsim_set_edid")(display, physical, raw, len(raw))


def add_adapter_display(adapter_name: str, state_flags: int, device_id: Optional[str]) -> int:
    """Adds a display device (hardware-ID form device_id) to the adapter of
    that name, or the adapter alone for None; returns the adapter's number."""
    with LOCK:
        number = _f("vcpbsim_add_adapter_display")(_utf8(adapter_name), state_flags,
                                                    None if device_id is None else _utf8(device_id))
    if number < 0:
        raise ValueError("the adapter needs a name")
    return number


def set_topology(topology: int) -> None:
    """The topology the display configuration reports (INTERNAL, CLONE, EXTEND, EXTERNAL)."""
    with LOCK:
        _f("vcpbsim_set_topology")(topology)


def fail(operation: str, fails: Union[bool, int] = True) -> None:
    """Makes every call of the platform operation fail (fails true) or work
    again. ValueError for a name that is not one of operations()."""
    with LOCK:
        if _f("vcpbsim_fail")(_utf8(operation), 1 if fails else 0) != 0:
            raise ValueError(f"{operation!r} is not a platform operation; see operations()")


def operation_count() -> int:
    with LOCK:
        return _f("vcpbsim_operation_count")()


def operation_name(index: int) -> Optional[str]:
    return _item("vcpbsim_operation_name", index)


def _every(count: str, item: str) -> List[str]:
    # One lock for the count and the items: nothing changes the list between.
    with LOCK:
        get = _f(item)
        return [_text(get(i)) for i in range(_f(count)())]


def operations() -> List[str]:
    """The names fail() takes, by their platform names ("SetVCPFeature")."""
    return _every("vcpbsim_operation_count", "vcpbsim_operation_name")


def add_application(image_path: str) -> int:
    """Adds a process with this executable image path and one window; returns its number."""
    with LOCK:
        return _f("vcpbsim_add_application")(_utf8(image_path))


def set_application_openable(application: int, openable: bool) -> None:
    """openable False makes opening the application's process fail."""
    with LOCK:
        _f("vcpbsim_set_application_openable")(application, 1 if openable else 0)


def switch_to(application: int) -> None:
    """Brings the application to the foreground, delivering the event at once."""
    with LOCK:
        _f("vcpbsim_switch_to")(application)


def post_switch(application: int) -> None:
    """The same switch as the Linux desktop delivers it: pending until
    Watcher.dispatch(), with Watcher.fileno() readable meanwhile."""
    with LOCK:
        _f("vcpbsim_post_switch")(application)


def raise_event(event: int) -> None:
    """Raises any WinEvent id for the current foreground window."""
    with LOCK:
        _f("vcpbsim_raise_event")(event)


def installed_hook_count() -> int:
    with LOCK:
        return _f("vcpbsim_installed_hook_count")()


def log_size() -> int:
    with LOCK:
        return _f("vcpbsim_log_size")()


def log_line(index: int) -> Optional[str]:
    return _item("vcpbsim_log_line", index)


def log() -> List[str]:
    """Every platform call since the last clear_log(), one line each."""
    return _every("vcpbsim_log_size", "vcpbsim_log_line")


def clear_log() -> None:
    with LOCK:
        _f("vcpbsim_clear_log")()


def problem_count() -> int:
    with LOCK:
        return _f("vcpbsim_problem_count")()


def problem(index: int) -> Optional[str]:
    """Valid after problem_count(), which takes the list."""
    return _item("vcpbsim_problem", index)


def problems() -> List[str]:
    """Handles and memory the library misused or leaked so far, one line each."""
    return _every("vcpbsim_problem_count", "vcpbsim_problem")


# ---- vcpctl's worlds ------------------------------------------------------------

# vcpctl's built-in world, the one file both read: in the source tree a link
# to tools/vcpctl/files/default_world.json, in the wheel a copy of it.
BUILT_IN_WORLD = Path(__file__).resolve().parent / "default_world.json"

_NAMED_CELLS = {"brightness": 0x10, "contrast": 0x12, "red_gain": 0x16, "green_gain": 0x18, "blue_gain": 0x1A}
_TOPOLOGIES = {"internal": INTERNAL, "clone": CLONE, "extend": EXTEND, "external": EXTERNAL}


class WorldError(ValueError):
    """A world file the simulated platform cannot be given; the message
    names the file and the JSON path."""


def load_world(path: Union[str, Path, None] = None) -> Dict[str, int]:
    """A fresh world built from a file of vcpctl's --world format, or
    without a path vcpctl's built-in world. Returns the applications'
    numbers by executable file name ({"Racer.EXE": 0, ...}), for switch_to()
    and post_switch(). The file's "script" is vcpctl demo's and watch's
    tour; it is checked for its type only and not played."""
    file = Path(path) if path is not None else BUILT_IN_WORLD
    try:
        text = file.read_text(encoding="utf-8")
    except FileNotFoundError:
        if path is None:
            raise WorldError(f"{file}: the built-in world is missing from the package; build the wheel with "
                             "build_wheel.py, which puts it there") from None
        raise
    try:
        world = json.loads(text, object_pairs_hook=_no_key_twice)
    except json.JSONDecodeError as error:
        raise WorldError(f"{file}: not JSON: {error}") from None
    except _KeyTwice as error:
        raise WorldError(f"{file}: the key {error.args[0]!r} is given twice in one object") from None
    return _World(str(file)).build(world)


class _KeyTwice(Exception):
    pass


def _no_key_twice(pairs: List[Any]) -> Dict[str, Any]:
    out: Dict[str, Any] = {}
    for key, value in pairs:
        if key in out:
            raise _KeyTwice(key)
        out[key] = value
    return out


class _World:
    """vcpctl's world loader, for what the simulated platform's C interface
    can build: every key it knows is taken or refused by name, none passed
    over."""

    def __init__(self, file: str) -> None:
        self.file = file

    def fail(self, where: str, message: str) -> "WorldError":
        return WorldError(f"{self.file}: {where}: {message}" if where else f"{self.file}: {message}")

    def only(self, node: Any, where: str, keys: List[str], kind: type = dict) -> None:
        if not isinstance(node, kind):
            raise self.fail(where, f"expected {'an object' if kind is dict else 'an array'}")
        if kind is dict:
            for key in node:
                if key not in keys:
                    raise self.fail(where, f"unknown key {key!r} (known: {', '.join(keys)})")

    def number(self, node: Any, where: str, largest: int = 0xFFFFFFFF) -> int:
        if isinstance(node, bool) or not isinstance(node, int) or not 0 <= node <= largest:
            raise self.fail(where, f"expected a whole number from 0 to {largest}")
        return node

    def text(self, node: Any, where: str, units: Optional[int] = None) -> str:
        if not isinstance(node, str):
            raise self.fail(where, "expected a string")
        if "\0" in node:
            raise self.fail(where, "holds a NUL character, which would end the name on the platform")
        length = len(node.encode("utf-16-le", "surrogatepass")) // 2
        if units is not None and length > units:
            raise self.fail(where, f"is {length} UTF-16 units long; the platform keeps at most {units}")
        return node

    def build(self, world: Any) -> Dict[str, int]:
        self.only(world, "", ["displays", "topology", "applications", "script", "faults"])
        reset()
        for i, display in enumerate(self.list(world.get("displays", []), "displays")):
            self.display(display, f"displays[{i}]")
        if "topology" in world:
            name = world["topology"]
            if name not in _TOPOLOGIES:
                raise self.fail("topology", f"unknown topology {name!r} ({', '.join(_TOPOLOGIES)})")
            set_topology(_TOPOLOGIES[name])
        applications: Dict[str, int] = {}
        for i, application in enumerate(self.list(world.get("applications", []), "applications")):
            where = f"applications[{i}]"
            self.only(application, where, ["image_path", "openable"])
            path = self.text(application.get("image_path"), where + ".image_path")
            name = path.replace("/", "\\").replace(":", "\\").rsplit("\\", 1)[-1]
            if not name:
                raise self.fail(where + ".image_path", "names no executable file (nothing after the last \\, / or :)")
            if name.casefold() in (known.casefold() for known in applications):
                raise self.fail(where + ".image_path", f"a second application of the file name {name!r}")
            number = add_application(path)
            if "openable" in application:
                if not isinstance(application["openable"], bool):
                    raise self.fail(where + ".openable", "expected true or false")
                set_application_openable(number, application["openable"])
            applications[name] = number
        for i, fault in enumerate(self.list(world.get("faults", []), "faults")):
            where = f"faults[{i}]"
            self.only(fault, where, ["operation", "fault", "times"])
            if fault.get("fault", "fails") != "fails" or fault.get("times", -1) != -1:
                raise self.fail(where, "the simulated platform's C interface makes every call fail, no other fault "
                                       "and no number of calls (vcpctl --world takes them)")
            operation = self.text(fault.get("operation"), where + ".operation")
            if operation not in operations():
                raise self.fail(where + ".operation", f"no fault can be injected into {operation!r}")
            fail(operation)
        if "script" in world and not isinstance(world["script"], (list, dict)):
            raise self.fail("script", "expected an array of foreground changes")
        return applications

    def list(self, node: Any, where: str) -> List[Any]:
        self.only(node, where, [], list)
        return node

    def display(self, display: Any, where: str) -> None:
        self.only(display, where, ["device", "physical_monitors", "device_id", "device_state_flags"])
        name = self.text(display.get("device"), where + ".device", 31)
        if not name:
            raise self.fail(where + ".device", "a display needs a device name")
        monitors = self.list(display.get("physical_monitors", [{}]), where + ".physical_monitors")
        if len(monitors) > 16:
            raise self.fail(where + ".physical_monitors",
                            f"holds {len(monitors)} physical monitors; a display has at most 16")
        number = add_display(name, len(monitors))
        for k, monitor in enumerate(monitors):
            self.physical(number, k, monitor, f"{where}.physical_monitors[{k}]")
        if "device_id" in display:
            flags = self.number(display.get("device_state_flags", ACTIVE | ATTACHED), where + ".device_state_flags")
            add_adapter_display(name, flags, self.text(display["device_id"], where + ".device_id", 127))
        elif "device_state_flags" in display:
            raise self.fail(where, "device_state_flags needs a device_id")

    def physical(self, display: int, k: int, monitor: Any, where: str) -> None:
        keys = ["description", *_NAMED_CELLS, "vcp", "capabilities", "edid"]
        self.only(monitor, where, keys)
        if "description" in monitor:
            set_description(display, k, self.text(monitor["description"], where + ".description", 127))
        given: Dict[int, str] = {}
        for key, code in _NAMED_CELLS.items():
            if key not in monitor:
                continue
            reading = monitor[key]
            self.only(reading, f"{where}.{key}", ["minimum", "current", "maximum"])
            default = (0, 128, 255) if key.endswith("gain") else (0, 50, 100)
            minimum, current, maximum = (self.number(reading.get(part, value), f"{where}.{key}.{part}")
                                         for part, value in zip(("minimum", "current", "maximum"), default))
            set_vcp(display, k, code, current, maximum)
            set_minimum(display, k, code, minimum)
            given[code] = key
        vcp = monitor.get("vcp", {})
        self.only(vcp, where + ".vcp", list(vcp) if isinstance(vcp, dict) else [])
        for key, value in vcp.items():
            at = f"{where}.vcp.{key}"
            try:
                code = int(key, 0)
            except ValueError:
                raise self.fail(at, "expected a VCP code, 0x-prefixed hex or decimal") from None
            if not 0 <= code <= 0xFF:
                raise self.fail(at, "a VCP code is 0x00 to 0xFF")
            if code in given:
                raise self.fail(at, f"VCP 0x{code:02X} is given twice (also as {given[code]!r})")
            given[code] = key
            self.only(value, at, ["current", "maximum"])
            set_vcp(display, k, code, self.number(value.get("current", 0), at + ".current"),
                    self.number(value.get("maximum", 0), at + ".maximum"))
        if "capabilities" in monitor:
            # Bytes, as vcpctl reads them: each character U+0000 to U+00FF
            # the byte of that number.
            text = monitor["capabilities"]
            if not isinstance(text, str):
                raise self.fail(where + ".capabilities", "expected a string")
            try:
                set_capabilities(display, k, text.encode("latin-1"))
            except UnicodeEncodeError:
                raise self.fail(where + ".capabilities", "holds a character above U+00FF, which is no byte") from None
            except ValueError:
                raise self.fail(where + ".capabilities", "holds a NUL byte, which the C interface cannot pass") from None
        if "edid" in monitor:
            digits = self.text(monitor["edid"], where + ".edid")
            try:
                set_edid(display, k, bytes.fromhex(digits))
            except ValueError:
                raise self.fail(where + ".edid", "expected the EDID's bytes as hex digits") from None
