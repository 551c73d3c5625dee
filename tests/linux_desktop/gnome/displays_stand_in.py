#!/usr/bin/env python3
"""A stand-in for the session service `vcpctl serve` on a test's private
session bus: the org.vcpbridge.Displays1 interface (its ObjectManager, the
Manager and one Monitor object per monitor), backed by monitors held in
memory, so that the GNOME Shell extension can be tried against it.

Writes behave as the service's do where a client can tell: the latest value
wins per (monitor, code), one write in flight per monitor and code, each
taking --write-ms to land, VcpChanged and PropertiesChanged once it has;
flag QUEUED replies at once, without it the reply waits for this value or a
later one. The test steers it through org.vcpbridge.StandIn on
/org/vcpbridge/StandIn: monitors added and removed, a value changed "on the
monitor" (as a rule or a read would), a monitor's range or its answering,
and the record of every call and of every write that landed.

Usage: displays_stand_in.py --monitors FILE [--write-ms N]
FILE: a JSON list of monitors, each {"edid_hash", "model", "maker",
"serial", "connector", "product_code", "features": [codes],
"maximums": {code: max}, "values": {code: value},
"capabilities": [[code, name, [values]]], "online", "reads": {code: what a
read finds where no value is known}}; codes as numbers.
"""

import argparse
import json
import sys
import time

from gi.repository import Gio, GLib

BUS_NAME = "org.vcpbridge.Displays1"
ROOT = "/org/vcpbridge/Displays1"
ERROR = "org.vcpbridge.Displays1.Error."
CACHED, FORCE, PERCENT, QUEUED = 1, 2, 4, 8

NAMED = {"Brightness": 0x10, "Contrast": 0x12, "Volume": 0x62, "InputSource": 0x60, "DisplayMode": 0xE0,
         "PowerMode": 0xD6}

XML = """
<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects">
      <arg type="a{oa{sa{sv}}}" direction="out"/>
    </method>
    <signal name="InterfacesAdded"><arg type="o"/><arg type="a{sa{sv}}"/></signal>
    <signal name="InterfacesRemoved"><arg type="o"/><arg type="as"/></signal>
  </interface>
  <interface name="org.vcpbridge.Displays1.Manager">
    <method name="FindMonitor"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="MonitorAt"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="GetRulesStatus"><arg type="s" direction="out"/></method>
    <signal name="MonitorAdded"><arg type="o"/></signal>
    <signal name="MonitorRemoved"><arg type="o"/></signal>
    <property name="Version" type="s" access="read"/>
    <property name="Monitors" type="ao" access="read"/>
  </interface>
  <interface name="org.vcpbridge.Displays1.Monitor">
    <method name="GetVcp">
      <arg type="y" direction="in"/><arg type="u" direction="in"/>
      <arg type="q" direction="out"/><arg type="q" direction="out"/><arg type="d" direction="out"/>
    </method>
    <method name="SetVcp">
      <arg type="y" direction="in"/><arg type="q" direction="in"/><arg type="s" direction="in"/>
      <arg type="u" direction="in"/><arg type="q" direction="out"/>
    </method>
    <method name="StepVcp">
      <arg type="y" direction="in"/><arg type="i" direction="in"/><arg type="s" direction="in"/>
      <arg type="u" direction="in"/><arg type="q" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="s" direction="out"/></method>
    <method name="GetParsedCapabilities">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="a(ysaq)" direction="out"/>
    </method>
    <method name="WatchVcp"><arg type="y" direction="in"/><arg type="u" direction="in"/></method>
    <signal name="VcpChanged">
      <arg type="y"/><arg type="q"/><arg type="s"/><arg type="s"/>
    </signal>
    <property name="DeviceName" type="s" access="read"/>
    <property name="Connector" type="s" access="read"/>
    <property name="Maker" type="s" access="read"/>
    <property name="Model" type="s" access="read"/>
    <property name="Serial" type="s" access="read"/>
    <property name="ProductCode" type="q" access="read"/>
    <property name="EdidHash" type="s" access="read"/>
    <property name="Edid" type="ay" access="read"/>
    <property name="Selector" type="s" access="read"/>
    <property name="Online" type="b" access="read"/>
    <property name="Features" type="ay" access="read"/>
    <property name="Maximums" type="a{yq}" access="read"/>
    <property name="Brightness" type="q" access="read"/>
    <property name="Contrast" type="q" access="read"/>
    <property name="Volume" type="q" access="read"/>
    <property name="InputSource" type="q" access="read"/>
    <property name="DisplayMode" type="q" access="read"/>
    <property name="PowerMode" type="q" access="read"/>
  </interface>
  <interface name="org.vcpbridge.StandIn">
    <method name="AddMonitor"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="RemoveMonitor"><arg type="o" direction="in"/></method>
    <method name="ChangeValue">
      <arg type="o" direction="in"/><arg type="y" direction="in"/><arg type="q" direction="in"/>
      <arg type="s" direction="in"/>
    </method>
    <method name="SetOnline"><arg type="o" direction="in"/><arg type="b" direction="in"/></method>
    <method name="SetMaximum">
      <arg type="o" direction="in"/><arg type="y" direction="in"/><arg type="q" direction="in"/>
    </method>
    <method name="Record"><arg type="s" direction="out"/></method>
    <method name="Clear"/>
  </interface>
</node>
"""

