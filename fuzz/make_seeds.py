#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ (they are committed; run this
again only after changing the order in which a target reads its input).

The targets read their input with libFuzzer's FuzzedDataProvider: numbers
from the end of the input backwards, one byte per small choice and the most
significant byte first for a full 32-bit number; text from the front. Each
seed is written as the list of choices in the order the target makes them.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Seed:
    def __init__(self):
        self.choices = []  # bytes in the order the target consumes them
        self.front = b""

    def pick(self, value):  # a choice of up to 256 values
        self.choices.append(value & 0xFF)
        return self

    def u32(self, value):
        self.choices.extend(struct.pack(">I", value & 0xFFFFFFFF))
        return self

    def text(self, data):
        self.front = data
        return self

    def bytes(self):
        return self.front + bytes(reversed(self.choices))


def write(target, name, seed):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(seed.bytes())


# ---- capabilities: selected, terminated, length fault, request fault,
# allocation refused, length mode, length number, then the reply.
NO_FAULT, FAILS, FAILS_AFTER_WRITING, OTHER_NONZERO = 7, 0, 1, 2
EXACT, ZERO, ONE, SHORTER, LONGER, HUGE, ANY = 7, 0, 1, 2, 3, 4, 5


def caps(reply, terminated=True, mode=EXACT, number=0, length_fault=NO_FAULT, request_fault=NO_FAULT,
         refused=False, selected=True):
    s = Seed().pick(1 if selected else 0).pick(1 if terminated else 0).pick(length_fault).pick(request_fault)
    s.pick(0 if refused else 1).pick(mode).u32(number)
    return s.text(reply)


DEFAULT = b"(prot(monitor)type(lcd)model(SIM)cmds(01 02 03)vcp(02 10 12 14(05 08) E0(00 01 02 03))mccs_ver(2.2))"
write("capabilities", "listed", caps(DEFAULT))
write("capabilities", "listed-unterminated", caps(b"(vcp(10 E0(", terminated=False))
write("capabilities", "key-cut-by-length", caps(b"(vcp(10 E0(00))", mode=SHORTER, number=10))
write("capabilities", "not-listed", caps(b"(vcp(10 12 E0 14))"))
write("capabilities", "no-vcp", caps(b"(prot(monitor)type(lcd))"))
write("capabilities", "before-vcp-only", caps(b"(cmds(E0(01))vcp(10 12))"))
write("capabilities", "null-inside", caps(b"(vcp(10)\x00E0(01))"))
write("capabilities", "length-zero", caps(b"(vcp(E0(", mode=ZERO))
write("capabilities", "length-one", caps(b"v", terminated=False, mode=ONE))
write("capabilities", "padded", caps(b"(vcp(E0(", terminated=False, mode=LONGER, number=300))
write("capabilities", "huge", caps(DEFAULT, mode=HUGE, number=2))
write("capabilities", "request-fails-after-writing", caps(DEFAULT, request_fault=FAILS_AFTER_WRITING))
write("capabilities", "length-other-nonzero", caps(DEFAULT, length_fault=OTHER_NONZERO))
write("capabilities", "no-selection", caps(DEFAULT, selected=False))

# ---- selection: displays (count, then name, physical count, info fails per
# display), then steps. Step kinds: 0 init_MCCS, 2 release, 3 feature call,
# 7 inject, 8 clear faults, 9 toggle a display's information.
DISPLAY1, DISPLAY2, LOWER1, DISPLAY10, EMPTY, NAME31, NAME40, NONASCII, DISPLAY9 = range(9)
NAME40_AS_REPORTED, LONGEST, TOO_LONG, NULL = 9, 10, 11, 12
OPERATIONS = ["EnumDisplayMonitors", "GetMonitorInfoW", "GetNumberOfPhysicalMonitorsFromHMONITOR",
              "AllocateMemory", "GetPhysicalMonitorsFromHMONITOR", "DestroyPhysicalMonitors", "SetVCPFeature",
              "GetVCPFeatureAndVCPFeatureReply", "SetMonitorBrightness", "SetMonitorContrast",
              "SetMonitorRedGreenOrBlueGain", "GetMonitorBrightness", "GetMonitorContrast",
              "GetMonitorRedGreenOrBlueGain", "GetCapabilitiesStringLength",
              "CapabilitiesRequestAndCapabilitiesReply"]
