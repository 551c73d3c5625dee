"""End-to-end runs of the vcpctl binary on simulated worlds.

The binary comes from the VCPCTL environment variable, run through the
command in VCPCTL_RUNNER when that is set (Wine, for vcpctl.exe). Each group
of cases is one CTest test: python3 test_vcpctl.py GroupName
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

VCPCTL = os.environ.get("VCPCTL", "vcpctl")
RUNNER = shlex.split(os.environ.get("VCPCTL_RUNNER", ""))


def run(*args, world=None):
    """Runs vcpctl; returns (status, stdout, stderr)."""
    argv = RUNNER + [VCPCTL]
    files = []
    if world is not None:
        f = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
        json.dump(world, f)
        f.close()
        files.append(f.name)
        argv += ["--world", f.name]
    try:
        p = subprocess.run(argv + list(args), capture_output=True, encoding="utf-8", errors="replace", timeout=150)
    finally:
        for name in files:
            os.unlink(name)
    return p.returncode, p.stdout, p.stderr


def run_json(*args, world=None):
    status, out, err = run("--json", *args, world=world)
    assert status == 0, f"vcpctl {' '.join(args)}: status {status}, stderr: {err}"
    return [json.loads(line) for line in out.splitlines()]


def platform_calls(stderr):
    return [line[len("platform: "):] for line in stderr.splitlines() if line.startswith("platform: ")]


# One display whose every VCP code answers with a value of its own (the
# code itself), so a feature bound to the wrong code shows.
def world_with_every_code():
    vcp = {"0x%02X" % c: {"current": c, "maximum": 255} for c in range(0x100)}
    return {"displays": [{"device": "\\\\.\\DISPLAY1", "physical_monitors": [{
        "brightness": {"minimum": 1, "current": 11, "maximum": 101},
        "contrast": {"minimum": 2, "current": 22, "maximum": 102},
        "red_gain": {"minimum": 3, "current": 33, "maximum": 103},
        "green_gain": {"minimum": 4, "current": 44, "maximum": 104},
        "blue_gain": {"minimum": 5, "current": 55, "maximum": 105},
        "vcp": vcp}]}]}


DEDICATED = {  # feature: (what a write of 7 sends, current value in world_with_every_code)
    "brightness": ("SetMonitorBrightness(PM1, 7)", 11),
    "contrast": ("SetMonitorContrast(PM1, 7)", 22),
    "red-gain": ("SetMonitorRedGreenOrBlueGain(PM1, 0, 7)", 33),
    "green-gain": ("SetMonitorRedGreenOrBlueGain(PM1, 1, 7)", 44),
    "blue-gain": ("SetMonitorRedGreenOrBlueGain(PM1, 2, 7)", 55),
}


class Session(unittest.TestCase):
    """A normal session: every command reaches the export it names."""

    def test_displays_lists_the_built_in_world(self):
        status, out, err = run("displays")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines(), [
            "\\\\.\\DISPLAY1  (primary)",
            "  physical 0: OVX P1 projector",
            "    maker: OVX",
            "    product: OVX P1, product code 0x2401",
            "    serial: P1-0001",
            "    made: week 10 of 2023",
            "\\\\.\\DISPLAY2",
            "  physical 0: Generic PnP Monitor",
            "  physical 1: Generic PnP Monitor",
        ])

    def test_every_named_feature_writes_and_reads_its_own_code(self):
        world = world_with_every_code()
        features = run_json("features")[0]["features"]
        self.assertEqual(len(features), 30)
        for f in features:
            name = f["feature"]
            with self.subTest(feature=name):
                if f["vcp_code"] is None:
                    sent, current = DEDICATED[name]
                else:
                    code = int(f["vcp_code"], 16)
                    sent = "SetVCPFeature(PM1, %s, %d)" % (f["vcp_code"], 7 if f["takes_value"] else 1)
                    current = code
                args = ["set", name] + (["7"] if f["takes_value"] else [])
                status, out, err = run("--trace", *args, world=world)
                self.assertEqual(status, 0, err)
                self.assertIn(sent, platform_calls(err))
                self.assertEqual(run_json("get", name, world=world)[0]["current"], current)

    def test_support_queries_read_the_maker_codes(self):
        world = world_with_every_code()
        expected = {"display-mode": 0xEA, "gamma": 0xEB, "3d-function": 0xEC, "input-source": 0xED,
                    "projector-model": 0xEE, "lowdraw": 0xEF}
        for name, code in expected.items():
            with self.subTest(support=name):
                report = run_json("query", name, world=world)[0]
                self.assertEqual((report["current"], report["maximum"]), (code, 255))

    def test_generic_vcp_access(self):
        status, out, err = run("--trace", "vcp", "set", "0xE3", "2")
        self.assertEqual((status, out), (0, "VCP 0xE3 (manufacturer specific; the maker's Color Profile) set to 2\n"))
        self.assertIn("SetVCPFeature(PM1, 0xE3, 2)", platform_calls(err))
        status, out, err = run("vcp", "get", "224")  # decimal 224 is 0xE0
        self.assertEqual((status, out), (0, "VCP 0xE0 (manufacturer specific; the maker's Display Mode) = 0 (maximum 4)\n"))

    def test_physical_monitor_choice_addresses_that_monitor(self):
        # Behind DISPLAY2 the second physical monitor's brightness is 40, the
        # first's 50: the value shows which one was addressed.
        for args, current in [((), 50), (("-p", "0"), 50), (("-p", "1"), 40)]:
            with self.subTest(args=args):
                report = run_json("get", "brightness", "-d", "DISPLAY2", *args)[0]
                self.assertEqual((report["display"], report["current"]), ("\\\\.\\DISPLAY2", current))
        status, out, err = run("--trace", "set", "brightness", "5", "-d", "\\\\.\\DISPLAY2", "-p", "1")
        self.assertEqual(status, 0, err)
        # The release destroys both handles, the chosen one and the displaced one.
        self.assertIn("DestroyPhysicalMonitors(2, [PM2, PM1])", platform_calls(err))

    def test_capabilities(self):
        self.assertTrue(run_json("caps")[0]["display_mode_listed"])
        self.assertFalse(run_json("caps", "-d", "DISPLAY2")[0]["display_mode_listed"])
        status, out, err = run("caps")
        self.assertEqual(out.splitlines()[-1], "display mode (VCP 0xE0) in the capabilities string: yes")

    def test_world_command_prints_a_usable_world(self):
        status, out, err = run("world")
        self.assertEqual(status, 0)
        world = json.loads(out)
        self.assertEqual(run_json("displays", world=world), run_json("displays"))


class JsonOutput(unittest.TestCase):
    """--json output parses back and says what the text says."""

    def test_reports_parse_back(self):
        displays = run_json("displays")[0]["displays"]
        self.assertEqual([d["display"] for d in displays], ["\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"])
        self.assertEqual([len(d["physical_monitors"]) for d in displays], [1, 2])
        self.assertEqual(run_json("get", "brightness")[0], {
            "display": "\\\\.\\DISPLAY1", "physical": 0, "feature": "brightness", "vcp_code": None,
            "minimum": 0, "current": 80, "maximum": 100})
        self.assertEqual(run_json("get", "display-mode")[0], {
            "display": "\\\\.\\DISPLAY1", "physical": 0, "feature": "display-mode", "vcp_code": "0xE0",
            "current": 0, "maximum": 4})
        self.assertEqual(run_json("set", "gamma", "0x3")[0]["value"], 3)

    def test_option_may_stand_before_or_after_the_command(self):
        self.assertEqual(run_json("get", "volume"), [json.loads(run("get", "volume", "--json")[1])])

    def test_errors_keep_stdout_empty(self):
        status, out, err = run("--json", "get", "nosuchfeature")
        self.assertEqual((status, out), (2, ""))


class Errors(unittest.TestCase):
    """Every kind of error: a message on stderr, its own exit status, no output."""

    FAILING_WRITES = {"displays": [{"device": "\\\\.\\DISPLAY1"}],
                      "faults": [{"operation": "SetVCPFeature"}]}
    NO_PHYSICAL_MONITORS = {"displays": [{"device": "\\\\.\\DISPLAY1"}],
                            "faults": [{"operation": "GetPhysicalMonitorsFromHMONITOR"}]}

    CASES = [
        # (arguments, world, exit status, words in the message)
        (["get", "brightnes"], None, 2, "unknown feature 'brightnes' (did you mean brightness?)"),
        (["query", "colour"], None, 2, "unknown support query 'colour'"),
        (["set", "brightness", "bright"], None, 2, "bad number for VALUE: 'bright'"),
        (["set", "brightness", "-1"], None, 2, "must not be negative"),
        (["set", "brightness", "4294967296"], None, 2, "largest is 4294967295"),
        (["set", "brightness"], None, 2, "needs a VALUE"),
        (["set", "3d-invert", "0"], None, 2, "takes no VALUE"),
        (["vcp", "get", "E0"], None, 2, "0x prefix"),
        (["vcp", "set", "0x100", "1"], None, 2, "0x00 to 0xFF"),
        (["get", "brightness", "-p", "one"], None, 2, "bad number for --physical"),
        (["frobnicate"], None, 2, "unknown command 'frobnicate'"),
        ([], None, 2, "no command given"),
        (["vcp"], None, 2, "vcp needs a command"),
        (["get", "brightness", "-d", "DISPLAY7"], None, 3, "display not found: 'DISPLAY7'"),
        (["get", "brightness", "-d", "DISPLAY2", "-p", "2"], None, 3, "no physical monitor 2"),
        (["get", "brightness"], {"displays": []}, 3, "no display monitors"),
        (["set", "display-mode", "1"], FAILING_WRITES, 1, "writing display-mode = 1 to \\\\.\\DISPLAY1 failed"),
        (["get", "display-mode", "-d", "DISPLAY2"], None, 1, "reading display-mode from \\\\.\\DISPLAY2 failed"),
        (["caps"], NO_PHYSICAL_MONITORS, 1, "could not select \\\\.\\DISPLAY1"),
        (["displays"], {"displays": [{"name": "x"}]}, 2, "displays[0]: unknown key 'name'"),
        (["displays"], {"displays": [{"device": 1}]}, 2, "displays[0].device: expected a string"),
        (["displays"], {"faults": [{"operation": "SetVCPFeature", "fault": "sometimes"}]}, 2, "unknown fault"),
        (["watch", "--profiles", "/nonexistent/profiles.json"], None, 2, "cannot read /nonexistent/profiles.json"),
    ]

    def test_each_kind_of_error(self):
        for args, world, status, words in self.CASES:
            with self.subTest(args=args):
                got, out, err = run(*args, world=world)
                self.assertEqual(got, status, err)
                self.assertEqual(out, "")
                self.assertIn(words, err)
                self.assertTrue(err.startswith("vcpctl: "), err)

    def test_a_file_that_is_not_json(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
            f.write('{"displays": [')
            f.flush()
            status, out, err = run("--world", f.name, "displays")
        self.assertEqual(status, 2)
        self.assertIn("not valid JSON", err)

    def test_bytes_that_are_not_text_do_not_crash(self):
        # Invalid UTF-8 in a name given by the user, and in a world's strings.
        status, out, err = run("get", "brightness", "-d", "DISPLAY\udcff", world=None)
        self.assertEqual(status, 3)
        status, out, err = run("--json", "displays", world={"displays": [{"device": "\\\\.\\D\u00e9\U0001F600"}]})
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(out)["displays"][0]["display"], "\\\\.\\D\u00e9\U0001F600")


class Help(unittest.TestCase):
    COMMANDS = [[], ["displays"], ["features"], ["get"], ["set"], ["vcp"], ["vcp", "get"], ["vcp", "set"],
                ["query"], ["caps"], ["maker"], ["topology"], ["watch"], ["demo"], ["world"]]

    def test_every_command_has_help(self):
        for command in self.COMMANDS:
            with self.subTest(command=command):
                status, out, err = run(*command, "--help")
                self.assertEqual((status, err), (0, ""))
                self.assertIn("Usage: vcpctl" + "".join(" " + c for c in command), out)
                self.assertIn("Exit status:", out)


class Demo(unittest.TestCase):
    def test_the_tour_shows_what_reaches_the_monitor(self):
        status, out, err = run("demo")
        self.assertEqual((status, err), (0, ""))
        lines = out.splitlines()
        for line in ["$ vcpctl set display-mode 2 -d '\\\\.\\DISPLAY1'",
                     "    platform: SetVCPFeature(PM1, 0xE0, 2)",
                     "  foreground: Racer.EXE",
                     "    switch: display mode 3 (VCP 0xE0)",
                     "    matched application: Racer.EXE",
                     "  every handle destroyed or closed, every hook removed, every block released"]:
            self.assertIn(line, lines)
        # Choosing the second of two physical monitors still destroys both.
        self.assertTrue(any(l.startswith("    platform: DestroyPhysicalMonitors(2, [") for l in lines))

    def test_the_tour_as_json(self):
        records = run_json("demo")
        self.assertEqual(records[-1], {"problems": []})
        steps = {r["command"]: r for r in records[:-1]}
        self.assertEqual(steps["vcpctl set display-mode 2 -d '\\\\.\\DISPLAY1'"]["platform_calls"],
                         ["SetVCPFeature(PM1, 0xE0, 2)"])
        watch = next(r for r in records if r["command"].startswith("vcpctl watch"))
        self.assertEqual([e["result"].get("display_mode_writes") for e in watch["results"]],
                         [None, [3], [1], [2], [1], [], None])
        failed = [r["command"] for r in records[:-1] if "error" in r]
        self.assertEqual(len(failed), 1)  # the one failure the tour shows on purpose
        self.assertIn("has no display mode", failed[0])


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
PROFILES = os.path.join(EXAMPLES, "profiles.json")


def write_json(value):
    f = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
    json.dump(value, f)
    f.close()
    return f.name


class Watch(unittest.TestCase):
    """The profile table and the watcher, on the world's foreground script."""

    def events(self, *args, world=None):
        records = run_json("watch", *args, world=world)
        self.assertEqual(records[0]["event"], "watching")
        self.assertEqual(records[-1], {"event": "stopped", "watcher_removed": True})
        return records[0], [(r["application"], r["display_mode_writes"], r["matched"]) for r in records[1:-1]]

    def test_the_built_in_script(self):
        start, events = self.events("--profiles", PROFILES)
        self.assertEqual(start["default_mode"], 1)
        self.assertEqual(start["profiles"][2], {"executable": "notes.exe", "mode": 1})  # "default" resolved
        self.assertEqual(events, [
            ("Racer.EXE", [3], ["Racer.EXE"]),     # racer.exe in the table, named as the platform reports it
            ("editor.exe", [1], []),              # not in the table: the default mode, no callback
            ("player.exe", [2], ["player.exe"]),  # restored from minimised
            ("Taskmgr.exe", [1], []),             # its process cannot be opened: the default mode
            ("vcpctl.exe", [], []),               # the tool's own window: the watcher is not told
            (None, [], []),                       # no foreground window
        ])

    def test_default_mode_option_and_a_script_file(self):
        script = write_json({"applications": [{"image_path": "D:\\x\\locked.exe", "openable": False}],
                             "script": ["C:\\Users\\me\\NOTES.EXE", "locked.exe",
                                        {"application": "NOTES.EXE", "event": 10},
                                        {"application": "NOTES.EXE", "event": "minimize-end"}]})
        try:
            start, events = self.events("--profiles", PROFILES, "--default-mode", "7", "--script", script)
        finally:
            os.unlink(script)
        self.assertEqual(start["default_mode"], 7)
        self.assertEqual(events, [
            ("NOTES.EXE", [7], ["NOTES.EXE"]),  # notes.exe stored with the default mode in force: 7
            ("locked.exe", [7], []),
            ("NOTES.EXE", [], []),              # event 0x0A is not a foreground change
            ("NOTES.EXE", [7], ["NOTES.EXE"]),
        ])

    def test_watch_addresses_the_chosen_physical_monitor(self):
        status, out, err = run("--trace", "watch", "--profiles", PROFILES, "-d", "DISPLAY2", "-p", "1")
        self.assertEqual(status, 0, err)
        writes = [c for c in platform_calls(err) if c.startswith("SetVCPFeature(")]
        self.assertEqual(writes, ["SetVCPFeature(PM2, 0xE0, 3)", "SetVCPFeature(PM2, 0xE0, 1)",
                                  "SetVCPFeature(PM2, 0xE0, 2)", "SetVCPFeature(PM2, 0xE0, 1)"])

    def test_errors(self):
        cases = [
            # (profiles, script, world, exit status, words)
            ({"profiles": [{"executable": "a.exe", "mode": "dark"}]}, None, None, 2,
             'profiles[0].mode: expected a display mode number or "default"'),
            ({"profiles": [{"exe": "a.exe", "mode": 1}]}, None, None, 2, "unknown key 'exe'"),
            ({"profiles": [{"executable": "a%d.exe" % i, "mode": 1} for i in range(256)]}, None, None, 2,
             "the table takes at most 255"),
            ({"profiles": [{"executable": "x" * 260, "mode": 1}]}, None, None, 2, "longer than 259 characters"),
            ({"profiles": []}, [{"application": "a.exe", "event": "click"}], None, 2, "unknown event 'click'"),
            ({"profiles": []}, [{"application": "a.exe", "host": True}], None, 2, "either application or host"),
            ({"profiles": []}, {"script": [{}]}, None, 2, "script[0]: missing key 'application'"),
            ({"profiles": []}, None, {"displays": [{"device": "\\\\.\\DISPLAY1"}]}, 2,
             "no foreground changes to play"),
            ({"profiles": []}, None, {"displays": [{"device": "\\\\.\\DISPLAY1"}], "script": [],
                                      "faults": [{"operation": "SetWinEventHook"}]}, 1,
             "the foreground watcher could not be installed"),
        ]
        for profiles, script, world, status, words in cases:
            with self.subTest(words=words):
                files = [write_json(profiles)] + ([write_json(script)] if script is not None else [])
                args = ["watch", "--profiles", files[0]] + (["--script", files[1]] if script is not None else [])
                try:
                    got, out, err = run(*args, world=world)
                finally:
                    for f in files:
                        os.unlink(f)
                self.assertEqual(got, status, err)
                self.assertEqual(out, "")
                self.assertIn(words, err)


