"""The profile table and the foreground watcher."""

from __future__ import annotations

from typing import Callable, Dict, Mapping, Optional

from . import _library
from ._library import LOCK, VcpbridgeError

# The library's bound on an application name, in UTF-16 units.
_NAME_LIMIT = 259
# A profile's mode 99 means "the default display mode as it is now".
DEFAULT_MODE = 99
# The entries the library's table counts; it drops a further name silently.
_TABLE_CAPACITY = 255
# The library's one folding of names: A to Z onto a to z, nothing else.
_ASCII_FOLD = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")

_active: Optional["Watcher"] = None  # under LOCK


class Watcher:
    """Switches the selected monitor's display mode (VCP 0xE0) by itself
    when the foreground application changes.

    ``profiles`` maps executable file names ("Racer.EXE"; A to Z compared
    without case) to display modes; every other application gets
    ``default_mode`` (while the table holds any profile). ``on_switch``,
    when given, is called with the application's file name each time one
    with a profile comes to the foreground, and by announce().

    The library creates no thread: on Linux its notifications run inside
    dispatch(), on the thread that calls it, when fileno() is readable::

        with vcpbridge.select(name) as monitor, vcpbridge.Watcher({"game.exe": 3}, 1) as watcher:
            selector.register(watcher, selectors.EVENT_READ)   # or loop.add_reader(watcher, watcher.dispatch)
            ...
            watcher.dispatch()

    On Windows they arrive through the thread's message queue instead:
    dispatch() empties it (a GUI toolkit's own loop does the same).
    One Watcher is installed at a time; close() (or leaving the with block)
    removes it.
    """

    def __init__(self, profiles: Mapping[str, int], default_mode: int,
                 on_switch: Optional[Callable[[Optional[str]], None]] = None) -> None:
        global _active
        self._installed = False
        default_mode = _library.dword(default_mode, "default_mode")
        entries = [(_library.encode(app, _NAME_LIMIT), _library.dword(mode, f"mode of {app!r}"))
                   for app, mode in profiles.items()]
        # The table's names as the library holds them (folded -> as first
        # given), so that a name it would drop is refused here.
        self._names: Dict[str, str] = {}
        for app in profiles:
            self._names.setdefault(app.translate(_ASCII_FOLD), app)
        if len(self._names) > _TABLE_CAPACITY:
            raise ValueError(f"{len(self._names)} profiles; the library's table takes at most {_TABLE_CAPACITY}")
        self._on_switch = on_switch
        self._error: Optional[BaseException] = None
        # Kept for as long as it is installed: the library calls it later.
        self._callback = _library.AppNameCallback(self._notified)
        with LOCK:
            if _active is not None:
                raise VcpbridgeError("ovri_init_windows_evenet_hook", "a Watcher is already installed; close it first")
            call = _library.library().call
            call["init_AppSync"]()
            for name, mode in entries:
                call["ovri_set_app_string"](name, mode, 0)
            call["PJT_SetCallback"](self._callback)
            if not call["ovri_init_windows_evenet_hook"](default_mode):
                call["PJT_SetCallback"](_library.AppNameCallback())
                raise VcpbridgeError("ovri_init_windows_evenet_hook",
                                     "the foreground watcher could not be installed here")
            self._installed = True
            _active = self

    # ---- the profile table ----
    def set_profile(self, application: str, mode: int, keep: bool = False) -> bool:
        """Adds or updates an application's mode (keep: leave a stored mode
        as it is). True when the application was in the table already;
        ValueError for a new one while the table holds 255."""
        name = _library.encode(application, _NAME_LIMIT)
        mode = _library.dword(mode, "mode")
        folded = application.translate(_ASCII_FOLD)
        with LOCK:
            if folded not in self._names and len(self._names) >= _TABLE_CAPACITY:
                raise ValueError(f"the library's table holds {_TABLE_CAPACITY} profiles already; "
                                 f"remove one before adding {application!r}")
            present = bool(_library.library().call["ovri_set_app_string"](name, mode, 1 if keep else 0))
            self._names.setdefault(folded, application)
            return present

    def remove_profile(self, application: str) -> bool:
        """Removes the application (its name exactly, case included); False
        when it was not in the table."""
        name = _library.encode(application, _NAME_LIMIT)
        with LOCK:
            removed = bool(_library.library().call["ovri_delete_AppfromList"](name))
            if removed:
                self._names.pop(application.translate(_ASCII_FOLD), None)
            return removed

    # ---- the event loop ----
    def fileno(self) -> int:
        """The library's event descriptor, for select/poll/epoll and asyncio
        (Linux; the same for the life of the process). Never read it."""
        if _library.WINDOWS:
            raise OSError("on Windows the watcher's notifications come through the thread's message loop")
        with LOCK:
            fd = _library.native("vcpb_events_fd")()
        if fd < 0:
            raise VcpbridgeError("vcpb_events_fd", "no descriptor could be made")
        return fd

    def dispatch(self) -> int:
        """Delivers what is pending, on this thread, without waiting; returns
        how many foreground changes were delivered (on Windows: how many of
        the thread's messages). An exception raised by on_switch comes out
        here."""
        with LOCK:
            if _library.WINDOWS:
                from . import _windows
                delivered = _windows.pump_messages()
            else:
                delivered = _library.native("vcpb_events_dispatch")()
        error, self._error = self._error, None
        if error is not None:
            raise error
        if delivered < 0:
            raise VcpbridgeError("vcpb_events_dispatch", "the watcher lost its desktop; close it")
        return delivered

    def announce(self) -> int:
        """Calls on_switch with the last identified foreground application
        (PJT_SetAppNameCallback) and returns what the callback returned: 0."""
        with LOCK:
            result = _library.library().call["PJT_SetAppNameCallback"]()
        error, self._error = self._error, None
        if error is not None:
            raise error
        return result

    def _notified(self, name: Optional[int]) -> int:
        # Runs inside the library, which cannot take a Python exception:
        # it is kept and raised from the call that made the library call us.
        try:
            if self._on_switch is not None:
                self._on_switch(_library.decode(name, _NAME_LIMIT + 1))
        except BaseException as error:  # noqa: B902
            self._error = error
        return 0

    # ---- life ----
    def close(self) -> None:
        """Removes the watcher and its callback; a second close does nothing."""
        global _active
        with LOCK:
            if not self._installed:
                return
            self._installed = False
            if _active is self:
                _active = None
            call = _library.library().call
            call["ovri_unhook_windows_event"]()
            call["PJT_SetCallback"](_library.AppNameCallback())

    def __enter__(self) -> "Watcher":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