# Rows of tests/feature_exports.h: setters 0-28, readers and queries 29-64,
# then 3D invert, the generic writer, the generic reader under both names,
# the capabilities check.
SET_BRIGHTNESS, SET_DISPLAY_MODE, GET_BRIGHTNESS, GET_DISPLAY_MODE = 0, 20, 29, 49
GENERIC_WRITER, GENERIC_READER, CAPABILITIES = 66, 67, 69


def world(*displays):
    s = Seed().pick(len(displays))
    for name, physical, info_fails in displays:
        s.pick(name).pick(physical).pick(0 if info_fails else 1)
    return s


def init(s, name, index=0, flag=0, chosen=0):
    # index from the list {0, 1, 7, -1, INT_MIN, INT_MAX}; flag from {0, 1, 2, -1}
    return s.pick(0).pick(1).pick(index).pick(name).pick(flag).pick(1).pick(chosen + 1)


def release(s):
    return s.pick(2)


def feature(s, row, argument=0xE0, second=5):
    return s.pick(3).pick(row).pick(0).u32(argument).u32(second)


def inject(s, operation, fault=0, times=0):
    # fault: 0 fails, 1 fails after writing, 2 other nonzero; times index into {1, 1, 2, 3, -1}
    return s.pick(7).pick(OPERATIONS.index(operation)).pick(fault).pick(times)


s = world((DISPLAY1, 1, False), (DISPLAY2, 3, False))
init(s, DISPLAY2, flag=1, chosen=2)
feature(s, SET_DISPLAY_MODE)
feature(s, GET_DISPLAY_MODE)
release(s)
feature(s, SET_BRIGHTNESS)
write("selection", "choose-third-then-release", s)

s = world((DISPLAY1, 2, False))
init(s, DISPLAY1)
init(s, DISPLAY9)  # no match: the earlier monitor is obtained again
feature(s, GENERIC_WRITER, 0x1E0, 7)
release(s)
init(s, DISPLAY9)
feature(s, GENERIC_READER)
write("selection", "reselect-without-release", s)

s = world((DISPLAY1, 1, False))
for op in ["GetPhysicalMonitorsFromHMONITOR", "AllocateMemory", "GetNumberOfPhysicalMonitorsFromHMONITOR",
           "EnumDisplayMonitors", "GetMonitorInfoW"]:
    inject(s, op, fault=1)
    init(s, DISPLAY1)
    feature(s, CAPABILITIES)
init(s, DISPLAY1)
feature(s, CAPABILITIES)
write("selection", "faults-on-every-selection-step", s)

s = world((NAME40, 2, False), (EMPTY, 0, False), (DISPLAY1, 1, True))
init(s, NAME40_AS_REPORTED, flag=1, chosen=1)
feature(s, GET_BRIGHTNESS)
init(s, EMPTY)
init(s, DISPLAY1)
s.pick(9).pick(2)  # the third display's information works again
init(s, DISPLAY1)
init(s, TOO_LONG)
init(s, NULL)
init(s, LONGEST, index=2)
write("selection", "names-at-the-limits", s)

s = world((DISPLAY1, 4, False))
init(s, DISPLAY1, flag=1, chosen=3)
inject(s, "DestroyPhysicalMonitors", fault=0, times=4)
release(s)
release(s)
inject(s, "SetVCPFeature", fault=2, times=4)
init(s, DISPLAY1, flag=2, chosen=3)
feature(s, SET_DISPLAY_MODE)
s.pick(8)
write("selection", "release-twice-and-odd-results", s)

# ---- profiles: applications (count, then name, name's case mask, in a
# folder, openable, image query fails per application), then steps.
GAME, EDITOR, TOOL, EMPTY_NAME, A_UMLAUT_UPPER, A_UMLAUT_LOWER, LONGEST_NAME, TOO_LONG_NAME, NEIGHBOURS, APP, \
    DOTTED_I, NULL_NAME = range(12)
