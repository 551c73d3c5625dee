"""End-to-end runs of vcpctl on what monitors say about themselves: caps on
simulated worlds that carry the 29 capabilities strings of data/capabilities
byte for byte (from the mccs-rs project, copyright 2018 arcnmx, MIT licence;
see data/capabilities/README.md), the MCCS names that vcp get/set and
features print, and displays with the identities of real EDIDs (from the
linuxhw/EDID collection, CC BY 4.0).

    python3 test_monitors.py GroupName
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_vcpctl import RUNNER, VCPCTL, run, run_in_console, run_json  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
PNP_IDS = "/usr/share/hwdata/pnp.ids"


def capabilities_strings():
    folder = os.path.join(DATA, "capabilities")
    out = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".txt"):
            with open(os.path.join(folder, name), "rb") as f:
                out[name] = f.read()
    return out


def world_with(capabilities=None, vcp=None, edid=None):
    """One display, one physical monitor; a capabilities string given as
    bytes goes into the world as characters U+0000 to U+00FF."""
    pm = {}
    if capabilities is not None:
        pm["capabilities"] = capabilities.decode("latin-1") if isinstance(capabilities, bytes) else capabilities
    if vcp is not None:
        pm["vcp"] = vcp
    if edid is not None:
        pm["edid"] = edid
    return {"displays": [{"device": "\\\\.\\DISPLAY1", "physical_monitors": [pm]}]}


def run_bytes(*args, world):
    """Runs vcpctl on a world; returns (status, stdout as bytes)."""
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(world, f)
    try:
        p = subprocess.run(RUNNER + [VCPCTL, "--world", f.name] + list(args), capture_output=True, timeout=150)
    finally:
        os.unlink(f.name)
    return p.returncode, p.stdout


def library_rule(reply):
    """The library's own capabilities check, as it reads a reply: up to the
    first NUL; true unless there is a "vcp" with no "E0(" after it."""
    text = reply.split(b"\0", 1)[0]
    at = text.find(b"vcp")
    return at < 0 or text.find(b"E0(", at) >= 0


LIBRARY_CHECK = "display mode (VCP 0xE0), the library's own check (Projector_Get_VCP_Support_List): "


class Capabilities(unittest.TestCase):
    """caps on worlds that carry the 29 strings."""

    def test_each_string_reaches_caps_as_sent(self):
        for name, data in capabilities_strings().items():
            with self.subTest(string=name):
                world = world_with(data)
                self.assertEqual(run_bytes("caps", "--raw", world=world), (0, data + b"\n"))
                self.assertEqual(run_json("caps", "--raw", world=world)[0]["raw"], data.decode("latin-1"))
                report = run_json("caps", world=world)[0]
                # The library saw the same bytes: its answer is its rule over them.
                self.assertEqual(report["display_mode_listed"], library_rule(data))
                caps = report["capabilities"]
                # The canonical form, put in a world of its own, reads the same.
                again = run_json("caps", world=world_with(caps["canonical"]))[0]["capabilities"]
                for key in ["prot", "type", "model", "mccs_version", "mccs_ver", "cmds", "vcp", "vcpname", "windows",
                            "binary", "other"]:
                    self.assertEqual(again.get(key), caps.get(key), key)
                self.assertEqual(again["problems"], [])

    def test_what_people_read(self):
        strings = capabilities_strings()
        cases = {
            # (string, lines the text holds)
            "01.txt": ["model: 27UD58", "MCCS version: 2.1", "commands: 01 02 03 0C E3 F3", "VCP features: 46",
                       "  0x60 Input Select [NC, RW]: 11 (HDMI 1), 12 (HDMI 2), 0F (DisplayPort 1), 10 (DisplayPort 2)",
                       "  0xD6 Power Mode [NC, RW]: 01 (On), 04 (Off)",
                       "  0x8D Audio Mute/Screen Blank [NC, RW]",
                       "  0x4D not defined by MCCS 2.2",
                       "  0xE4 manufacturer specific; the maker's Gamma [RW]",
                       "  0xF5 manufacturer specific: 01, 02",
                       "other fields: mswhql(1)",
                       "could not read, or read by guessing:",
                       "  at byte 23: '27UD58' has no tag; read as the model"],
            "02.txt": ["model: ACER", "type: LCD",
                       "  0xCC OSD Language [NC, RW]: 01 (Chinese, traditional), 02 (English), 03 (French), "
                       "04 (German), 05 (Italian), 06 (Japanese), 08 (Portuguese, Portugal), 09 (Russian), "
                       "0A (Spanish), 0C (Turkish), 0D (Chinese, simplified), 14 (Dutch), 16 (Finnish), 1E (Polish)",
                       "other fields: mswhql(1) asset_eep(40)"],
            "06.txt": ["protocol: display", "commands: none listed",
                       "  0x10 Luminance, named \"Brightness\" by the monitor [C, RW]",
                       "  0xDC Display Application [NC, RW]: 00 (Standard), 01 (Productivity), 02 (Mixed), "
                       "03 (Movie), 07 (Professional, all signal processing off)",
                       "window1: type(PIP) area(25 25 1895 1175) max(640 480) min(10 10) window(10)"],
            "07.txt": ["model: not given", "VCP features: not given",
                       "named but not listed: 0x14 \"\", values \"9300\", \"6500\", \"5500\"",
                       "named but not listed: 0x80 \"Do this\", values \"On\", \"Off\""],
            "08.txt": ["  0x14 Select Color Preset [NC, RW]: 01 (\"9300\"), 02 (\"6500\"), 03 (\"5500\")",
                       "  0x44 Rotation, named \"Rotate\" by the monitor [C, RW]"],
            "09.txt": ["edid: 3 bytes, FF 29 20", "vdif: 3 bytes, 61 62 63", "unknown: 2 bytes, 61 62"],
            "18.txt": ["  0xDC Display Application [NC, RW]: 00 (Standard) [00 10 13 14 15 17 1A 1D 1E], 01 "
                       "(Productivity), 02 (Mixed), 03 (Movie)",
                       "  at byte 631: VCP EE is listed twice; the lists are merged"],
            "25.txt": ["model: VG278H",
                       "  at byte 24: read 'modelVG278H' as model(VG278H): its parentheses are missing"],
            "27.txt": ["MCCS version: 2.1 (sent as 0201)",
                       "  0x72 Gamma [NC, RW]: 0A, 78, FA, 50, 64, 78, 8C, A0"],
        }
        for name, lines in cases.items():
            with self.subTest(string=name):
                status, out, err = run("caps", world=world_with(strings[name]))
                self.assertEqual((status, err), (0, ""))
                shown = out.splitlines()
                for line in lines:
                    self.assertIn(line, shown)
                self.assertTrue(shown[-1].startswith(LIBRARY_CHECK + ("yes" if library_rule(strings[name]) else "no")))

    def test_the_library_check_beside_the_reading(self):
        # The library's rule is not a reading of the string: where the two
        # differ, both are shown.
        cases = [
            ("(prot(monitor)model(X))", "yes; the string as read above: no VCP features given"),
            ("(vcp(10 e0(01 02)))", "no; the string as read above: 0xE0 listed with values"),
            ("(vcp(10 E0()))", "yes; the string as read above: 0xE0 listed without values"),
            ("(vcp(10 E0(01 02)))", "yes"),
            ("(vcp(10 12))", "no"),
        ]
        for string, answer in cases:
            with self.subTest(string=string):
                status, out, err = run("caps", world=world_with(string))
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out.splitlines()[-1], LIBRARY_CHECK + answer)

    def test_the_json_structure(self):
        caps = run_json("caps", world=world_with(capabilities_strings()["18.txt"]))[0]["capabilities"]
        # One key per fact: the field as sent only where it says the version otherwise.
        self.assertEqual((caps["model"], caps["mccs_version"]), ("HP X24c", "2.2"))
        self.assertNotIn("mccs_ver", caps)
        odd = next(data for data in capabilities_strings().values() if b"mccs_ver(0201)" in data)
        sent_otherwise = run_json("caps", world=world_with(odd))[0]["capabilities"]
        self.assertEqual((sent_otherwise["mccs_version"], sent_otherwise["mccs_ver"]), ("2.1", "0201"))
        dc = next(f for f in caps["vcp"] if f["code"] == "0xDC")
        self.assertEqual((dc["name"], dc["type"], dc["access"]), ("Display Application", "non-continuous", "read-write"))
        self.assertEqual(dc["values"][0], {"value": "0x00", "name": "Standard", "monitor_name": None,
                                           "sub_values": ["0x00", "0x10", "0x13", "0x14", "0x15", "0x17", "0x1A",
                                                          "0x1D", "0x1E"]})
        self.assertIsNone(next(f for f in caps["vcp"] if f["code"] == "0x02")["values"])
        self.assertEqual(caps["other"], [{"tag": "mswhql", "value": "1"}, {"tag": "asset_eep", "value": "40"}])
        self.assertEqual(caps["problems"], [{"offset": 631, "message": "VCP EE is listed twice; the lists are merged"}])
        binary = run_json("caps", world=world_with(capabilities_strings()["09.txt"]))[0]["capabilities"]["binary"]
        self.assertEqual(binary[0], {"tag": "edid", "length": 3, "bytes": "FF2920"})

    def test_bad_capabilities_in_a_world(self):
        status, out, err = run("caps", world=world_with("vcp(10 \u0100)"))
        self.assertEqual((status, out), (2, ""))
        self.assertIn("physical_monitors[0].capabilities: a capabilities string is bytes", err)
        # The longest a monitor can send is read; one byte more is refused.
        longest = "vcp(" + "10 " * 21844 + ")"
        self.assertEqual(len(longest), 65537)
        status, out, err = run("caps", world=world_with(longest))
        self.assertEqual((status, out), (2, ""))
        self.assertIn("physical_monitors[0].capabilities: a capabilities string of 65537 bytes; a monitor sends at "
                      "most 65536", err)
        status, out, err = run("--json", "caps", world=world_with(longest[:-2] + ")"))
        self.assertEqual(status, 0, err)
        self.assertEqual(len(json.loads(out)["capabilities"]["vcp"]), 1)


class Names(unittest.TestCase):
    """vcp get/set and features name codes and values from the MCCS table."""

    WORLD = world_with(vcp={"0x60": {"current": 0x11, "maximum": 18}, "0xF4": {"current": 3, "maximum": 7},
                            "0x07": {"current": 1, "maximum": 1}, "0x14": {"current": 0x105, "maximum": 13}})

    def test_vcp_get_and_set(self):
        cases = [
            (["vcp", "get", "0x60"], "VCP 0x60 (Input Select) = 17: HDMI 1 (maximum 18)"),
            (["vcp", "get", "0xF4"], "VCP 0xF4 (manufacturer specific) = 3 (maximum 7)"),
            (["vcp", "get", "0x07"], "VCP 0x07 (not defined by MCCS 2.2) = 1 (maximum 1)"),
            # A value beyond one byte is not the listed value.
            (["vcp", "get", "0x14"], "VCP 0x14 (Select Color Preset) = 261 (maximum 13)"),
            (["vcp", "set", "0xD6", "4"], "VCP 0xD6 (Power Mode) set to 4: Off"),
            (["vcp", "set", "0xCC", "0x02"], "VCP 0xCC (OSD Language) set to 2: English"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                status, out, err = run(*args, world=self.WORLD)
                self.assertEqual((status, out, err), (0, text + "\n", ""))
        self.assertEqual(run_json("vcp", "get", "0x60", world=self.WORLD)[0],
                         {"display": "\\\\.\\DISPLAY1", "physical": 0, "vcp_code": "0x60", "name": "Input Select",
                          "current": 17, "maximum": 18, "current_name": "HDMI 1"})
        self.assertEqual(run_json("set", "power-mode", "1", world=self.WORLD)[0]["value_name"], "On")

    def test_every_feature_has_its_mccs_name(self):
        listing = run_json("features")[0]
        described = {f["feature"]: f["description"] for f in listing["features"]}
        self.assertEqual(described["saturation"], "Color Saturation")
        self.assertEqual(described["brightness"], "Luminance, by the platform's own operation")
        # The maker's codes read as vcp get and caps name them.
        self.assertEqual(described["display-mode"], "manufacturer specific; the maker's Display Mode")
        self.assertEqual(described["display-mode"], run_json("vcp", "get", "0xE0")[0]["name"])
        self.assertEqual(described["3d-invert"], "manufacturer specific; the maker's 3D Invert, setting it always writes 1")
        queries = {q["support"]: q["description"] for q in listing["support_queries"]}
        self.assertEqual(queries["lowdraw"], run_json("vcp", "get", "0xEF")[0]["name"])
        for f in listing["features"] + listing["support_queries"]:
            self.assertNotIn("not defined", f["description"])
        status, out, err = run("features")
        self.assertIn("  volume              VCP 0x62     Audio: Speaker Volume; also speaker-volume", out.splitlines())


# Two base blocks of the linuxhw/EDID collection (CC BY 4.0, collected by
# Linux users at linux-hardware.org): DEL40F4-01D5D26EE7C5 and
# TSB0209-42BEDEE6E8FF.
DELL_P2317H = (
    "00ffffffffffff0010acf440493737300e1b010380331d78eaebf5a656519c26"
    "105054a54b00714f8180a9c0d1c00101010101010101023a801871382d40582c"
    "4500fd1e1100001e000000ff005743315852373435303737490a000000fc0044"
    "454c4c205032333137480a20000000fd00384c1e5311000a20202020202001de")
TOSHIBA_TV = (
    "00ffffffffffff005262090201010101ff14010380a05a780a0dc9a057479827"
    "12484c2fcf0081800101010101010101010101010101023a801871382d40582c"
    "450040846300001e662150b051001b30407036003a846300001e000000fc0054"
    "4f53484942412d54560a2020000000fd00174c0f510f000a20202020202001a9")


def maker(pnp_id):
    """What pnp.ids calls a maker, when the list is installed."""
    if not os.path.exists(PNP_IDS):
        return None
    with open(PNP_IDS, encoding="utf-8") as f:
        for line in f:
            if line.startswith(pnp_id + "\t"):
                return line.rstrip("\n").split("\t", 1)[1].strip()
    return None


class Identity(unittest.TestCase):
    """displays says who each monitor is, from the world's EDIDs."""

    def test_displays_with_real_edids(self):
        world = {"displays": [
            {"device": "\\\\.\\DISPLAY1", "physical_monitors": [
                {"edid": DELL_P2317H},
                # Spaces and line breaks may divide the hex.
                {"edid": " \n".join(TOSHIBA_TV[i:i + 32] for i in range(0, 256, 32))},
                {}]},
        ]}
        status, out, err = run("displays", world=world)
        self.assertEqual((status, err), (0, ""))
        dell = maker("DEL")
        toshiba = maker("TSB")
        self.assertEqual(out.splitlines(), [
            "\\\\.\\DISPLAY1  (primary)",
            "  physical 0: Generic PnP Monitor",
            "    maker: " + (dell + " (DEL)" if dell else "DEL"),
            "    product: DELL P2317H, product code 0x40F4",
            "    serial: WC1XR745077I",
            "    made: week 14 of 2017",
            "    select with: -d DEL::",
            "  physical 1: Generic PnP Monitor",
            "    maker: " + (toshiba + " (TSB)" if toshiba else "TSB"),
            "    product: TOSHIBA-TV, product code 0x0209",
            "    serial: 16843009",
            "    model year: 2010",
            "    select with: -d TSB::",
            "  physical 2: Generic PnP Monitor",
            "    select with: -d DISPLAY1 -p 2",
        ])
        monitors = run_json("displays", world=world)[0]["displays"][0]["physical_monitors"]
        self.assertEqual(monitors[0]["identity"], {
            "pnp_id": "DEL", "maker": dell, "product_code": 0x40F4, "product_name": "DELL P2317H",
            "serial": "WC1XR745077I", "serial_number": 808925001, "week": 14, "year": 2017, "model_year": False,
            "texts": []})
        self.assertTrue(monitors[1]["identity"]["model_year"])
        self.assertIsNone(monitors[2]["identity"])
        self.assertEqual([m["selector"] for m in monitors], [
            {"display": "DEL::", "physical": None}, {"display": "TSB::", "physical": None},
            {"display": "DISPLAY1", "physical": 2}])

    def test_bad_edids_in_a_world(self):
        cases = [
            ("00ff zz", "physical_monitors[0].edid: expected the EDID in hex"),
            ("00f", "an odd number of digits"),
            ("00ffffffffffff00", "not an EDID: an EDID has at least 128 bytes"),
            ("11" * 128, "not an EDID: the EDID header"),
        ]
        for edid, words in cases:
            with self.subTest(edid=edid):
                status, out, err = run("displays", world=world_with(edid=edid))
                self.assertEqual((status, out), (2, ""))
                self.assertIn(words, err)


