"""The session service (``vcpctl serve``) from Python, over D-Bus.

Where the service runs, a script shares the monitors with every other client
of the session instead of opening their buses itself: its writes coalesce
with theirs (the latest value wins), a slow monitor holds up no other, and
it hears what others change. It speaks D-Bus through jeepney (Debian's
python3-jeepney), pure Python and blocking, on the session bus only; the
shared library is not needed for it. ::

    import vcpbridge

    with vcpbridge.Service() as service:
        for monitor in service.monitors():
            print(monitor.model, monitor.brightness)   # Reading(minimum=0, current=40, maximum=100)
        m = service.find("card0-DP-1")                  # any -d selector of vcpctl
        m.brightness = 60                               # returns once it has landed
        m.step("brightness", +5)                        # queued, as a key press
        for event in service.events(timeout=10):
            print(event)
"""

from __future__ import annotations

import os
import stat
from typing import Dict, Iterator, List, NamedTuple, Optional, Union

from ._library import VcpbridgeError

NAME = "org.vcpbridge.Displays1"
ROOT = "/org/vcpbridge/Displays1"
MANAGER = "org.vcpbridge.Displays1.Manager"
MONITOR = "org.vcpbridge.Displays1.Monitor"
ERROR = "org.vcpbridge.Displays1.Error."
_PROPERTIES = "org.freedesktop.DBus.Properties"

CACHED, FORCE, PERCENT, QUEUED = 1, 2, 4, 8

# The first answer comes at once from a service that runs; a read or a write
# may wait behind others on its monitor's bus.
_FIRST_ANSWER = 1.0
_MONITOR_CALL = 25.0

Value = Union[int, str]


class ServiceError(VcpbridgeError):
    """The service answered with an error: ``name`` is its kind
    (``NoSuchMonitor``, ``Ambiguous``, ``NotListed``, ``OutOfRange``,
    ``NotKnown``, ``Failed``, ``Busy``, ``NotSupported``, ...), ``call`` the
    method."""

    def __init__(self, call: str, name: str, message: str) -> None:
        super().__init__(call, message)
        self.name = name


class ServiceUnavailable(VcpbridgeError):
    """No session bus, or no service on it (and the bus could not start one)."""


class CachedReading(NamedTuple):
    """A value as the service last knew it, and how old that is."""

    minimum: int
    current: int
    maximum: int
    age_seconds: float


class Event(NamedTuple):
    """Something the service told: ``kind`` is ``value`` (``code`` now
    ``value``, written or read with ``context``), ``added``, ``removed``,
    ``properties`` (``changed``), ``rule`` (``rule`` wrote ``values``) or
    ``display_mode`` (a profile switched ``code`` 0xE0 to ``value`` for
    ``application``)."""

    kind: str
    monitor: str
    code: Optional[int] = None
    value: Optional[int] = None
    context: str = ""
    rule: str = ""
    values: Optional[Dict[int, int]] = None
    changed: Optional[Dict[str, object]] = None
    application: str = ""


def session_bus_address() -> Optional[str]:
    """The session bus's address, as every client of ours finds it, never
    launching one: $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus."""
    given = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    if given:
        return given
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime:
        path = os.path.join(runtime, "bus")
        try:
            if stat.S_ISSOCK(os.stat(path).st_mode):
                return "unix:path=" + path
        except OSError:
            pass
    return None


def _feature_code(feature: str) -> int:
    from . import FEATURES  # the package's one table of names
    f = FEATURES.get(feature)
    if f is None:
        raise KeyError(f"unknown feature {feature!r}")
    return f.code


def _check_code(code: int) -> None:
    if isinstance(code, bool) or not isinstance(code, int):
        raise TypeError(f"VCP code must be an int, not {type(code).__name__}")
    if not 0 <= code <= 0xFF:
        raise ValueError(f"VCP code {code} is outside 0x00 to 0xFF")


def _check_value(value: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"value must be an int, not {type(value).__name__}")
    if not 0 <= value <= 0xFFFF:
        raise ValueError(f"value {value} is outside 0 to 65535")
    return value


