"""vcpbridge-tray.exe under Wine, on a Wine desktop (its taskbar and
notification area) under Xvfb, beside the stand-in dxva2.dll with two
physical monitors, driven by tray_driver.exe as a person and the system
would: clicks on the icon, slider moves, keys, menu commands, a wake and a
display change.

    python3 test_tray.py --init     makes the prefix (Wine's X11 driver)
    python3 test_tray.py Group      runs one group

TRAY_DIR holds the program, the driver and the stand-in; TRAY_PREFIX is the
prefix, TRAY_ARCH win32 or win64. Every test starts its own X server, Wine
desktop and settings file, and ends them.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "vcpctl", "tests"))
from test_monitors import DELL_P2317H  # noqa: E402  (a real EDID, linuxhw/EDID, CC BY 4.0)

TRAY_DIR = os.environ.get("TRAY_DIR", ".")
PREFIX = os.environ.get("TRAY_PREFIX", "wineprefix-tray")
ARCH = os.environ.get("TRAY_ARCH", "win64")
TRAY = os.path.join(TRAY_DIR, "vcpbridge-tray.exe")
DRIVER = os.path.join(TRAY_DIR, "tray_driver.exe")
SCREEN = (1024, 700)
# Both monitors list these; the first is named by its EDID in the registry,
# the second (no monitor device of its own under Wine) by its description.
CAPABILITIES = "(prot(monitor)type(lcd)model(P2317H)vcp(10 12 60(0F 11 12) D6(01 04) E0(00 01 02 03))mccs_ver(2.1))"
NAMES = ["DELL P2317H", "Stand-in monitor 2"]
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
WRITE = re.compile(r"monitor (\d+) at (\d+): SetVCPFeature 0x([0-9A-F]{2}) (\d+)")

# Menu commands (tools/tray/app.h).
START_AT_LOGIN, TOGGLE_LINK = 10, 13


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def base_env():
    env = dict(os.environ, WINEPREFIX=os.path.abspath(PREFIX), WINEDEBUG="-all",
               WINEDLLOVERRIDES="dxva2=n,b;winedbg.exe=d;mscoree=d;mshtml=d")
    env.pop("WAYLAND_DISPLAY", None)
    return env


def init_prefix():
    """The prefix, once, of the build's architecture; another is made anew."""
    system = os.path.join(PREFIX, "system.reg")
    if os.path.exists(system) and ("#arch=%s" % ARCH) not in open(system, errors="replace").read():
        shutil.rmtree(PREFIX)
    if not os.path.exists(system):
        shutil.rmtree(PREFIX, ignore_errors=True)
        os.makedirs(PREFIX)
        env = dict(base_env(), WINEARCH=ARCH)
        env.pop("DISPLAY", None)
        subprocess.run(["wineboot", "--init"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300, check=True)
        subprocess.run(["wineserver", "--wait"], env=env, timeout=120)
    return 0


class Desktop:
    """An X server, a Wine desktop with its taskbar, and the tray on it."""

    def __init__(self, folder, settings=None, edid=True):
        self.folder = folder
        self.writes = os.path.join(folder, "writes")
        self.cycle = os.path.join(folder, "power-cycle")
        self.settings_file = os.path.join(folder, "tray.json")
        if settings is not None:
            with open(self.settings_file, "w") as f:
                json.dump(settings, f)
        # No server of an earlier test left in the prefix.
        subprocess.run(["wineserver", "-k"], env=base_env(), timeout=60)
        subprocess.run(["wineserver", "-w"], env=base_env(), timeout=60)
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % SCREEN,
                                      "-nolisten", "tcp", "-noreset"], pass_fds=[write],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()
        self.env = dict(base_env(), DISPLAY=self.display)
        self.explorer = subprocess.Popen(["wine", "explorer", "/desktop=shell,%dx%d" % SCREEN], env=self.env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.tray = None
        try:
            self.prepare(edid)
        except BaseException:
            self.stop()
            raise

    def prepare(self, edid):
        # Every program of the test on that desktop, once it is there.
        deadline = time.monotonic() + 60
        while subprocess.run(["xdotool", "search", "--name", "shell - Wine desktop"], env=self.env,
                             capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                raise AssertionError("the Wine desktop did not open")
            time.sleep(0.1)
        # Wine makes the monitor devices' keys anew when its server starts:
        # the EDID goes in once the desktop runs.
        self.devices = self.driver("monitors").stdout.split()
        if edid and self.devices:
            key = self.device_key(self.devices[0])
            subprocess.run(["wine", "reg", "add", key, "/v", "EDID", "/t", "REG_BINARY", "/d", DELL_P2317H, "/f"],
                           env=self.env, capture_output=True, timeout=60, check=True)

    @staticmethod
    def device_key(interface):
        # \\?\DISPLAY#<id>#<instance>#{class}
        _, ident, instance, _ = interface.split("#", 3)
        return r"HKLM\SYSTEM\CurrentControlSet\Enum\DISPLAY\%s\%s\Device Parameters" % (ident, instance)

    def start_tray(self, values="10=60/100,60=15/0,D6=1/4,E0=0/3"):
        env = dict(self.env, STANDIN_PHYSICAL_MONITORS="2", STANDIN_VCP=values,
                   STANDIN_CAPABILITIES_HEX=CAPABILITIES.encode().hex(),
                   STANDIN_WRITES=wine_path(self.writes), STANDIN_POWER_CYCLE=wine_path(self.cycle))
        # What the tray notes, for a failure's report.
        env["VCPBRIDGE_TRAY_TRACE"] = wine_path(os.path.join(self.folder, "trace"))
        self.started = time.monotonic()
        self.tray = subprocess.Popen(["wine", TRAY, "--settings", wine_path(self.settings_file)], env=env,
                                     cwd=TRAY_DIR, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def driver(self, *args, timeout=60):
        return subprocess.run(["wine", DRIVER] + [str(a) for a in args], env=self.env, cwd=TRAY_DIR,
                              capture_output=True, text=True, timeout=timeout)

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path], check=True, timeout=60)

    def write_log(self):
        """(monitor, time, code, value) of each write that reached the stand-in."""
        if not os.path.exists(self.writes):
            return []
        with open(self.writes) as f:
            return [(int(m[1]), int(m[2]), int(m[3], 16), int(m[4])) for m in map(WRITE.match, f) if m]

    def wait_for_writes(self, found, after=0, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            writes = self.write_log()[after:]
            if found(writes):
                return writes
            if time.monotonic() > deadline:
                trace = os.path.join(self.folder, "trace")
                notes = open(trace, errors="replace").readlines() if os.path.exists(trace) else []
                raise AssertionError("not in the writes since the %d-th: %r\nthe tray's notes:\n%s"
                                     % (after, self.write_log(), "".join(notes[-40:])))
            time.sleep(0.05)

    def stop(self):
        if self.tray and self.tray.poll() is None:
            self.driver("exit", timeout=60)
            try:
                self.tray.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.tray.kill()
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        for p in (self.explorer, self.tray):
            if p and p.poll() is None:
                p.kill()
                p.wait()
        self.xvfb.send_signal(signal.SIGTERM)
        self.xvfb.wait(timeout=30)


def set_dpi(dpi):
    """The desktop's DPI for the next Wine session (None: the default 96)."""
    key = r"HKCU\Control Panel\Desktop"
    env = base_env()
    env.pop("DISPLAY", None)
    if dpi:
        command = ["wine", "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"]
    else:
        command = ["wine", "reg", "delete", key, "/v", "LogPixels", "/f"]
    subprocess.run(command, env=env, capture_output=True, timeout=60)
    subprocess.run(["wineserver", "-w"], env=env, timeout=60)


class TrayTest(unittest.TestCase):
    SETTINGS = None
    DPI = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tray-test-")
        if self.DPI:
            set_dpi(self.DPI)
            self.addCleanup(set_dpi, None)
        self.desktop = Desktop(self.folder, self.SETTINGS)
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.addCleanup(self.desktop.stop)
        self.desktop.start_tray()
        self.assertEqual(self.desktop.driver("icon").returncode, 0, "the icon is not in the notification area")

    def open(self, sizes=False):
        """The flyout's sliders: name, position, maximum, enabled (and height);
        with sizes, also the flyout's width."""
        p = self.desktop.driver("open")
        self.assertEqual(p.returncode, 0, p.stdout)
        sliders = [line.split(" ", 1)[1].split("|") for line in p.stdout.splitlines() if line.startswith("slider ")]
        if sizes:
            width = [int(line.split()[1]) for line in p.stdout.splitlines() if line.startswith("flyout ")]
            return width[0], sliders
        return [s[:4] for s in sliders]

    def slide(self, monitor, *values):
        p = self.desktop.driver("slide", monitor, *values)
        self.assertEqual(p.returncode, 0, p.stdout)

    def command(self, number):
        self.assertEqual(self.desktop.driver("command", number).returncode, 0)

    def last_values(self, writes, code=0x10):
        out = {}
        for monitor, _, c, value in writes:
            if c == code:
                out[monitor] = value
        return out


class Flyout(TrayTest):
    """The icon, the flyout's sliders and their names, what a slider move
    writes, and the link through each monitor's range."""

    SETTINGS = {"monitors": [{"id": "Stand-in monitor 2 #2", "link_range": [0, 50]}]}

    def test_the_flyout_holds_a_named_slider_per_monitor_and_a_move_writes_its_value(self):
        width, sliders = self.open(sizes=True)
        self.assertEqual(sliders, [[NAMES[0], "60", "100", "1", "34"], [NAMES[1], "60", "100", "1", "34"]])
        self.assertEqual(width, 360)
        shot = os.path.join(TRAY_DIR, "flyout-%s.png" % ARCH)
        self.desktop.screenshot(shot)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        self.slide(0, 10, 20, 30, 45)
        writes = self.desktop.wait_for_writes(lambda w: self.last_values(w).get(1) == 45)
        # Latest value wins: what reaches the monitor is in the order moved, the last one last.
        values = [v for m, _, c, v in writes if m == 1 and c == 0x10]
        self.assertEqual(values, sorted(values))
        self.assertNotIn(2, self.last_values(writes), "the link is off: the other monitor stays")
        self.assertEqual(self.open()[0][1], "45")

        # Linked: the second monitor through its range of 0 to 50 percent.
        self.command(TOGGLE_LINK)
        seen = len(self.desktop.write_log())
        self.slide(0, 80)
        writes = self.desktop.wait_for_writes(lambda w: self.last_values(w) == {1: 80, 2: 40}, seen)
        self.assertEqual([s[1] for s in self.open()], ["80", "40"])
        # The link is kept in the settings file.
        time.sleep(1.5)
        with open(self.desktop.settings_file) as f:
            saved = json.load(f)
        self.assertTrue(saved["link"])
        self.assertIn({"id": "Stand-in monitor 2 #2", "link_range": [0, 50]}, saved["monitors"])
        self.assertEqual(len(saved["monitors"]), 2, "every monitor met is listed for its range")


class Dpi(TrayTest):
    """At 144 DPI the flyout is laid out at 144 DPI: the program is DPI
    aware, and its sizes are scaled, not stretched by the system."""

    DPI = 144

    def test_the_flyout_is_laid_out_at_the_desktops_dpi(self):
        width, sliders = self.open(sizes=True)
        # 360 and 34 device-independent pixels (tools/tray/flyout.cpp) at 150 %.
        self.assertEqual(width, 540)
        self.assertEqual([s[0] for s in sliders], NAMES)
        self.assertEqual({s[4] for s in sliders}, {"51"})
        self.desktop.screenshot(os.path.join(TRAY_DIR, "flyout-144dpi-%s.png" % ARCH))


class Keys(TrayTest):
    """Hotkeys step the monitors under the pointer (both are behind Wine's
    one display) or all, from the value last asked, and show the level;
    keys of the settings replace the defaults."""

    SETTINGS = {"hotkeys": {"up": "Alt+F9", "step": 5}}

    def test_hotkeys_step_the_monitors(self):
        self.open()  # the values are known
        cases = [("Alt+F9", {1: 65, 2: 65}),
                 ("Ctrl+Alt+Shift+PageDown", {1: 60, 2: 60}),
                 ("Ctrl+Alt+PageDown", {1: 55, 2: 55})]
        for keys, expected in cases:
            with self.subTest(keys=keys):
                seen = len(self.desktop.write_log())
                self.assertEqual(self.desktop.driver("keys", keys).returncode, 0)
                self.desktop.wait_for_writes(lambda w: self.last_values(w) == expected, seen)
                self.assertEqual(self.desktop.driver("visible", "vcpbridge level").returncode, 0)
        # The default brighter key is no longer bound: nothing changes (with
        # the flyout closed, whose focused slider would take the key).
        self.assertEqual(self.desktop.driver("hide").returncode, 0)
        seen = len(self.desktop.write_log())
        self.assertEqual(self.desktop.driver("keys", "Ctrl+Alt+PageUp").returncode, 0)
        time.sleep(1)
        self.assertEqual(self.desktop.write_log()[seen:], [])
        # Two quick presses make two steps.
        self.desktop.driver("keys", "Alt+F9")
        self.desktop.driver("keys", "Alt+F9")
        self.desktop.wait_for_writes(lambda w: self.last_values(w) == {1: 65, 2: 65}, seen)


class StartAtLogin(TrayTest):
    """The menu's "Start at login" writes the per-user Run key, and takes it away."""

    def query(self):
        return subprocess.run(["wine", "reg", "query", RUN_KEY, "/v", "vcpbridge tray"], env=self.desktop.env,
                              capture_output=True, text=True, timeout=60)

    def test_the_run_key_is_written_and_removed(self):
        self.assertNotEqual(self.query().returncode, 0)
        self.command(START_AT_LOGIN)
        deadline = time.monotonic() + 20
        while self.query().returncode != 0 and time.monotonic() < deadline:
            time.sleep(0.1)
        q = self.query()
        self.assertEqual(q.returncode, 0)
        self.assertRegex(q.stdout, r'"[A-Z]:\\.*\\vcpbridge-tray\.exe"')
        self.command(START_AT_LOGIN)
        deadline = time.monotonic() + 20
        while self.query().returncode == 0 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertNotEqual(self.query().returncode, 0)


class Restore(TrayTest):
    """After a wake and after a display change, the monitors are found again
    and the values the person set come back where they differ, also when
    DDC/CI answers only after a few tries; what the person did not set is
    left as the monitor has it."""

    def test_a_wake_and_a_display_change_bring_the_values_back(self):
        self.open()
        self.slide(0, 70)
        self.desktop.wait_for_writes(lambda w: self.last_values(w).get(1) == 70)
        for poke, dead in (("resume", 3), ("display-change", 0)):
            with self.subTest(poke=poke, dead_calls=dead):
                with open(self.desktop.cycle, "w") as f:
                    f.write(str(dead))  # every value 0, as after a power cycle
                seen = len(self.desktop.write_log())
                p = self.desktop.driver(poke)
                self.assertEqual(p.returncode, 0, p.stdout)
                writes = self.desktop.wait_for_writes(lambda w: self.last_values(w).get(1) == 70, seen)
                self.assertEqual([w[0] for w in writes], [1], "only the value the person set, once")
                self.assertFalse(os.path.exists(self.desktop.cycle), "the monitor was not asked anything")
                # The flyout holds the monitors found again, with their values.
                self.assertEqual([s[:2] for s in self.open()], [[NAMES[0], "70"], [NAMES[1], "0"]])


class Rules(TrayTest):
    """The settings window offers the applications that run; a rule made
    there is saved, and the library's table sends its display mode to the
    monitors that list the code when that application comes to the front."""

    def test_a_rule_from_the_settings_window_switches_the_display_mode(self):
        first = subprocess.Popen(["wine", DRIVER, "front"], env=self.desktop.env, cwd=TRAY_DIR,
                                 stdout=subprocess.PIPE, text=True)
        self.addCleanup(first.kill)
        self.assertEqual(first.stdout.readline().strip(), "front")
        p = self.desktop.driver("settings")
        self.assertIn("application tray_driver.exe", p.stdout.splitlines())
        # The mode list holds the values the monitors list for 0xE0: 0 to 3.
        self.assertEqual(self.desktop.driver("add-rule", "tray_driver.exe", 2).returncode, 0)
        deadline = time.monotonic() + 20
        saved = {}
        while time.monotonic() < deadline:
            with open(self.desktop.settings_file) as f:
                saved = json.load(f)
            if saved["applications"]["profiles"]:
                break
            time.sleep(0.1)
        self.assertEqual(saved["applications"]["profiles"], [{"executable": "tray_driver.exe", "mode": 2}])
        seen = len(self.desktop.write_log())
        second = subprocess.Popen(["wine", DRIVER, "front"], env=self.desktop.env, cwd=TRAY_DIR,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(second.kill)
        self.assertEqual(second.stdout.readline().strip(), "front")
        self.desktop.wait_for_writes(lambda w: self.last_values(w, 0xE0) == {1: 2, 2: 2}, seen)


class Imports(unittest.TestCase):
    """Nothing beside the program but Windows: the C++ runtime and the
    library are linked in."""

    SYSTEM = {"advapi32.dll", "comctl32.dll", "dxva2.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "psapi.dll",
              "shell32.dll", "shlwapi.dll", "user32.dll"}

    def test_the_program_imports_system_libraries_only(self):
        out = subprocess.run([os.environ["TRAY_OBJDUMP"], "-p", TRAY], capture_output=True, text=True,
                             check=True).stdout
        imported = {m.lower() for m in re.findall(r"DLL Name: (\S+)", out)}
        self.assertTrue(imported)
        self.assertLessEqual(imported, self.SYSTEM)
        self.assertIn("dxva2.dll", imported)


if __name__ == "__main__":
    if sys.argv[1:] == ["--init"]:
        sys.exit(init_prefix())
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