# ---- vcpctl.exe under Wine --------------------------------------------------

class WineCapabilities(unittest.TestCase):
    """Beside the stand-in dxva2.dll, whose one physical monitor answers
    "(prot(monitor)vcp(10 12 E0(00 01)))"."""

    STRING = "(prot(monitor)vcp(10 12 E0(00 01)))"

    def test_caps(self):
        status, out, err = run("caps")
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines(), [
            "model: not given", "type: not given", "protocol: monitor", "MCCS version: not given",
            "commands: not given", "VCP features: 3", "  0x10 Luminance [C, RW]", "  0x12 Contrast [C, RW]",
            "  0xE0 manufacturer specific; the maker's Display Mode [RW]: 00, 01",
            LIBRARY_CHECK + "yes"])
        # The string as the monitor sent it, without the terminator that the
        # API adds.
        self.assertEqual(run("caps", "--raw")[:2], (0, self.STRING + "\n"))
        self.assertEqual(run_json("caps", "--raw")[0]["raw"], self.STRING)
        self.assertEqual(run_json("caps")[0]["capabilities"]["canonical"], "(prot(monitor)vcp(10 12 E0(00 01)))")

    # Line ends, bytes above 0x7F and a backslash, as a monitor may send them.
    SENT = b"(prot(monitor)\nvcp(10 E0(01))\r\nmodel(\xe9\x80\xff\\x))"

    def test_raw_into_a_file_is_byte_for_byte(self):
        # No LF made CRLF, nothing decoded.
        env = dict(os.environ, STANDIN_CAPABILITIES_HEX=self.SENT.hex())
        with tempfile.TemporaryFile() as out:
            p = subprocess.run(RUNNER + [VCPCTL, "caps", "--raw"], stdout=out, stderr=subprocess.PIPE, env=env,
                               timeout=150)
            out.seek(0)
            self.assertEqual((p.returncode, out.read()), (0, self.SENT + b"\n"), p.stderr)

    def test_raw_on_a_console_shows_other_bytes_as_escapes(self):
        os.environ["STANDIN_CAPABILITIES_HEX"] = self.SENT.hex()
        try:
            status, text = run_in_console("caps", "--raw")
        finally:
            del os.environ["STANDIN_CAPABILITIES_HEX"]
        self.assertEqual(status, 0, text)
        self.assertIn("(prot(monitor)\\x0Avcp(10 E0(01))\\x0D\\x0Amodel(\\xE9\\x80\\xFF\\x5Cx))", text)