NODE = Gio.DBusNodeInfo.new_for_xml(XML)
MANAGER = NODE.lookup_interface("org.vcpbridge.Displays1.Manager")
MONITOR = NODE.lookup_interface("org.vcpbridge.Displays1.Monitor")
OBJECT_MANAGER = NODE.lookup_interface("org.freedesktop.DBus.ObjectManager")
STAND_IN = NODE.lookup_interface("org.vcpbridge.StandIn")


class Failure(Exception):
    def __init__(self, name, message):
        super().__init__(message)
        self.name = name


class Code:
    """One (monitor, code): what is in flight, what waits, who waits."""

    def __init__(self):
        self.in_flight = None  # (value, context, sender)
        self.pending = None
        self.waiters = []  # (invocation, the number of its write)
        self.count = 0


class Monitor:
    def __init__(self, service, description, path):
        self.service = service
        self.path = path
        self.d = description
        self.values = {int(k): int(v) for k, v in description.get("values", {}).items()}
        self.maximums = {int(k): int(v) for k, v in description.get("maximums", {}).items()}
        self.features = [int(c) for c in description.get("features", [])]
        self.capabilities = [(int(c), n, [int(v) for v in vs]) for c, n, vs in description.get("capabilities", [])]
        self.online = bool(description.get("online", True))
        self.codes = {}
        self.registration = 0

    def listed(self, code):
        for c, _, values in self.capabilities:
            if c == code:
                return values
        return []

    def prop(self, name):
        d = self.d
        if name in NAMED:
            return GLib.Variant("q", self.values.get(NAMED[name], 0))
        simple = {"DeviceName": ("s", d.get("device", "card0-" + d.get("connector", ""))),
                  "Connector": ("s", d.get("connector", "")), "Maker": ("s", d.get("maker", "")),
                  "Model": ("s", d.get("model", "")), "Serial": ("s", d.get("serial", "")),
                  "ProductCode": ("q", int(d.get("product_code", 0))), "EdidHash": ("s", d.get("edid_hash", "")),
                  "Selector": ("s", d.get("selector", d.get("maker", "") + ":" + d.get("model", ""))),
                  "Online": ("b", self.online)}
        if name in simple:
            return GLib.Variant(*simple[name])
        if name == "Edid":
            return GLib.Variant("ay", bytes(128))
        if name == "Features":
            return GLib.Variant("ay", bytes(self.features))
        if name == "Maximums":
            return GLib.Variant("a{yq}", self.maximums)
        return None

    def properties(self):
        return {p.name: self.prop(p.name) for p in MONITOR.properties}

    def changed(self, names):
        self.service.conn.emit_signal(None, self.path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                      GLib.Variant("(sa{sv}as)", ("org.vcpbridge.Displays1.Monitor",
                                                                  {n: self.prop(n) for n in names}, [])))

    def landed(self, code, value, context, sender):
        self.values[code] = value
        self.service.landed.append({"path": self.path, "code": code, "value": value, "context": context,
                                    "t": time.monotonic()})
        self.service.conn.emit_signal(None, self.path, "org.vcpbridge.Displays1.Monitor", "VcpChanged",
                                      GLib.Variant("(yqss)", (code, value, context, sender)))
        names = [n for n, c in NAMED.items() if c == code]
        if names:
            self.changed(names)

    def write(self, code, value, context, sender, invocation):
        """Takes a value: it lands after the one in flight, unless a later one comes first."""
        state = self.codes.setdefault(code, Code())
        state.count += 1
        if invocation:
            state.waiters.append((invocation, state.count))
        if state.in_flight is None:
            self.start(code, state, (value, context, sender, state.count))
        else:
            state.pending = (value, context, sender, state.count)

    def start(self, code, state, write):
        state.in_flight = write
        GLib.timeout_add(self.service.write_ms, self.finish, code, state)

    def finish(self, code, state):
        value, context, sender, number = state.in_flight
        state.in_flight = None
        self.landed(code, value, context, sender)
        # Each caller hears of the first write that lands at or after its own.
        for invocation, _ in [w for w in state.waiters if w[1] <= number]:
            invocation.return_value(GLib.Variant("(q)", (value,)))
        state.waiters = [w for w in state.waiters if w[1] > number]
        if state.pending is not None:
            self.start(code, state, state.pending)
            state.pending = None
        return GLib.SOURCE_REMOVE

    def target_base(self, code):
        state = self.codes.get(code)
        if state and state.pending is not None:
            return state.pending[0]
        if state and state.in_flight is not None:
            return state.in_flight[0]
        return self.values.get(code, 0)

    def checked(self, code, value, flags):
        if not self.online:
            raise Failure("Failed", "the monitor does not answer on DDC/CI")
        if flags & FORCE:
            return value
        if self.features and code not in self.features:
            raise Failure("NotListed", "VCP 0x%02X is not in the monitor's capabilities" % code)
        listed = self.listed(code)
        if listed and value not in listed:
            raise Failure("NotListed", "%d is not a value the monitor lists for VCP 0x%02X" % (value, code))
        maximum = self.maximums.get(code)
        if maximum is not None and value > maximum:
            raise Failure("OutOfRange", "%d is above the maximum %d of VCP 0x%02X" % (value, maximum, code))
        return value

    def call(self, method, args, sender, invocation):
        record = {"method": method, "path": self.path, "sender": sender, "t": time.monotonic()}
        self.service.calls.append(record)
        if method == "GetVcp":
            code, flags = args
            record.update(code=code, flags=flags)
            # A real read learns what the monitor holds ("reads": what it
            # would answer for a code not known yet).
            reads = {int(k): int(v) for k, v in self.d.get("reads", {}).items()}
            if not flags & CACHED and code not in self.values and code in reads:
                self.values[code] = reads[code]
            if code not in self.values:
                raise Failure("NotKnown" if flags & CACHED else "Failed", "no value known for VCP 0x%02X" % code)
            return GLib.Variant("(qqd)", (self.values[code], self.maximums.get(code, 100), 0.0))
        if method in ("SetVcp", "StepVcp"):
            code, amount, context, flags = args
            record.update(code=code, value=amount, context=context, flags=flags)
            if method == "SetVcp":
                value = amount
            else:
                maximum = self.maximums.get(code, 100)
                delta = round(amount * maximum / 100) if flags & PERCENT else amount
                value = min(max(self.target_base(code) + delta, 0), maximum)
            value = self.checked(code, value, flags)
            self.write(code, value, context, sender, None if flags & QUEUED else invocation)
            return GLib.Variant("(q)", (value,)) if flags & QUEUED else None
        if method == "GetCapabilities":
            return GLib.Variant("(s)", ("(prot(monitor)type(lcd)model(%s)vcp(%s)mccs_ver(2.2))" % (
                self.d.get("model", ""), " ".join("%02X" % c for c in self.features)),))
        if method == "GetParsedCapabilities":
            return GLib.Variant("(ssa(ysaq))", (self.d.get("model", ""), "2.2", self.capabilities))
        if method == "WatchVcp":
            return None
        raise Failure("NotSupported", method)