EMPTY_TABLE, DELETE_NAME, STORE_NAME, REPORT_NAME, UNHOOK, REMOVE_CALLBACK, RELEASE, REINSTALL = (1 << i for i in range(8))
FOREGROUND_EVENTS = {"minimize-end": 0, "move-size": 1, "below-range": 2, "above-range": 3, "far-above": 4}


def name(s, which, mask=0):
    s.pick(which)
    if which != NULL_NAME:
        s.pick(mask)
    return s


def desktop(*apps):
    s = Seed().pick(len(apps))
    for which, mask, in_folder, openable, query_fails in apps:
        name(s, which, mask).pick(1 if in_folder else 0).pick(1 if openable else 0).pick(0 if query_fails else 1)
    return s


def app(which, mask=0, in_folder=True, openable=True, query_fails=False):
    return (which, mask, in_folder, openable, query_fails)


def store(s, which, mode_index=2, mask=0, keep_index=0):  # modes {99, 0, 4, 5}; keep {0, 1, 0x100, INT_MIN}
    return name(s.pick(0), which, mask).pick(mode_index).pick(1).pick(keep_index)


def delete(s, which, mask=0):
    return name(s.pick(2), which, mask)


def install(s, mode_index=0):  # modes {1, 2, 99, 0xFFFFFFFF}
    return s.pick(4).pick(mode_index)


def callback(s, actions, result_index=1, reinstall_index=0):
    return s.pick(6).pick(1).pick(actions).pick(result_index).pick(reinstall_index)


def event(s, front, source, apps, kind="foreground"):
    s.pick(7).pick(front)
    if apps > 1:
        s.pick(source)
    if kind == "foreground":
        return s.pick(1)
    return s.pick(0).pick(FOREGROUND_EVENTS[kind])


def select(s, on=True):
    return s.pick(11).pick(1 if on else 0)


def fault(s, operation, kind=0, times_index=0):
    ops = ["SetWinEventHook", "UnhookWinEvent", "GetWindowThreadProcessId", "OpenProcess",
           "QueryFullProcessImageNameW", "SetVCPFeature"]
    return s.pick(12).pick(ops.index(operation)).pick(kind).pick(times_index)


APPS = 3  # the host and two applications
s = desktop(app(GAME), app(EDITOR))
install(s)
select(s)
store(s, GAME)
callback(s, EMPTY_TABLE)
event(s, 1, 1, APPS)
store(s, GAME)
event(s, 2, 2, APPS)
event(s, 1, 1, APPS, "minimize-end")
s.pick(10)  # report the name
s.pick(5)   # unhook
write("profiles", "callback-empties-the-table", s)

s = desktop(app(GAME, mask=0x55), app(TOOL))
install(s, 2)
select(s)
store(s, GAME)
store(s, TOOL, mode_index=0)
callback(s, 0xFF, result_index=3, reinstall_index=1)
event(s, 1, 1, APPS)
event(s, 2, 2, APPS)
s.pick(10)
write("profiles", "callback-does-everything", s)

s = desktop(app(LONGEST_NAME, in_folder=False), app(TOO_LONG_NAME, in_folder=False))
install(s)
select(s)
store(s, LONGEST_NAME)
store(s, TOO_LONG_NAME)
store(s, NULL_NAME)
delete(s, TOO_LONG_NAME)
delete(s, NULL_NAME)
callback(s, DELETE_NAME | REPORT_NAME)
event(s, 2, 2, APPS)
event(s, 1, 1, APPS)
delete(s, LONGEST_NAME)
write("profiles", "names-at-the-limits", s)

s = desktop(app(APP), app(EMPTY_NAME, in_folder=False))
install(s)
fault(s, "UnhookWinEvent")
s.pick(5)  # refused: the platform keeps the hook, the library forgets it
install(s, 1)
select(s)
store(s, EMPTY_NAME)
event(s, 2, 2, APPS)  # handled once per installed hook
fault(s, "SetWinEventHook")
install(s, 3)
event(s, 1, 1, APPS)
write("profiles", "refused-unhook-and-failed-install", s)