class Environment(unittest.TestCase):
    """maker and topology on worlds that say yes and no."""

    def world(self, device_id=None, flags=None, topology=None):
        display = {"device": "\\\\.\\DISPLAY1"}
        if device_id is not None:
            display["device_id"] = device_id
        if flags is not None:
            display["device_state_flags"] = flags
        w = {"displays": [display]}
        if topology is not None:
            w["topology"] = topology
        return w

    def test_maker_display(self):
        cases = [
            (None, None, False),                                      # the built-in world
            ("MONITOR\\OVX2401\\{x}\\0001", None, True),
            ("MONITOR\\ABC2401\\{x}\\0001", None, False),
            ("MONITOR\\OVX2401\\{x}\\0001", 0x2, False),          # not active
            ("MONITOR\\OVX2401\\{x}\\0001", 0x1 | 0x8, False),    # not counted
        ]
        self.assertTrue(run_json("maker")[0]["maker_display_attached"])
        for device_id, flags, expected in cases[1:]:
            with self.subTest(device_id=device_id, flags=flags):
                self.assertEqual(run_json("maker", world=self.world(device_id, flags))[0],
                                 {"maker_display_attached": expected})

    def test_topology(self):
        self.assertFalse(run_json("topology")[0]["clone_topology"])
        for topology, expected in [("clone", True), ("extend", False), ("internal", False), ("external", False)]:
            with self.subTest(topology=topology):
                self.assertEqual(run_json("topology", world=self.world(topology=topology))[0],
                                 {"clone_topology": expected})
        status, out, err = run("topology", world=self.world(topology="mirror"))
        self.assertEqual(status, 2)
        self.assertIn("unknown topology 'mirror'", err)

    def test_flags_without_a_device(self):
        status, out, err = run("maker", world=self.world(flags=1))
        self.assertEqual(status, 2)
        self.assertIn("device_state_flags needs a device_id", err)