class Service:
    """A connection to the session service. ``start``: let the bus start it
    by activation when it does not run yet. Raises ServiceUnavailable when
    there is no session bus or no service. Use it as a context manager, or
    call close(). Not for sharing between threads."""

    def __init__(self, start: bool = False, context: str = "python") -> None:
        try:
            from jeepney.io.blocking import open_dbus_connection
        except ImportError as e:  # pragma: no cover - packaging
            raise ServiceUnavailable("Service", "jeepney is not installed (python3-jeepney)") from e
        address = session_bus_address()
        if address is None:
            raise ServiceUnavailable("Service", "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)")
        try:
            self._conn = open_dbus_connection(bus=address)
        except (OSError, ValueError) as e:
            raise ServiceUnavailable("Service", f"the session bus cannot be reached: {e}") from e
        self.context = context
        self._filters: list = []
        try:
            self._call(ROOT, "org.freedesktop.DBus.Peer", "Ping", "", (), start=start,
                       timeout=10.0 if start else _FIRST_ANSWER)
        except ServiceError as e:
            self.close()
            if e.name in ("org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner"):
                raise ServiceUnavailable("Service", f"{NAME} is not running") from e
            raise

    @staticmethod
    def running() -> bool:
        """Whether the service runs on the session bus now (it is not started)."""
        try:
            Service().close()
            return True
        except ServiceUnavailable:
            return False

    def close(self) -> None:
        conn, self._conn = getattr(self, "_conn", None), None
        if conn is not None:
            conn.close()

    def __enter__(self) -> "Service":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    # ---- calls ----
    def _call(self, path: str, interface: str, member: str, signature: str, body: tuple, *,
              start: bool = False, timeout: float = _FIRST_ANSWER) -> tuple:
        from jeepney import DBusAddress, MessageType, new_method_call
        from jeepney.low_level import MessageFlag
        if self._conn is None:
            raise VcpbridgeError(member, "the service connection is closed")
        message = new_method_call(DBusAddress(path, bus_name=NAME, interface=interface), member, signature, body)
        if not start:
            message.header.flags |= MessageFlag.no_auto_start
        try:
            reply = self._conn.send_and_get_reply(message, timeout=timeout)
        except TimeoutError as e:
            raise ServiceError(member, "Timeout", f"the session service did not answer within {timeout:g} s") from e
        if reply.header.message_type == MessageType.error:
            from jeepney import HeaderFields
            name = reply.header.fields.get(HeaderFields.error_name, "")
            text = reply.body[0] if reply.body and isinstance(reply.body[0], str) else name
            raise ServiceError(member, name[len(ERROR):] if name.startswith(ERROR) else name, text)
        return reply.body

    # ---- the manager ----
    def monitors(self) -> List["ServiceMonitor"]:
        """Every monitor the service has, with its properties, in one call."""
        (objects,) = self._call(ROOT, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", "", ())
        return [ServiceMonitor(self, path, _unvariant(interfaces[MONITOR]))
                for path, interfaces in objects.items() if MONITOR in interfaces]

    def find(self, selector: str = "") -> "ServiceMonitor":
        """The monitor a vcpctl -d selector names (device name,
        MFG:MODEL:SERIAL, maker, bus:N); "" is the first."""
        (path,) = self._call(ROOT, MANAGER, "FindMonitor", "s", (selector,))
        return self.monitor(path)

    def monitor_at(self, target: str) -> "ServiceMonitor":
        """The monitor showing the window in front ("focused") or holding the
        pointer ("pointer"); ServiceError NotSupported where the desktop does
        not tell."""
        if target not in ("focused", "pointer"):
            raise ValueError(f"target is 'focused' or 'pointer', not {target!r}")
        (path,) = self._call(ROOT, MANAGER, "MonitorAt", "s", (target,))
        return self.monitor(path)

    def monitor(self, path: str) -> "ServiceMonitor":
        (props,) = self._call(path, _PROPERTIES, "GetAll", "s", (MONITOR,))
        return ServiceMonitor(self, path, _unvariant(props))

    def rules_status(self) -> str:
        """What the rules apply now and why, as the service's JSON text."""
        (text,) = self._call(ROOT, MANAGER, "GetRulesStatus", "", ())
        return text

    # ---- what the service tells ----
    def listen(self) -> None:
        """Starts keeping what the service tells, for events(): call it
        before the calls whose signals must not be missed (events() calls it
        itself the first time)."""
        from jeepney import MatchRule, message_bus
        from jeepney.io.blocking import Proxy
        if self._filters:
            return
        # The bus passes on what the name's owner sends; here, where
        # messages carry the owner's unique name, the path alone sorts them,
        # and the sender is checked in events().
        Proxy(message_bus, self._conn).AddMatch(MatchRule(type="signal", sender=NAME, path_namespace=ROOT))
        self._filters.append(self._conn.filter(MatchRule(type="signal", path_namespace=ROOT), bufsize=4096))

    def events(self, timeout: Optional[float] = None) -> Iterator[Event]:
        """What the service tells from listen() on, as it comes: each value
        that lands or that a read finds changed, monitors added and removed,
        properties changed, rules applied. Ends after ``timeout`` seconds
        with nothing heard (None: never)."""
        self.listen()
        owner = self._owner()
        queue = self._filters[0].queue
        while True:
            try:
                m = self._conn.recv_until_filtered(queue, timeout=timeout)
            except TimeoutError:
                return
            from jeepney import HeaderFields
            fields = m.header.fields
            # Only the name's owner speaks for the service.
            if fields.get(HeaderFields.sender) != owner:
                continue
            event = _event(fields.get(HeaderFields.path, ""), fields.get(HeaderFields.member, ""), m.body)
            if event is not None:
                yield event

    def _owner(self) -> str:
        from jeepney import message_bus
        from jeepney.io.blocking import Proxy
        try:
            (owner,) = Proxy(message_bus, self._conn).GetNameOwner(NAME)
        except Exception as e:
            raise ServiceUnavailable("events", f"{NAME} is not running") from e
        return owner


def _unvariant(props: dict) -> dict:
    return {k: v[1] if isinstance(v, tuple) and len(v) == 2 else v for k, v in props.items()}


def _event(path: str, member: str, body: tuple) -> Optional[Event]:
    if member == "VcpChanged" and len(body) == 4:
        return Event("value", path, code=body[0], value=body[1], context=body[2])
    if member == "PropertiesChanged" and len(body) == 3 and body[0] == MONITOR:
        return Event("properties", path, changed=_unvariant(body[1]))
    if member in ("MonitorAdded", "MonitorRemoved") and len(body) == 1:
        return Event("added" if member == "MonitorAdded" else "removed", body[0])
    if member == "RuleApplied" and len(body) == 3:
        return Event("rule", body[0], rule=body[1], values=dict(body[2]))
    if member == "DisplayModeSwitched" and len(body) == 3:
        return Event("display_mode", body[0], code=0xE0, value=body[1], application=body[2])
    return None


class ServiceMonitor:
    """One monitor of the service: its identity as properties (read when
    the object was made; refresh() reads them again), and the calls on it.
    The named features of vcpbridge.FEATURES are attributes, as on Monitor:
    reading one is a real read (``get(name, cached=True)`` takes the last
    known value), setting one writes it (``"+N"``/``"-N"`` step)."""

    def __init__(self, service: Service, path: str, props: dict) -> None:
        self._service = service
        self.path = path
        self.properties = props

    def refresh(self) -> None:
        (props,) = self._service._call(self.path, _PROPERTIES, "GetAll", "s", (MONITOR,))
        self.properties = _unvariant(props)

    def __getattr__(self, name: str) -> object:
        from . import FEATURES
        if name in FEATURES:
            return self.get(name)
        key = "".join(part.capitalize() for part in name.split("_"))
        props = self.__dict__.get("properties", {})
        if key in props:  # device_name, connector, maker, model, serial, selector, online, ...
            return props[key]
        if name == "edid_hash" and "EdidHash" in props:
            return props["EdidHash"]
        raise AttributeError(name)

    def __setattr__(self, name: str, value: object) -> None:
        from . import FEATURES
        if name in FEATURES:
            self.set(name, value)  # type: ignore[arg-type]
        else:
            object.__setattr__(self, name, value)

    def __repr__(self) -> str:
        return f"<vcpbridge.ServiceMonitor {self.properties.get('DeviceName', self.path)!r}>"

    # ---- any VCP code ----
    def get_vcp(self, code: int, cached: bool = False) -> Union["CachedReading", "object"]:
        """A real read (the default), or the last known value with its age
        (ServiceError NotKnown when there is none)."""
        from . import Reading
        _check_code(code)
        current, maximum, age = self._service._call(
            self.path, MONITOR, "GetVcp", "yu", (code, CACHED if cached else 0),
            timeout=_FIRST_ANSWER if cached else _MONITOR_CALL)
        if cached:
            return CachedReading(0, current, maximum, age)
        return Reading(0, current, maximum)

    def set_vcp(self, code: int, value: Value, queued: bool = False, force: bool = False) -> int:
        """Writes a value: an int (returns once it, or a later one, has
        landed: the value that landed; ``queued``: as soon as the service has
        taken it), or "+N"/"-N", a step from the pending or last known value
        (queued, as a key press). ``force`` skips the range and listed-value
        check."""
        _check_code(code)
        flags = (FORCE if force else 0)
        if isinstance(value, str):
            text = value.strip()
            if text[:1] in "+-" and text[1:].isdigit():
                return self.step_vcp(code, int(text), force=force)
            if not text.isdigit():
                raise ValueError(f"value {value!r} is neither a number nor +N/-N")
            value = int(text)
        (landed,) = self._service._call(
            self.path, MONITOR, "SetVcp", "yqsu",
            (code, _check_value(value), self._service.context, flags | (QUEUED if queued else 0)),
            timeout=_FIRST_ANSWER if queued else _MONITOR_CALL)
        return landed

    def step_vcp(self, code: int, delta: int, percent: bool = False, queued: bool = True, force: bool = False) -> int:
        """A step from the pending target, else the last known value, kept
        within 0 and the maximum; ``percent``: delta in percent of the
        maximum. Two quick steps add up. The target."""
        _check_code(code)
        if isinstance(delta, bool) or not isinstance(delta, int) or not -0x7FFFFFFF <= delta <= 0x7FFFFFFF:
            raise ValueError(f"bad step {delta!r}")
        flags = (PERCENT if percent else 0) | (QUEUED if queued else 0) | (FORCE if force else 0)
        (target,) = self._service._call(self.path, MONITOR, "StepVcp", "yisu",
                                        (code, delta, self._service.context, flags), timeout=_MONITOR_CALL)
        return target

    def watch_vcp(self, code: int, seconds: int) -> None:
        """Asks for a slow poll of the code (at least 10 s) while this
        connection stays; 0 stops it."""
        _check_code(code)
        self._service._call(self.path, MONITOR, "WatchVcp", "yu", (code, seconds))

    # ---- named features ----
    def get(self, feature: str, cached: bool = False):
        return self.get_vcp(_feature_code(feature), cached)

    def set(self, feature: str, value: Value, queued: bool = False, force: bool = False) -> int:
        return self.set_vcp(_feature_code(feature), value, queued, force)

    def step(self, feature: str, delta: int, percent: bool = False, queued: bool = True) -> int:
        return self.step_vcp(_feature_code(feature), delta, percent, queued)

    # ---- capabilities ----
    def capabilities(self) -> str:
        """The capabilities string, as the service read it (once per monitor)."""
        (text,) = self._service._call(self.path, MONITOR, "GetCapabilities", "", (), timeout=_MONITOR_CALL)
        return text

    def parsed_capabilities(self):
        """(model, MCCS version, [(code, name, [values])])."""
        return self._service._call(self.path, MONITOR, "GetParsedCapabilities", "", (), timeout=_MONITOR_CALL)