s = desktop(app(A_UMLAUT_UPPER, openable=False), app(NEIGHBOURS, mask=0xFF, query_fails=True))
install(s)
select(s)
s.pick(13).pick(5)  # fill towards 255
store(s, A_UMLAUT_LOWER)  # full: to the spare slot, not counted
store(s, A_UMLAUT_LOWER)
delete(s, GAME)
s.pick(13).pick(8)
event(s, 1, 2, APPS)
event(s, 2, 1, APPS)
s.pick(3)  # init_AppSync
event(s, 0, 1, APPS)  # the host's window in front, an application's event
event(s, 3, 1, APPS, "move-size")  # no foreground window
write("profiles", "full-table-and-odd-processes", s)

s = desktop(app(DOTTED_I), app(APP, mask=0x0F))
store(s, APP, mask=0xF0)
store(s, DOTTED_I, mask=0xFF, keep_index=1)
callback(s, STORE_NAME | UNHOOK | RELEASE)
install(s)
select(s)
fault(s, "GetWindowThreadProcessId", times_index=0)
event(s, 1, 1, APPS)
fault(s, "QueryFullProcessImageNameW", kind=1)
event(s, 2, 2, APPS)
install(s)
event(s, 2, 2, APPS)
select(s, False)
event(s, 2, 2, APPS)
s.pick(14)
write("profiles", "case-folding-and-faults", s)

# ---- environment: adapters (name, gap, flags, displays (flags, device ID,
# terminated, gap)), the display configuration, then steps: 0 maker query,
# 1 topology check, 2 inject.
OVX_ID, OTHER_ID, LOWER_ID, LATE_ID, SHORT_ID, BARE_ID, EMPTY_ID, LONG_ID = range(8)
NAME31, NAME40, SAME_AS_FIRST, DEFAULT_NAME = 0, 1, 2, 3
COUNTS = {0: 0, 1: 1, 2: 2, 64: 3, 0xFFFFFFFF: 4, 0x3FFFFFFF: 5}
FLAGS = {0x3: 0, 0x1: 1, 0x9: 2, 0xB: 3, 0x2: 4, 0x0: 5}
TOPOLOGY = {1: 0, 2: 1, 4: 3, 8: 4, 0: 5, 3: 6}


def devices(*adapters, paths=1, modes=2, sizes_fail=False, query_status=0, topology=2, writes_on_failure=False,
            query_paths=None, query_modes=None):
    s = Seed().pick(len(adapters))
    for name_kind, gap, displays in adapters:
        s.pick(name_kind).pick(0 if gap else 1).pick(0x11).pick(len(displays))
        for flags, device, terminated, display_gap in displays:
            s.pick(FLAGS[flags]).pick(1).pick(device).pick(1 if terminated else 0).pick(0 if display_gap else 1)
    s.pick(COUNTS[paths]).pick(COUNTS[modes]).pick(2 if sizes_fail else 0)
    s.pick({0: 0, 31: 2, 87: 3}[query_status]).pick(TOPOLOGY[topology]).pick(1 if writes_on_failure else 0)
    for extra in (query_paths, query_modes):
        if extra is None:
            s.pick(1)
        else:
            s.pick(0).pick(COUNTS[extra])
    return s


def display(flags=0x3, device=OVX_ID, terminated=True, gap=False):
    return (flags, device, terminated, gap)


def queries(s, times=2):
    for _ in range(times):
        s.pick(0).pick(1)
    return s


def env_fault(s, operation, kind=0, times_index=0, after=0):
    ops = ["EnumDisplayDevicesW", "GetDisplayConfigBufferSizes", "QueryDisplayConfig", "AllocateMemory"]
    return s.pick(2).pick(ops.index(operation)).pick(kind).pick(times_index).pick(after)


s = devices((DEFAULT_NAME, False, [display(device=OTHER_ID), display(device=OVX_ID)]),
            (DEFAULT_NAME, False, [display(0x9, OVX_ID), display(0x2, OVX_ID)]))
write("environment", "maker-on-the-last-display-clone", queries(s))

s = devices((DEFAULT_NAME, False, [display(device=LATE_ID), display(device=LOWER_ID), display(device=SHORT_ID)]),
            (NAME40, False, [display()]), (NAME31, False, [display(device=BARE_ID, terminated=False)]),
            topology=4)
