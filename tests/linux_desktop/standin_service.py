#!/usr/bin/python3
"""A stand-in for the session service's D-Bus interface, for the tests of its
clients that need a service whose answers they choose: a monitor that fails,
a service that hangs, MonitorAt on a desktop that tells nothing, what each
call carried.

    standin_service.py CONFIG.json LOG

CONFIG: {"monitors": [{"id": "m0123...", "DeviceName": "card0-DP-1",
"Model": ..., "values": {"16": [40, 100]}, "capabilities": "...",
"fail": "Failed" (every Get/Set/Step answers this error),
"at": ["focused", "pointer"] (MonitorAt names it)}], "hang": false,
"osd": ["notifications", "kde", "gnome", "swayosd"] (desktop peers that log
what they are asked to show; swayosd's server only owns its name), "no_service": false (the peers alone)}.
Every call is appended to LOG as one JSON line {"member", "path", "args"}.
Writes land at once: a SetVcp or StepVcp changes the value, sends VcpChanged
and PropertiesChanged. The test interface org.vcpbridge.Test on the
manager's path: Unplug(o), Plug(o), Change(o, y, q, s) as a replug or a
change made elsewhere would show.
"""

import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.vcpbridge.Displays1"
ROOT = "/org/vcpbridge/Displays1"
MANAGER = "org.vcpbridge.Displays1.Manager"
MONITOR = "org.vcpbridge.Displays1.Monitor"
PROPS = "org.freedesktop.DBus.Properties"
OM = "org.freedesktop.DBus.ObjectManager"
ERROR = "org.vcpbridge.Displays1.Error."
NAMED = {0x10: "Brightness", 0x12: "Contrast", 0x62: "Volume", 0x60: "InputSource", 0xE0: "DisplayMode",
         0xD6: "PowerMode"}

config = json.load(open(sys.argv[1]))
log = open(sys.argv[2], "a", buffering=1)


def record(member, path, *args):
    log.write(json.dumps({"member": member, "path": path, "args": [_plain(a) for a in args]}) + "\n")


def _plain(v):
    if isinstance(v, (dbus.Boolean,)):
        return bool(v)
    if isinstance(v, (int, dbus.Byte)):
        return int(v)
    if isinstance(v, float):
        return float(v)
    return str(v)


def fail(kind, message):
    raise dbus.exceptions.DBusException(message, name=ERROR + kind)


class Monitor(dbus.service.Object):
    def __init__(self, bus, described):
        self.described = described
        self.path = ROOT + "/monitors/" + described["id"]
        self.values = {int(k): list(v) for k, v in described.get("values", {}).items()}
        dbus.service.Object.__init__(self, bus, self.path)

    def props(self):
        p = {
            "DeviceName": dbus.String(self.described.get("DeviceName", "")),
            "Connector": dbus.String(self.described.get("Connector", "")),
            "Maker": dbus.String(self.described.get("Maker", "")),
            "Model": dbus.String(self.described.get("Model", "")),
            "Serial": dbus.String(self.described.get("Serial", "")),
            "ProductCode": dbus.UInt16(self.described.get("ProductCode", 0)),
            "EdidHash": dbus.String(self.described.get("id", "")[1:]),
            "Edid": dbus.Array([], signature="y"),
            "Selector": dbus.String(self.described.get("Selector", self.described.get("DeviceName", ""))),
            "Online": dbus.Boolean(self.described.get("Online", True)),
            "Features": dbus.Array([dbus.Byte(c) for c in self.values], signature="y"),
            "Maximums": dbus.Dictionary({dbus.Byte(c): dbus.UInt16(v[1]) for c, v in self.values.items()},
                                        signature="yq"),
        }
        for code, name in NAMED.items():
            p[name] = dbus.UInt16(self.values.get(code, [0, 0])[0])
        return p

    def check(self, code):
        if self.described.get("fail"):
            fail(self.described["fail"], "the monitor did not answer (stand-in)")
        if code not in self.values:
            fail("NotListed", "VCP 0x%02X is not listed by %s" % (code, self.described.get("DeviceName")))

    def land(self, code, value, context):
        self.values[code][0] = value
        self.VcpChanged(dbus.Byte(code), dbus.UInt16(value), context, "")
        if code in NAMED:
            self.PropertiesChanged(MONITOR, {NAMED[code]: dbus.UInt16(value)}, [])

    @dbus.service.method(MONITOR, in_signature="yu", out_signature="qqd")
    def GetVcp(self, code, flags):
        record("GetVcp", self.path, code, flags)
        self.check(code)
        return self.values[code][0], self.values[code][1], 0.0

    @dbus.service.method(MONITOR, in_signature="yqsu", out_signature="q")
    def SetVcp(self, code, value, context, flags):
        record("SetVcp", self.path, code, value, context, flags)
        self.check(code)
        if value > self.values[code][1] and not flags & 2:
            fail("OutOfRange", "%d is above the maximum %d" % (value, self.values[code][1]))
        self.land(code, int(value), context)
        return value

    @dbus.service.method(MONITOR, in_signature="yisu", out_signature="q")
    def StepVcp(self, code, delta, context, flags):
        record("StepVcp", self.path, code, delta, context, flags)
        self.check(code)
        current, maximum = self.values[code]
        if flags & 4:
            delta = round(delta * maximum / 100)
        target = max(0, min(maximum, current + delta))
        self.land(code, target, context)
        return target

    @dbus.service.method(MONITOR, in_signature="", out_signature="s")
    def GetCapabilities(self):
        record("GetCapabilities", self.path)
        if self.described.get("fail"):
            fail(self.described["fail"], "the monitor did not answer (stand-in)")
        return self.described.get("capabilities", "")

    @dbus.service.signal(MONITOR, signature="yqss")
    def VcpChanged(self, code, value, context, sender):
        pass

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        record("Get", self.path, name)
        return self.props()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        record("GetAll", self.path)
        return self.props()


