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
"""

from __future__ import annotations

from typing import Callable, List, Optional, Union

from . import _library
from ._library import LOCK, VcpbridgeError

__all__ = [
    "reset", "add_display", "set_vcp", "set_capabilities", "set_edid", "add_adapter_display", "set_topology",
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