write("environment", "ids-at-the-window-edge-and-long-names", queries(s))

s = devices((DEFAULT_NAME, False, [display(device=EMPTY_ID), display(gap=True), display()]),
            (DEFAULT_NAME, True, [display()]), (DEFAULT_NAME, False, [display(device=LONG_ID, terminated=False)]),
            paths=0, modes=0)
write("environment", "gaps-and-empty-arrays", queries(s))

s = devices((SAME_AS_FIRST, False, [display()]), (SAME_AS_FIRST, False, [display(0x1, OTHER_ID)]),
            paths=0xFFFFFFFF, modes=64, writes_on_failure=True, query_status=31)
queries(s, 1)
s.pick(2).pick(3).pick(0).pick(0).pick(1)  # AllocateMemory fails at its second call
write("environment", "huge-counts-and-failed-queries", queries(s))

s = devices((DEFAULT_NAME, False, [display(), display()]), paths=2, modes=1, query_paths=64, sizes_fail=True,
            writes_on_failure=True)
env_fault(s, "EnumDisplayDevicesW", kind=1, after=2)
env_fault(s, "QueryDisplayConfig", kind=1)
queries(s)
env_fault(s, "GetDisplayConfigBufferSizes", kind=1, times_index=2)
queries(s)
write("environment", "configuration-changes-and-faults", s)


# ---- loader: a byte choosing the kind (0 a world, 1 a world, a NUL and a
# script, 2 a profile table), then the text as vcpctl reads it.
WORLD, WORLD_AND_SCRIPT, PROFILES = 0, 1, 2
TOOL = os.path.join(HERE, "..", "tools", "vcpctl")


def loader(name, kind, *texts):
    with open(os.path.join(HERE, "corpus", "loader", name), "wb") as f:
        f.write(bytes([kind]) + b"\0".join(t.encode() if isinstance(t, str) else t for t in texts))


def tool_file(*path):
    with open(os.path.join(TOOL, *path), "rb") as f:
        return f.read()


os.makedirs(os.path.join(HERE, "corpus", "loader"), exist_ok=True)
loader("built-in-world", WORLD, tool_file("default_world.json"))
loader("world-and-example-script", WORLD_AND_SCRIPT, tool_file("default_world.json"),
       tool_file("examples", "script.json"))
loader("example-profiles", PROFILES, tool_file("examples", "profiles.json"))
loader("names-at-the-limits", WORLD, '{"displays": [{"device": "\\\\\\\\.\\\\DDDDDDDDDDDDDDDDDDDDDDDDD\\ud83d\\ude00",'
       ' "device_id": "MONITOR\\\\OVX", "physical_monitors": [{"description": "d\\u00e9", "brightness": '
       '{"current": 7}}]}, {"device": "\\\\\\\\.\\\\DISPLAY2", "physical_monitors": []}]}')
loader("names-the-platform-cannot-hold", WORLD, '{"displays": [{"device": "A\\u0000"}, {"device": "a"},'
       ' {"device": "\\\\\\\\.\\\\A"}]}')
loader("one-application-per-file-name", WORLD_AND_SCRIPT,
       '{"applications": [{"image_path": "C:\\\\a\\\\Game.exe"}, {"image_path": "vcpctl.exe"}]}',
       '{"applications": [{"image_path": "c:\\\\A\\\\game.EXE", "openable": false}],'
       ' "script": ["Game.exe", "D:\\\\b\\\\game.exe", {"host": true}, {"application": null, "event": 10}]}')
loader("twice-and-too-large", WORLD, '{"displays": [{"device": "D", "physical_monitors": [{"vcp": '
       '{"0xE0": {"current": 1e400}, "224": {}}}]}], "faults": [{"operation": "SetVCPFeature"},'
       ' {"operation": "SetVCPFeature", "times": 2}], "topology": "clone", "topology": "extend"}')
loader("nested-script", WORLD, '{"script": ' * 70 + "[]" + "}" * 70)
loader("profiles-at-the-limits", PROFILES, '{"default_mode": 4294967295, "profiles": [{"executable": "'
       + "x" * 259 + '", "mode": "default"}, {"executable": "a\\u0000b", "mode": 1}]}')