class Manager(dbus.service.Object):
    def __init__(self, bus):
        dbus.service.Object.__init__(self, bus, ROOT)
        self.bus = bus
        self.monitors = {}
        for described in config["monitors"]:
            m = Monitor(bus, described)
            self.monitors[m.path] = m

    def paths(self):
        return dbus.Array([dbus.ObjectPath(p) for p in self.monitors], signature="o")

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o", async_callbacks=("reply", "error"))
    def FindMonitor(self, selector, reply, error):
        record("FindMonitor", ROOT, selector)
        if config.get("hang"):
            return  # never answered, the loop still running
        try:
            reply(self.find(selector))
        except dbus.exceptions.DBusException as e:
            error(e)

    def find(self, selector):
        found = [p for p, m in self.monitors.items()
                 if selector in ("", m.described.get("DeviceName"), m.described.get("Selector"))]
        if selector == "" and found:
            found = found[:1]
        if not found:
            fail("NoSuchMonitor", "no monitor is %r (stand-in)" % selector)
        if len(found) > 1:
            fail("Ambiguous", "%r names several (stand-in)" % selector)
        return dbus.ObjectPath(found[0])

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o")
    def MonitorAt(self, target):
        record("MonitorAt", ROOT, target)
        for p, m in self.monitors.items():
            if target in m.described.get("at", []):
                return dbus.ObjectPath(p)
        fail("NotSupported", "the desktop does not tell the %s monitor (stand-in)" % target)

    @dbus.service.method(MANAGER, in_signature="", out_signature="s")
    def GetRulesStatus(self):
        return "{}"

    @dbus.service.method(OM, in_signature="", out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        record("GetManagedObjects", ROOT)
        return {dbus.ObjectPath(p): {MONITOR: m.props()} for p, m in self.monitors.items()}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        record("Get", ROOT, name)
        return {"Version": dbus.String("1.0"), "Monitors": self.paths()}[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"Version": dbus.String("1.0"), "Monitors": self.paths()}

    @dbus.service.signal(MANAGER, signature="o")
    def MonitorAdded(self, path):
        pass

    @dbus.service.signal(MANAGER, signature="o")
    def MonitorRemoved(self, path):
        pass

    @dbus.service.signal(MANAGER, signature="osa{yq}")
    def RuleApplied(self, path, rule, values):
        pass

    @dbus.service.signal(OM, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OM, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass

    @dbus.service.method("org.vcpbridge.Test", in_signature="o", out_signature="")
    def Unplug(self, path):
        m = self.monitors.pop(str(path))
        m.remove_from_connection()
        self.parked = getattr(self, "parked", {})
        self.parked[str(path)] = m.described
        self.InterfacesRemoved(path, [MONITOR])
        self.MonitorRemoved(path)

    @dbus.service.method("org.vcpbridge.Test", in_signature="o", out_signature="")
    def Plug(self, path):
        m = Monitor(self.bus, self.parked.pop(str(path)))
        self.monitors[m.path] = m
        self.InterfacesAdded(path, {MONITOR: m.props()})
        self.MonitorAdded(path)

    @dbus.service.method("org.vcpbridge.Test", in_signature="oyqs", out_signature="")
    def Change(self, path, code, value, context):
        m = self.monitors[str(path)]
        if context.startswith("rule:"):
            self.RuleApplied(path, context[5:], dbus.Dictionary({dbus.Byte(code): dbus.UInt16(value)}, signature="yq"))
        m.land(int(code), int(value), context)


class Notifications(dbus.service.Object):
    """A notification daemon that keeps what it is asked to show."""
    next_id = 7

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        record("Notify", "/org/freedesktop/Notifications", app, replaces, icon, summary, body,
               int(hints.get("value", -1)))
        if replaces:
            return replaces
        Notifications.next_id += 1
        return Notifications.next_id


class KdeOsd(dbus.service.Object):
    @dbus.service.method("org.kde.osdService", in_signature="i", out_signature="")
    def brightnessChanged(self, percent):
        record("brightnessChanged", "/org/kde/osdService", percent)

    @dbus.service.method("org.kde.osdService", in_signature="ss", out_signature="")
    def showText(self, icon, text):
        record("showText", "/org/kde/osdService", icon, text)


class ShellOsd(dbus.service.Object):
    @dbus.service.method("org.vcpbridge.Shell", in_signature="sssd", out_signature="")
    def ShowOSD(self, connector, icon, label, level):
        record("ShowOSD", "/org/vcpbridge/Focus", connector, icon, label, level)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    manager = Manager(bus) if not config.get("no_service") else None
    name = dbus.service.BusName(NAME, bus, do_not_queue=True) if manager else None
    # The desktop's on-screen levels, each on a connection of its own as a
    # desktop has it.
    peers = []
    for osd in config.get("osd", []):
        conn = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
        kind, bus_name, path = {"notifications": (Notifications, "org.freedesktop.Notifications",
                                                  "/org/freedesktop/Notifications"),
                                "kde": (KdeOsd, "org.kde.osdService", "/org/kde/osdService"),
                                "gnome": (ShellOsd, "org.gnome.Shell", "/org/vcpbridge/Focus"),
                                "swayosd": (dbus.service.Object, "org.erikreider.swayosd-server", "/swayosd")}[osd]
        peers.append((kind(conn, path), dbus.service.BusName(bus_name, conn, do_not_queue=True)))
    try:
        print("ready", flush=True)
    except BrokenPipeError:  # started by the bus, whose daemon keeps no output
        pass
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name, manager, peers


if __name__ == "__main__":
    main()