class Service:
    def __init__(self, conn, write_ms):
        self.conn = conn
        self.write_ms = write_ms
        self.monitors = {}
        self.calls = []
        self.landed = []
        conn.register_object(ROOT, OBJECT_MANAGER, self.on_object_manager, None, None)
        conn.register_object(ROOT, MANAGER, self.on_manager, self.manager_property, None)
        conn.register_object("/org/vcpbridge/StandIn", STAND_IN, self.on_stand_in, None, None)

    def path_for(self, description):
        base = ROOT + "/monitors/m" + description["edid_hash"].lower()
        path, n = base, 1
        while path in self.monitors:
            n += 1
            path = "%s_%d" % (base, n)
        return path

    def add(self, description):
        path = self.path_for(description)
        m = Monitor(self, description, path)
        m.registration = self.conn.register_object(path, MONITOR, self.on_monitor, self.monitor_property, None)
        self.monitors[path] = m
        self.conn.emit_signal(None, ROOT, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
                              GLib.Variant("(oa{sa{sv}})", (path, {"org.vcpbridge.Displays1.Monitor":
                                                                   m.properties()})))
        self.conn.emit_signal(None, ROOT, "org.vcpbridge.Displays1.Manager", "MonitorAdded",
                              GLib.Variant("(o)", (path,)))
        return path

    def remove(self, path):
        m = self.monitors.pop(path)
        self.conn.unregister_object(m.registration)
        self.conn.emit_signal(None, ROOT, "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved",
                              GLib.Variant("(oas)", (path, ["org.vcpbridge.Displays1.Monitor"])))
        self.conn.emit_signal(None, ROOT, "org.vcpbridge.Displays1.Manager", "MonitorRemoved",
                              GLib.Variant("(o)", (path,)))

    @staticmethod
    def answer(invocation, work):
        try:
            result = work()
            if result is not False:
                invocation.return_value(result)
        except Failure as f:
            invocation.return_dbus_error(ERROR + f.name, str(f))

    def on_object_manager(self, conn, sender, path, interface, method, args, invocation):
        self.answer(invocation, lambda: GLib.Variant("(a{oa{sa{sv}}})", ({
            p: {"org.vcpbridge.Displays1.Monitor": m.properties()} for p, m in self.monitors.items()},)))

    def on_manager(self, conn, sender, path, interface, method, args, invocation):
        def work():
            if method == "GetRulesStatus":
                return GLib.Variant("(s)", ("{}",))
            if method == "MonitorAt":
                raise Failure("NotSupported", "the stand-in does not know the desktop")
            selector = args.unpack()[0]
            found = [p for p, m in self.monitors.items() if selector in (m.prop("DeviceName").unpack(),
                                                                      m.prop("Selector").unpack())]
            if len(found) != 1:
                raise Failure("NoSuchMonitor" if not found else "Ambiguous", selector)
            return GLib.Variant("(o)", (found[0],))
        self.answer(invocation, work)

    def manager_property(self, conn, sender, path, interface, name):
        if name == "Version":
            return GLib.Variant("s", "1.0")
        return GLib.Variant("ao", sorted(self.monitors))

    def on_monitor(self, conn, sender, path, interface, method, args, invocation):
        m = self.monitors.get(path)

        def work():
            if m is None:
                raise Failure("NoSuchMonitor", path)
            result = m.call(method, args.unpack(), sender, invocation)
            # A write without QUEUED is answered once it has landed.
            return False if result is None and method in ("SetVcp", "StepVcp") else \
                (result if result is not None else GLib.Variant("()", ()))
        self.answer(invocation, work)

    def monitor_property(self, conn, sender, path, interface, name):
        return self.monitors[path].prop(name)

    def on_stand_in(self, conn, sender, path, interface, method, args, invocation):
        a = args.unpack()

        def work():
            if method == "AddMonitor":
                return GLib.Variant("(o)", (self.add(json.loads(a[0])),))
            if method == "RemoveMonitor":
                self.remove(a[0])
            elif method == "ChangeValue":
                self.monitors[a[0]].landed(a[1], a[2], a[3], conn.get_unique_name())
            elif method == "SetOnline":
                m = self.monitors[a[0]]
                m.online = a[1]
                m.changed(["Online"])
            elif method == "SetMaximum":
                m = self.monitors[a[0]]
                m.maximums[a[1]] = a[2]
                m.changed(["Maximums"])
            elif method == "Record":
                return GLib.Variant("(s)", (json.dumps({"calls": self.calls, "landed": self.landed}),))
            elif method == "Clear":
                self.calls, self.landed = [], []
            return GLib.Variant("()", ())
        self.answer(invocation, work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--monitors", required=True)
    parser.add_argument("--write-ms", type=int, default=50)
    options = parser.parse_args()
    with open(options.monitors) as f:
        monitors = json.load(f)
    loop = GLib.MainLoop()
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    service = Service(conn, options.write_ms)
    for description in monitors:
        service.add(description)

    def lost(*_):
        print("stand-in: lost the name " + BUS_NAME, file=sys.stderr)
        loop.quit()
    # The name last, once every object answers.
    Gio.bus_own_name_on_connection(conn, BUS_NAME, Gio.BusNameOwnerFlags.NONE, None, lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