# ---- vcpctl.exe under Wine ------------------------------------------------

class WineDisplays(unittest.TestCase):
    """Wine's own display and dxva2: one display, no monitor that answers."""

    def test_displays(self):
        status, out, err = run("displays")
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines()[0], "\\\\.\\DISPLAY1  (primary)")
        displays = run_json("displays")[0]["displays"]
        self.assertEqual(displays[0]["display"], "\\\\.\\DISPLAY1")
        self.assertTrue(displays[0]["primary"])

    def test_maker(self):
        status, out, err = run("maker")
        self.assertEqual((status, out), (0, "a display of the maker (OVX) is attached: no\n"), err)
        self.assertEqual(run_json("maker"), [{"maker_display_attached": False}])


class WineErrors(unittest.TestCase):
    CASES = [
        (["get", "brightness"], 1, "could not select \\\\.\\DISPLAY1"),  # Wine's dxva2 gives no physical monitor
        (["get", "brightness", "-d", "DISPLAY9"], 3, "display not found: 'DISPLAY9'"),
        (["set", "brightness", "x1"], 2, "bad number for VALUE"),
        (["--world", "w.json", "displays"], 2, "needs the simulated platform"),
        (["watch", "--profiles", "p.json", "--script", "s.json"], 2, "cannot read p.json"),
        (["demo"], 2, "simulated platform"),
    ]

    def test_each_kind_of_error(self):
        for args, status, words in self.CASES:
            with self.subTest(args=args):
                got, out, err = run(*args)
                self.assertEqual((got, out), (status, ""), err)
                self.assertIn(words, err)


NATIVE_GROUPS = ["Session", "JsonOutput", "Errors", "Help", "Demo", "Watch", "Environment"]

if __name__ == "__main__":
    # The Wine groups run only when named, with VCPCTL_RUNNER set.
    unittest.main(argv=sys.argv[:1] + (sys.argv[1:] or NATIVE_GROUPS), verbosity=1)