POKE = os.environ.get("WATCH_POKE", "watch_poke.exe")


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


class WineWatch(unittest.TestCase):
    """watch beside the stand-in dxva2.dll, whose monitor the test can have
    come back from a power cycle (every value 0, DDC/CI dead for a number of
    calls) and which writes down every Set VCP that reaches it: after a
    posted resume and after a real display change the watch sends the mode
    of the application in front (under Wine's display-less driver, its
    desktop's explorer.exe) without a foreground change, trying again on its
    timer while the monitor does not answer."""

    MODES = {"explorer.exe": 3}
    DEFAULT = 2

    def poke(self, what):
        p = subprocess.run(RUNNER + [POKE, what], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(p.returncode, 0, p.stdout)

    def read(self, path):
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for(self, out, found, after, timeout=20):
        """The watch's JSON reports from the after-th on, up to the first
        for which found is true, once it is there; fails after timeout
        seconds."""
        deadline = time.monotonic() + timeout
        while True:
            lines = self.read(out).splitlines(keepends=True)
            reports = [json.loads(line) for line in lines[after:] if line.endswith("\n")]
            for i, report in enumerate(reports):
                if found(report):
                    return reports[:i + 1]
            if time.monotonic() > deadline:
                self.fail("no such report in the watch's output: %r" % lines)
            time.sleep(0.05)  # the output is a file: look again

    def wait_for_event(self, out, event, after):
        return self.wait_for(out, lambda r: r.get("event") == event, after)[-1]

    def test_a_resume_and_a_display_change_each_send_the_mode_in_front(self):
        with tempfile.TemporaryDirectory() as folder:
            profiles, out, writes, cycle = (os.path.join(folder, name)
                                            for name in ("profiles.json", "out", "writes", "power-cycle"))
            with open(profiles, "w") as f:
                json.dump({"default_mode": self.DEFAULT,
                           "profiles": [{"executable": k, "mode": v} for k, v in self.MODES.items()]}, f)
            # A monitor that lists the modes the table sends (watch refuses
            # others before it starts).
            listing = "(prot(monitor)vcp(10 12 E0(00 01 02 03)))".encode().hex()
            env = dict(os.environ, STANDIN_WRITES=wine_path(writes), STANDIN_POWER_CYCLE=wine_path(cycle),
                       STANDIN_CAPABILITIES_HEX=listing)
            # Output into a file: a program Wine starts would keep a pipe open.
            with open(out, "wb") as o, tempfile.TemporaryFile() as err:
                watch = subprocess.Popen(RUNNER + [VCPCTL, "--json", "watch", "--profiles", profiles], stdout=o,
                                         stderr=err, env=env)
                try:
                    self.wait_for_event(out, "watching", 0)
                    # The monitor comes back in its power-on mode, as after a
                    # wake or a replug; the second time its DDC/CI answers the
                    # first three calls with nothing. The display change comes
                    # last: it is a change and a change back, whose second
                    # WM_DISPLAYCHANGE may be heard after the first one's
                    # report, and would lead the next poke's reports.
                    for poke, event, dead in (("resume", "resumed", 0), ("resume", "resumed", 3),
                                              ("display-change", "displays-changed", 0)):
                        with self.subTest(poke=poke, dead_calls=dead):
                            with open(cycle, "w") as f:
                                f.write(str(dead))
                            seen, written = len(self.read(out).splitlines()), len(self.read(writes))
                            self.poke(poke)
                            # Up to the report that says the mode took.
                            reports = self.wait_for(out, lambda r: "display_mode" in r, seen)
                            self.assertEqual(reports[0]["event"], event, reports)
                            mode = self.MODES.get(reports[0]["application"], self.DEFAULT)
                            # While it does not answer, tries on the watch's timer, without another event.
                            self.assertEqual([r["event"] for r in reports[1:]], ["timer"] * (len(reports) - 1))
                            self.assertEqual(len(reports) > 1, dead > 0, reports)
                            self.assertEqual(reports[-1]["display_mode"], mode, reports)
                            self.assertIn("SetVCPFeature 0xE0 %d\n" % mode, self.read(writes)[written:])
                            self.assertFalse(os.path.exists(cycle), "the monitor was not asked anything")
                    # taskkill's way: the hidden window asked to close ends the watch cleanly.
                    self.poke("close")
                    self.assertEqual(watch.wait(timeout=30), 0)
                    self.wait_for_event(out, "stopped", 0)
                finally:
                    if watch.poll() is None:
                        watch.kill()
                        watch.wait()


class WineIdentity(unittest.TestCase):
    """Who the monitor is on Windows: the EDID that the system keeps for it in
    the registry, written there by the test for Wine's one monitor, beside
    the stand-in dxva2.dll and its one physical monitor. Wine makes its
    display devices' keys anew whenever its server starts, so the key is
    written and read in one session: a batch file that runs reg and then
    vcpctl.exe, each command's output into files."""

    # Wine's monitor device is \\?\DISPLAY#Default_Monitor#0000&0000#{...}.
    KEY = r"HKLM\SYSTEM\CurrentControlSet\Enum\DISPLAY\Default_Monitor\0000&0000\Device Parameters"

    def run_batch(self, *commands):
        folder = os.path.dirname(VCPCTL)
        lines = ["@echo off", 'reg add "%s" /v EDID /t REG_BINARY /d %s /f >nul' % (self.KEY, DELL_P2317H)]
        for i, command in enumerate(commands):
            lines.append("vcpctl.exe %s >out%d.txt 2>err%d.txt" % (command, i, i))
            lines.append("echo %%ERRORLEVEL%% >status%d.txt" % i)
        lines.append('reg delete "%s" /v EDID /f >nul' % self.KEY)
        batch = os.path.join(folder, "identity_test.bat")
        with open(batch, "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run(RUNNER + [batch], capture_output=True, timeout=150)
        results = []
        for i in range(len(commands)):
            def read(name):
                path = os.path.join(folder, "%s%d.txt" % (name, i))
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                os.unlink(path)
                return text
            results.append((int(read("status")), read("out"), read("err")))
        os.unlink(batch)
        return results

    def test_the_registry_edid_names_the_monitor(self):
        listing, by_serial, by_everything, other, every = self.run_batch(
            "--json displays", "get brightness -d ::wc1xr745077i", '--json get contrast -d "del:DELL P2317H:"',
            "get brightness -d ACI::", "get brightness -d all")
        self.assertEqual(listing[0], 0, listing[2])
        monitor = json.loads(listing[1])["displays"][0]["physical_monitors"][0]
        identity = monitor["identity"]
        self.assertEqual((identity["pnp_id"], identity["product_name"], identity["serial"], identity["product_code"]),
                         ("DEL", "DELL P2317H", "WC1XR745077I", 0x40F4))
        self.assertEqual(monitor["selector"], {"display": "DEL::", "physical": None})
        # The stand-in's fixed readings.
        self.assertEqual(by_serial, (0, "brightness = 60 (minimum 5, maximum 95)\n", ""))
        self.assertEqual(by_everything[0], 0, by_everything[2])
        self.assertEqual(json.loads(by_everything[1])["current"], 55)
        self.assertEqual(other[0], 3)
        self.assertIn("no monitor is 'ACI::'", other[2])
        self.assertIn(": Stand-in monitor 1, serial WC1XR745077I (-d DEL::)", other[2])
        # All monitors, one after another on Windows.
        self.assertEqual(every, (0, "\\\\.\\DISPLAY1: brightness = 60 (minimum 5, maximum 95)\n", ""))


NATIVE_GROUPS = ["Capabilities", "Names", "Identity"]

if __name__ == "__main__":
    # The Wine group runs only when named, with VCPCTL_RUNNER set.
    unittest.main(argv=sys.argv[:1] + (sys.argv[1:] or NATIVE_GROUPS), verbosity=1)
