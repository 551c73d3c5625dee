"""End-to-end runs of the vcpctl binary on simulated worlds.

The binary comes from the VCPCTL environment variable, run through the
command in VCPCTL_RUNNER when that is set (Wine, for vcpctl.exe). Each group
of cases is one CTest test: python3 test_vcpctl.py GroupName
"""
import json
import os
import pty
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

VCPCTL = os.environ.get("VCPCTL", "vcpctl")
RUNNER = shlex.split(os.environ.get("VCPCTL_RUNNER", ""))


def run(*args, world=None, stdout=None, stderr=None, stdin=None, preexec_fn=None):
    """Runs vcpctl; returns (status, stdout, stderr). Output goes to files
    (a program that Wine starts beside vcpctl.exe would hold a pipe open
    after it ends); stdout and stderr may be sent elsewhere instead, and
    are then "" in the result."""
    argv = RUNNER + [VCPCTL]
    files = []
    if world is not None:
        f = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
        json.dump(world, f)
        f.close()
        files.append(f.name)
        argv += ["--world", f.name]
    try:
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.run(argv + list(args), stdout=stdout or out, stderr=stderr or err, stdin=stdin,
                               preexec_fn=preexec_fn, timeout=150)
            texts = []
            for f, given in ((out, stdout), (err, stderr)):
                f.seek(0)
                # Text as Python reads it: Windows line ends become "\n".
                texts.append("" if given else f.read().decode("utf-8", errors="replace").replace("\r\n", "\n"))
    finally:
        for name in files:
            os.unlink(name)
    return (p.returncode, *texts)


def run_json(*args, world=None):
    status, out, err = run("--json", *args, world=world)
    assert status == 0, f"vcpctl {' '.join(args)}: status {status}, stderr: {err}"
    return [json.loads(line) for line in out.splitlines()]


def platform_calls(stderr):
    return [line[len("platform: "):] for line in stderr.splitlines() if line.startswith("platform: ")]


# One display whose every VCP code answers with a value of its own (the
# code itself, or for the named readings their own values: one cell per
# code), so a feature bound to the wrong code shows.
NAMED_CODES = {0x10, 0x12, 0x16, 0x18, 0x1A}


def world_with_every_code():
    vcp = {"0x%02X" % c: {"current": c, "maximum": 255} for c in range(0x100) if c not in NAMED_CODES}
    return {"displays": [{"device": "\\\\.\\DISPLAY1", "physical_monitors": [{
        "brightness": {"minimum": 1, "current": 11, "maximum": 101},
        "contrast": {"minimum": 2, "current": 22, "maximum": 102},
        "red_gain": {"minimum": 3, "current": 33, "maximum": 103},
        "green_gain": {"minimum": 4, "current": 44, "maximum": 104},
        "blue_gain": {"minimum": 5, "current": 55, "maximum": 105},
        # Listing no values: every feature takes the 7 written below.
        "capabilities": "(prot(monitor)type(lcd)vcp(10 12 16 18 1A E0))",
        "vcp": vcp}]}]}


DEDICATED = {  # feature: (what a write of 7 sends, current value in world_with_every_code)
    "brightness": ("SetMonitorBrightness(PM1, 7)", 11),
    "contrast": ("SetMonitorContrast(PM1, 7)", 22),
    "red-gain": ("SetMonitorRedGreenOrBlueGain(PM1, 0, 7)", 33),
    "green-gain": ("SetMonitorRedGreenOrBlueGain(PM1, 1, 7)", 44),
    "blue-gain": ("SetMonitorRedGreenOrBlueGain(PM1, 2, 7)", 55),
}


# The built-in world's projector.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "files", "default_world.json")) as _f:
    OVX_EDID = json.load(_f)["displays"][0]["physical_monitors"][0]["edid"]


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
            "    select with: -d OVX::",
            "\\\\.\\DISPLAY2",
            "  physical 0: Generic PnP Monitor",
            "    select with: -d DISPLAY2 -p 0",
            "  physical 1: Generic PnP Monitor",
            "    select with: -d DISPLAY2 -p 1",
        ])

    def test_the_built_in_world_answers_every_code_it_lists(self):
        # One value per code: the named feature and its code read the same.
        for monitor in (["-d", "DISPLAY1"], ["-d", "DISPLAY2", "-p", "0"], ["-d", "DISPLAY2", "-p", "1"]):
            listed = [f["code"] for f in run_json("caps", *monitor)[0]["capabilities"]["vcp"]]
            self.assertGreater(len(listed), 10)
            for code in listed:
                with self.subTest(monitor=monitor, code=code):
                    status, out, err = run("vcp", "get", code, *monitor)
                    self.assertEqual((status, err), (0, ""))
            for name, code in (("brightness", "0x10"), ("contrast", "0x12"), ("blue-gain", "0x1A")):
                with self.subTest(monitor=monitor, feature=name):
                    named = run_json("get", name, *monitor)[0]
                    generic = run_json("vcp", "get", code, *monitor)[0]
                    self.assertEqual((named["current"], named["maximum"]), (generic["current"], generic["maximum"]))

    def test_every_named_feature_writes_and_reads_its_own_code(self):
        world = world_with_every_code()
        features = run_json("features")[0]["features"]
        self.assertEqual(len(features), 31)
        for f in features:
            name = f["feature"]
            with self.subTest(feature=name):
                if "vcp_code" not in f:  # the platform's own operation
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

    def test_query_says_what_the_answer_holds_where_its_form_tells(self):
        # (support, current, the end of the text, the JSON's decoding)
        cases = [
            ("display-mode", 0x05, ": bits 0, 2 set", {"bits": [0, 2]}),
            ("gamma", 0x00, ": no bit set", {"bits": []}),
            ("3d-function", 0x01, ": bit 0 set", {"bits": [0]}),
            ("projector-model", 0, ": no", {"answer": False}),
            ("lowdraw", 1, ": yes", {"answer": True}),
            ("projector-model", 7, "(maximum 255)", {}),  # not an answer of yes or no: as it stands
        ]
        for name, value, end, decoded in cases:
            with self.subTest(support=name, value=value):
                code = {"display-mode": 0xEA, "gamma": 0xEB, "3d-function": 0xEC, "projector-model": 0xEE,
                        "lowdraw": 0xEF}[name]
                world = {"displays": [{"device": "D", "physical_monitors": [
                    {"vcp": {"0x%02X" % code: {"current": value, "maximum": 255}}}]}]}
                status, out, err = run("query", name, world=world)
                self.assertEqual(status, 0, err)
                self.assertTrue(out.endswith(end + "\n"), out)
                report = run_json("query", name, world=world)[0]
                self.assertEqual({k: report[k] for k in ("bits", "answer") if k in report}, decoded)

    def test_features_shows_the_names_the_docs_use(self):
        lines = run("features")[1].splitlines()
        self.assertIn("Input Select, by the generic VCP operations; also input", next(l for l in lines if "input-select" in l))
        self.assertTrue(next(l for l in lines if " power-mode " in l).endswith("; also power"))

    def test_generic_vcp_access(self):
        status, out, err = run("--trace", "vcp", "set", "0xE3", "2")
        self.assertEqual((status, out), (0, "VCP 0xE3 (manufacturer specific; the maker's Color Profile) set to 2\n"))
        self.assertIn("SetVCPFeature(PM1, 0xE3, 2)", platform_calls(err))
        status, out, err = run("vcp", "get", "224")  # decimal 224 is 0xE0
        self.assertEqual((status, out), (0, "VCP 0xE0 (manufacturer specific; the maker's Display Mode) = 0 (maximum 4)\n"))

    def test_values_the_monitor_does_not_take_are_refused_unless_forced(self):
        # (arguments, exit status, words on stdout or stderr, the write that reaches the platform)
        cases = [
            (["set", "brightness", "150"], 2, "brightness: \\\\.\\DISPLAY1 reports a maximum of 100; 150 is above it; "
             "--force writes it anyway", None),
            (["set", "brightness", "150", "--verify"], 2, "reports a maximum of 100", None),
            (["vcp", "set", "0x62", "500"], 2, "VCP 0x62 (Audio: Speaker Volume): \\\\.\\DISPLAY1 reports a maximum "
             "of 100; 500 is above it", None),
            (["set", "display-mode", "9"], 2, "display-mode: \\\\.\\DISPLAY1 lists 0, 1, 2, 3, 4 for it in its "
             "capabilities string, not 9", None),
            (["set", "gamma", "5"], 2, "reports a maximum of 4; 5 is above it", None),  # the maker's, no list
            (["set", "power-mode", "2", "-d", "DISPLAY2"], 2, "lists 1 (On), 4 (Off), 5 (Off, as the power button) "
             "for it", None),
            (["set", "brightness", "100"], 0, "brightness set to 100", "SetMonitorBrightness(PM1, 100)"),
            (["set", "brightness", "150", "--force"], 0, "brightness set to 150", "SetMonitorBrightness(PM1, 150)"),
            (["set", "display-mode", "9", "--force"], 0, "display-mode set to 9", "SetVCPFeature(PM1, 0xE0, 9)"),
            (["set", "brightness", "40%"], 0, "brightness set from 80 to 40 (40% of 100)",
             "SetMonitorBrightness(PM1, 40)"),
            (["set", "volume", "+10%"], 0, "volume set from 30 to 40", "SetVCPFeature(PM1, 0x62, 40)"),
            (["set", "brightness", "150%"], 2, "a percentage is 0% to 100%", None),
            (["set", "input", "50%"], 2, "a percentage ('50%') needs a continuous feature", None),
        ]
        for args, status, words, write in cases:
            with self.subTest(args=args):
                got, out, err = run("--trace", *args)
                self.assertEqual(got, status, err)
                self.assertIn(words, out if status == 0 else err)
                writes = [c for c in platform_calls(err) if c.startswith(("SetVCP", "SetMonitor"))]
                self.assertEqual(writes, [write] if write else [])
        # Each monitor of -d all is checked on its own, and named once.
        status, out, err = run("set", "brightness", "120", "-d", "all")
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err.splitlines(), [
            "vcpctl: brightness: \\\\.\\DISPLAY1 reports a maximum of 100; 120 is above it; --force writes it anyway",
            "vcpctl: brightness: \\\\.\\DISPLAY2 physical 0 reports a maximum of 100; 120 is above it; --force writes "
            "it anyway",
            "vcpctl: brightness: \\\\.\\DISPLAY2 physical 1 reports a maximum of 100; 120 is above it; --force writes "
            "it anyway"])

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
        self.assertEqual(out.splitlines()[-1],
                         "display mode (VCP 0xE0), the library's own check (Projector_Get_VCP_Support_List): yes")

    def test_world_command_prints_a_usable_world(self):
        status, out, err = run("world")
        self.assertEqual(status, 0)
        world = json.loads(out)
        self.assertEqual(run_json("displays", world=world), run_json("displays"))

    def test_all_on_the_simulated_world_goes_on_past_a_failing_monitor(self):
        world = json.loads(run("world")[1])
        world["faults"] = [{"operation": "SetMonitorContrast", "times": 1}]  # the first write fails
        status, out, err = run("set", "contrast", "30", "-d", "all", world=world)
        self.assertEqual(status, 1)
        self.assertEqual(out.splitlines(), ["\\\\.\\DISPLAY2 physical 0: contrast set to 30",
                                            "\\\\.\\DISPLAY2 physical 1: contrast set to 30"])
        # The display named once, by the monitor's label.
        self.assertIn("vcpctl: writing contrast = 30 to \\\\.\\DISPLAY1 failed", err)
        self.assertEqual(err.count("DISPLAY1"), 1)
        status, out, err = run("--json", "get", "contrast", "-d", "ALL", world=world)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual([(r["display"], r["physical"], r["current"]) for r in map(json.loads, out.splitlines())],
                         [("\\\\.\\DISPLAY1", 0, 50), ("\\\\.\\DISPLAY2", 0, 50), ("\\\\.\\DISPLAY2", 1, 50)])
        # A report of several lines goes below the monitor's name, indented.
        status, out, err = run("caps", "-d", "all")
        self.assertEqual(status, 0, err)
        self.assertEqual([l for l in out.splitlines() if not l.startswith("  ")],
                         ["\\\\.\\DISPLAY1:", "\\\\.\\DISPLAY2 physical 0:", "\\\\.\\DISPLAY2 physical 1:"])

    def test_a_selector_naming_several_where_one_is_wanted(self):
        status, out, err = run("watch", "--profiles", PROFILES, "-d", "all")
        self.assertEqual((status, out), (3, ""))
        self.assertIn("'all' names 3 monitors, and this command works on one; name one of them:\n"
                      "  \\\\.\\DISPLAY1: OVX P1 projector, serial P1-0001 (-d OVX::)\n"
                      "  \\\\.\\DISPLAY2 physical 0: Generic PnP Monitor (-d DISPLAY2 -p 0)\n", err)
        self.assertEqual(run("get", "brightness", "-d", "ovx:ovx p1:P1-0001")[1],
                         "brightness = 80 (minimum 0, maximum 100)\n")
        # The maker alone, as displays shows it ("maker: OVX").
        self.assertEqual(run("get", "brightness", "-d", "OVX")[1], "brightness = 80 (minimum 0, maximum 100)\n")
        two_of_a_maker = {"displays": [{"device": "A", "physical_monitors": [{"edid": OVX_EDID}]},
                                       {"device": "B", "physical_monitors": [{"edid": OVX_EDID}]}]}
        status, out, err = run("get", "brightness", "-d", "ovx", world=two_of_a_maker)
        self.assertEqual((status, out), (3, ""))
        self.assertIn("'ovx' names 2 monitors, and this command works on one; name one of them:\n  A: ", err)


class JsonOutput(unittest.TestCase):
    """--json output parses back and says what the text says."""

    def test_reports_parse_back(self):
        displays = run_json("displays")[0]["displays"]
        self.assertEqual([d["display"] for d in displays], ["\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"])
        self.assertEqual([len(d["physical_monitors"]) for d in displays], [1, 2])
        # One key per fact: no vcp_code where the platform's own operation
        # serves, and the minimum of every feature that runs from one.
        self.assertEqual(run_json("get", "brightness")[0], {
            "display": "\\\\.\\DISPLAY1", "physical": 0, "feature": "brightness",
            "minimum": 0, "current": 80, "maximum": 100})
        self.assertEqual(run_json("get", "display-mode")[0], {
            "display": "\\\\.\\DISPLAY1", "physical": 0, "feature": "display-mode", "vcp_code": "0xE0",
            "minimum": 0, "current": 0, "maximum": 4})
        self.assertEqual(run_json("get", "volume")[0]["minimum"], 0)
        self.assertEqual(run_json("vcp", "get", "0x62")[0]["minimum"], 0)
        self.assertNotIn("minimum", run_json("get", "power-mode")[0])  # one of a list
        self.assertNotIn("minimum", run_json("vcp", "get", "0x14")[0])
        self.assertNotIn("vcp_code", run_json("features")[0]["features"][0])
        self.assertNotIn("vcp_code", run_json("set", "brightness", "5")[0])
        self.assertEqual(run_json("set", "gamma", "0x3")[0]["value"], 3)

    def test_option_may_stand_before_or_after_the_command(self):
        self.assertEqual(run_json("get", "volume"), [json.loads(run("get", "volume", "--json")[1])])

    def test_a_failure_is_an_object_with_its_error(self):
        # (arguments, world, exit status, the object): stderr has the
        # message as without --json.
        failing = {"displays": [{"device": "\\\\.\\DISPLAY1"}], "faults": [{"operation": "GetMonitorBrightness"}]}
        cases = [
            (["get", "nosuchfeature"], None, 2,
             {"error": "unknown feature 'nosuchfeature'; 'vcpctl features' lists them", "exit_status": 2}),
            (["get", "brightness", "-d", "DISPLAY9"], None, 3,
             {"error": "display not found: 'DISPLAY9' (attached: \\\\.\\DISPLAY1, \\\\.\\DISPLAY2)",
              "exit_status": 3}),
            (["get", "brightness"], failing, 1,
             {"display": "\\\\.\\DISPLAY1", "physical": 0,
              "error": "reading brightness from \\\\.\\DISPLAY1 failed (the monitor did not answer)",
              "exit_status": 1}),
            (["set", "brightness", "150"], None, 2,
             {"display": "\\\\.\\DISPLAY1", "physical": 0,
              "error": "brightness: \\\\.\\DISPLAY1 reports a maximum of 100; 150 is above it; --force writes it "
                       "anyway", "exit_status": 2}),
            (["get"], None, 2, {"error": "get needs a FEATURE", "exit_status": 2}),
        ]
        for args, world, status, failure in cases:
            with self.subTest(args=args):
                got, out, err = run("--json", *args, world=world)
                self.assertEqual(got, status)
                self.assertEqual([json.loads(line) for line in out.splitlines()], [failure])
                self.assertIn(failure["error"], err)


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
        (["set", "brightness", "+x"], None, 2, "bad number for VALUE: 'x'"),
        (["set", "input", "hdmi-9"], None, 2, "unknown value 'hdmi-9' for input-select (did you mean hdmi-1, hdmi-2?); "
                                              "a number or one of: vga-1"),
        (["set", "input", "hdmi1", "-d", "DISPLAY2"], None, 2,
         "unknown value 'hdmi1' for input-select (did you mean hdmi-1?); \\\\.\\DISPLAY2 lists vga-1, dvi-1, "
         "displayport-1\n"),
        (["set", "input", "+1"], None, 2, "a relative VALUE ('+1') needs a continuous feature"),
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

    # What the command-line parser refuses, in the tool's words: (arguments,
    # the message, the help it points to).
    PARSER_CASES = [
        (["--jsn"], "unknown option '--jsn' (did you mean --json?)", "vcpctl --help"),
        (["get", "brightness", "--jsn"], "unknown option '--jsn' for get (did you mean --json?)", "vcpctl get --help"),
        (["get", "--jsn"], "unknown option '--jsn' for get (did you mean --json?)", "vcpctl get --help"),
        (["set", "brightness", "5", "--verfy"], "unknown option '--verfy' for set (did you mean --verify?)",
         "vcpctl set --help"),
        (["get", "brightness", "-d"], "--display needs a device name or selector", "vcpctl get --help"),
        (["watch", "--profiles"], "--profiles needs a file name", "vcpctl watch --help"),
        (["displys"], "unknown command 'displys' (did you mean displays?)", "vcpctl --help"),
        (["gt", "brightness"], "unknown command 'gt' (did you mean get?)", "vcpctl --help"),
        (["help"], "unknown command 'help' (did you mean --help?)", "vcpctl --help"),
        (["get"], "get needs a FEATURE", "vcpctl get --help"),
        (["vcp", "set", "0x10"], "vcp set needs a VALUE", "vcpctl vcp set --help"),
        (["watch"], "watch needs --profiles FILE or --rules FILE (or a vcpbridge/rules.toml in the user's config "
                    "folder)", "vcpctl watch --help"),
        (["vcp", "frob"], "vcp has no command 'frob'; its commands: get and set", "vcpctl vcp --help"),
        (["get", "brightness", "x"], "'x' is one argument too many: get takes FEATURE", "vcpctl get --help"),
        (["displays", "x"], "'x' is one argument too many: displays takes none", "vcpctl displays --help"),
    ]

    def test_the_parser_speaks_as_the_tool_does(self):
        for args, message, help_command in self.PARSER_CASES:
            with self.subTest(args=args):
                got, out, err = run(*args)
                self.assertEqual((got, out), (2, ""), err)
                self.assertEqual(err, f"vcpctl: {message}\nRun '{help_command}' for what "
                                      f"{help_command[len('vcpctl '):-len(' --help')] or 'vcpctl'} takes.\n")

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


MiB = 1 << 20


class InputFiles:
    """Files for bad-input cases, in a directory of their own. Arguments and
    expected messages name them by placeholders: "{profiles}"."""

    CONTENTS = {
        "profiles": {"profiles": []},
        "empty": "",
        "large": " " * (16 * MiB) + "{}",
        "deep": '{"profiles": ' + "[" * 64 + "]" * 64 + "}",         # 65 levels
        "deep_enough": '{"profiles": ' + "[" * 63 + "]" * 63 + "}",  # 64: read, then refused as a profile
        "huge_number": '{"profiles": [{"executable": "a.exe", "mode": 1e400}]}',
        "twice": '{"profiles": [], "profiles": []}',
        "nul_name": {"profiles": [{"executable": "a\u0000.exe", "mode": 1}]},
        "path_name": {"profiles": [{"executable": "a.exe", "mode": 1}, {"executable": "C:\\x\\b.exe", "mode": 1}]},
    }

    def __init__(self):
        self.dir = tempfile.mkdtemp()
        self.paths = {"directory": self.dir, "missing": os.path.join(self.dir, "missing.json")}
        for name, content in self.CONTENTS.items():
            self.paths[name] = self.write(name + ".json", content)

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))
        return path

    def expand(self, text):
        for name, path in self.paths.items():
            text = text.replace("{" + name + "}", path)
        return text

    def close(self):
        shutil.rmtree(self.dir)


# Bad command lines, refused before the first platform call, natively and by
# vcpctl.exe under Wine: (arguments, exit status, words in the message).
BAD_COMMAND_LINES = [
    (["set", "brightness"], 2, "set brightness needs a VALUE"),
    (["set", "3d-invert", "5"], 2, "3d-invert takes no VALUE"),
    (["set", "brightness", "bright"], 2, "bad number for VALUE: 'bright'"),
    (["vcp", "get", "E0"], 2, "(write hex with a 0x prefix, e.g. 0xE0)"),
    (["get", "brightness", "-p", "abc"], 2, "bad number for --physical: 'abc' (use a decimal number or 0x-prefixed hex)"),
    (["get", "brightness", "-d", ""], 2, "--display needs a device name"),
    (["watch", "--profiles", ""], 2, "--profiles needs a file name"),
    (["watch", "--profiles", "{profiles}", "--script", ""], 2, "--script needs a file name"),
    (["watch", "--profiles", "{profiles}", "--default-mode", "dark"], 2, "bad number for --default-mode"),
    (["watch", "--profiles", "{missing}"], 2, "cannot read {missing}: No such file or directory"),
    (["watch", "--profiles", "{directory}"], 2, "{directory} is a directory, not a file"),
    (["watch", "--profiles", "{empty}"], 2, "{empty}: top level: not valid JSON"),
    (["watch", "--profiles", "{large}"], 2, "{large}: larger than the 16 MiB that vcpctl reads"),
    (["watch", "--profiles", "{deep}"], 2, "nested deeper than 64 levels"),
    (["watch", "--profiles", "{deep_enough}"], 2, "{deep_enough}: profiles[0]: expected an object"),
    (["watch", "--profiles", "{huge_number}"], 2, "{huge_number}: profiles[0].mode: the number 1e400 is too large"),
    (["watch", "--profiles", "{twice}"], 2, "{twice}: profiles: the key is given twice in one object"),
    (["watch", "--profiles", "{nul_name}"], 2, "profiles[0].executable: holds a NUL character"),
    (["watch", "--profiles", "{path_name}"], 2,
     "profiles[1].executable: 'C:\\x\\b.exe' is a path; the library matches the executable's file name only: "
     "write 'b.exe'"),
]


def run_bad_command_lines(test, native):
    files = InputFiles()
    try:
        for args, status, words in BAD_COMMAND_LINES:
            args = [files.expand(a) for a in args]
            with test.subTest(args=args):
                # A platform call made while the command line is checked is
                # an internal error (exit 4), and --trace shows it.
                got, out, err = run(*(["--trace"] if native else []), *args)
                test.assertEqual((got, out), (status, ""), err)
                test.assertIn(files.expand(words), err)
                test.assertEqual(platform_calls(err), [])
    finally:
        files.close()


ENTRIES = 131072  # the most displays, physical monitors, applications and script steps of a world
DEEP_SCRIPT = '{"script":' * 6001 + "[]" + "}" * 6001
DISPLAY = {"device": "\\\\.\\DISPLAY1"}


class BadInput(unittest.TestCase):
    """Hostile and careless files and command lines: each refused with exit 2
    and the file, the JSON path and the cause, before any platform call."""

    # (world file contents, words in the message)
    BAD_WORLDS = [
        (DEEP_SCRIPT, "script" + ".script" * 63 + ": nested deeper than 64 levels, the most vcpctl reads"),
        ("[1e400]", "[0]: the number 1e400 is too large to hold (line 1, column 6)"),
        ('{"displays": [], "displays": []}', "displays: the key is given twice in one object"),
        ({"displays": [{"device": "A", "physical_monitors": [{"vcp": {"0xE0": {}, "224": {}}}]}]},
         "displays[0].physical_monitors[0].vcp.224: VCP 0xE0 is given twice (also as '0xE0')"),
        ({"displays": [{"device": "A", "physical_monitors": [{"contrast": {"current": 1}, "vcp": {"0x12": {}}}]}]},
         "displays[0].physical_monitors[0].vcp.0x12: VCP 0x12 is given twice (also as 'contrast')"),
        ({"displays": [{"device": "A\u0000"}, {"device": "B"}]}, "displays[0].device: holds a NUL character"),
        ({"displays": [{"device": "D", "x\u0000y": 1}]}, "displays[0]: unknown key 'x\\x00y' (known: device, "),
        ({"displays": [{"device": "\\\\.\\" + "D" * 28}]},
         "displays[0].device: is 32 UTF-16 units long; the platform keeps at most 31"),
        ({"displays": [{"device": "D" * 30 + "\U0001F600"}]}, "displays[0].device: is 32 UTF-16 units long"),
        ({"displays": [{"device": ""}]}, "displays[0].device: a display needs a device name"),
        ({"displays": [DISPLAY, {"device": "display1"}]},
         "displays[1].device: the same name as displays[0].device, ignoring case and the \\\\.\\ prefix"),
        ({"displays": [{"device": "D", "physical_monitors": [{"description": "x" * 128}]}]},
         "displays[0].physical_monitors[0].description: is 128 UTF-16 units long; the platform keeps at most 127"),
        ({"displays": [{"device": "D", "device_id": "M" * 128}]}, "displays[0].device_id: is 128 UTF-16 units long"),
        ({"applications": [{"image_path": "C:\\a\\Game.exe"}, {"image_path": "D:\\b\\GAME.EXE"}]},
         "applications[1].image_path: a second application of the file name 'GAME.EXE' besides 'C:\\a\\Game.exe' "
         "(applications[0])"),
        ({"applications": [{"image_path": "C:\\x\\vcpctl.exe"}]},
         "applications[0].image_path: a second application of the file name 'vcpctl.exe' besides "
         "'C:\\Program Files\\vcpbridge\\vcpctl.exe' (this tool's own process)"),
        ({"applications": [{"image_path": "C:\\dir\\"}]}, "applications[0].image_path: names no executable file"),
        ({"script": ["C:\\a\\x.exe", "D:\\b\\X.exe"]}, "script[1]: a second application of the file name 'X.exe'"),
        ({"script": {"script": {"script": []}}}, "script.script: expected an array of foreground changes"),
        ({"faults": [{"operation": "SetVCPFeature"}, {"operation": "SetVCPFeature", "times": 1}]},
         "faults[1].operation: a second fault for SetVCPFeature (the first is faults[0])"),
        ({"faults": [{"operation": "Sleep"}]}, "faults[0].operation: no fault can be injected into 'Sleep'"),
        ({"displays": [{"device": "D", "physical_monitors": [{}] * 17}]},
         "displays[0].physical_monitors: holds 17 physical monitors; a display has at most 16"),
        # A display without physical_monitors counts with its one physical
        # monitor: two entries, and the script's steps on top.
        ({"displays": [{"device": "D"}], "script": ["a.exe"] * (ENTRIES - 1)},
         "script: the world would hold more than 131072 displays, physical monitors, applications and script steps"),
        ({"displays": [{"device": "D", "physical_monitors": []}], "applications": [{"image_path": "a.exe"}],
          "script": {"applications": [{"image_path": "b.exe"}], "script": ["a.exe"] * (ENTRIES - 2)}},
         "script.script: the world would hold more than 131072"),
        ({"faults": [{"operation": "CloseHandle"}]},
         "faults[0].operation: no fault can be injected into 'CloseHandle' (not a platform operation that can fail)"),
    ]

    def test_bad_worlds(self):
        files = InputFiles()
        try:
            for i, (content, words) in enumerate(self.BAD_WORLDS):
                path = files.write("world%d.json" % i, content)
                with self.subTest(words=words):
                    status, out, err = run("--trace", "--world", path, "displays")
                    self.assertEqual((status, out), (2, ""), err)
                    self.assertIn("vcpctl: %s: %s" % (path, words), err)
                    self.assertEqual(platform_calls(err), [])
        finally:
            files.close()

    def test_bad_command_lines(self):
        run_bad_command_lines(self, native=True)

    def test_what_is_not_a_regular_file(self):
        files = InputFiles()
        try:
            cases = [
                (["--world", "/dev/zero", "displays"], "/dev/zero is not a regular file"),
                (["--world", files.paths["directory"], "displays"], " is a directory, not a file"),
                (["--world", "", "displays"], "--world needs a file name"),
                (["--world", "-", "watch", "--profiles", "-"], "only one of --world, --profiles, --script and load's FILE can read"),
                (["watch", "--profiles", "{profiles}", "--script", "{huge_number}"],
                 "{huge_number}: profiles[0].mode: the number 1e400 is too large"),
            ]
            for args, words in cases:
                args = [files.expand(a) for a in args]
                with self.subTest(args=args):
                    status, out, err = run(*args, stdin=subprocess.DEVNULL)
                    self.assertEqual((status, out), (2, ""), err)
                    self.assertIn(files.expand(words), err)
        finally:
            files.close()

    def test_names_at_the_platform_limits_work(self):
        # 31 UTF-16 units (a character beyond the BMP takes two), a 127-unit
        # description, a 127-unit device ID: the platform holds them whole,
        # so the library selects by the name and the tool shows them whole.
        name = "\\\\.\\" + "D" * 25 + "\U0001F600"
        description = "d" * 126 + "\u00e9"
        world = {"displays": [
            {"device": "\\\\.\\DISPLAY1"},
            {"device": name, "device_id": "MONITOR\\OVX" + "9" * 116,
             "physical_monitors": [{"description": description, "brightness": {"current": 61}}]}]}
        report = run_json("get", "brightness", "-d", name, world=world)[0]
        self.assertEqual((report["display"], report["current"]), (name, 61))
        displays = run_json("displays", world=world)[0]["displays"]
        self.assertEqual(displays[1]["physical_monitors"][0]["description"], description)
        self.assertEqual(run_json("maker", world=world)[0], {"maker_display_attached": True})

    def test_device_names_match_as_the_loader_tells_them_apart(self):
        # -d ignores case and the \\.\ prefix on both sides, as the loader
        # does when it refuses two names that would match one -d.
        world = {"displays": [
            {"device": "DISPLAY1", "physical_monitors": [{"brightness": {"current": 61}}]},
            {"device": "\\\\.\\Display2", "physical_monitors": [{"brightness": {"current": 62}}]}]}
        for name, current in [("DISPLAY1", 61), ("\\\\.\\display1", 61), ("display2", 62),
                              ("\\\\.\\DISPLAY2", 62)]:
            with self.subTest(name=name):
                self.assertEqual(run_json("get", "brightness", "-d", name, world=world)[0]["current"], current)

    def test_a_world_at_its_limits(self):
        # Exactly the most entries, and the most physical monitors of a display.
        world = {"displays": [{"device": "D", "physical_monitors": [{}] * 16}],
                 "script": ["a.exe"] * (ENTRIES - 17)}
        status, out, err = run("displays", world=world)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(len(out.splitlines()), 1 + 16 * 2)  # each physical monitor and its selector
        script = write_json(["b.exe"])
        try:
            status, out, err = run("watch", "--profiles", PROFILES, "--script", script, world=world)
        finally:
            os.unlink(script)
        self.assertEqual(status, 2)
        self.assertIn(script + ": top level: the world would hold more than 131072", err)

    def test_a_world_from_standard_input(self):
        with tempfile.TemporaryFile("w+") as f:
            json.dump({"displays": [{"device": "\\\\.\\STDIN1"}]}, f)
            f.seek(0)
            status, out, err = run("--world", "-", "displays", stdin=f)
        self.assertEqual((status, out), (0, "\\\\.\\STDIN1  (primary)\n  physical 0: Generic PnP Monitor\n    select with: -d STDIN1\n"), err)


def no_stdout():
    os.close(1)


class Output(unittest.TestCase):
    """A write that fails ends the command with a non-zero status."""

    def test_failed_writes(self):
        cases = [
            # (arguments, where stdout goes, exit status, words on stderr)
            (["displays"], "full", 1, "vcpctl: cannot write to standard output: No space left on device"),
            (["world"], "closed", 1, "vcpctl: cannot write to standard output: Bad file descriptor"),
            (["--help"], "full", 1, "cannot write to standard output"),
            (["demo"], "full", 1, "cannot write to standard output"),
            (["get", "nosuchfeature"], "full", 2, "unknown feature"),  # nothing to write: the error stands
        ]
        for args, where, status, words in cases:
            with self.subTest(args=args, stdout=where):
                with open("/dev/full", "w") as full:
                    got, out, err = run(*args, stdout=full if where == "full" else None,
                                        preexec_fn=no_stdout if where == "closed" else None)
                self.assertEqual(got, status, err)
                self.assertIn(words, err)

    def test_watch_into_a_full_disk_stops_and_cleans_up(self):
        with open("/dev/full", "w") as full:
            status, out, err = run("--trace", "watch", "--profiles", PROFILES, stdout=full)
        self.assertEqual(status, 1, err)
        self.assertIn("cannot write to standard output", err)
        calls = platform_calls(err)
        # The first report failed: the watcher is removed and the selection
        # released all the same.
        self.assertEqual([c for c in calls if c.startswith("SetVCPFeature")], [])
        self.assertIn("UnhookWinEvent(HOOK1)", calls)
        self.assertTrue(any(c.startswith("DestroyPhysicalMonitors(") for c in calls), calls)

    def test_a_failed_write_to_stderr_fails_too(self):
        with open("/dev/full", "w") as full:
            status, out, err = run("--trace", "get", "brightness", stderr=full)
        self.assertEqual((status, out), (1, "brightness = 80 (minimum 0, maximum 100)\n"))


def run_on_terminal(columns, *args):
    """Runs vcpctl with its stdout on a terminal of that many columns;
    returns (status, what the terminal showed)."""
    import fcntl
    import struct
    import termios
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(VCPCTL, [VCPCTL, *args])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 40, columns, 0, 0))
    shown = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the child ended and closed the terminal
            break
        if not chunk:
            break
        shown += chunk
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), shown.decode().replace("\r\n", "\n")


def words(text):
    """Text with every run of white space as one space: the same words,
    however they were wrapped."""
    return " ".join(text.split())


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

    def test_each_help_says_only_what_applies(self):
        files = "JSON of at most 16 MiB, nested at most 64 levels deep, with no key twice in one object"
        platform = "This build drives the real monitors of this PC"
        # (command, carries the paragraph on files, carries the platform note)
        cases = [([], True, True), (["displays"], False, False), (["watch"], True, False),
                 (["vcp"], False, False), (["vcp", "get"], False, False), (["caps"], False, False)]
        for command, has_files, has_platform in cases:
            with self.subTest(command=command):
                status, out, err = run(*command, "--help")
                self.assertEqual(status, 0)
                self.assertEqual(files in words(out), has_files)
                self.assertEqual(platform in words(out), has_platform)

    def test_help_fits_the_terminal(self):
        # Piped, 80 columns; on a terminal, its width; the same words at any.
        for command in self.COMMANDS + [["doctor"], ["dump"], ["load"]]:
            with self.subTest(command=command):
                status, piped, _ = run(*command, "--help")
                self.assertEqual(status, 0)
                self.assertEqual([line for line in piped.splitlines() if len(line) > 80], [])
                for columns in (50, 120):
                    status, shown = run_on_terminal(columns, *command, "--help")
                    self.assertEqual(status, 0)
                    self.assertEqual([line for line in shown.splitlines() if len(line) > columns], [])
                    self.assertEqual(words(shown), words(piped))
        # The descriptions begin in one column, wherever it lies.
        _, shown = run_on_terminal(120, "--help")
        self.assertIn("\n  --json" + " " * 22 + "print JSON", shown)

    def test_long_reports_wrap_on_a_terminal_only(self):
        for command in (["features"], ["caps", "-d", "DISPLAY2"]):
            with self.subTest(command=command):
                status, piped, _ = run(*command)
                self.assertEqual(status, 0)
                self.assertTrue(any(len(line) > 60 for line in piped.splitlines()))  # scripts get lines whole
                status, shown = run_on_terminal(60, *command)
                self.assertEqual(status, 0)
                self.assertEqual([line for line in shown.splitlines() if len(line) > 60], [])
                self.assertEqual(words(shown), words(piped))
        # A table row goes on under its last column.
        _, shown = run_on_terminal(60, "features")
        self.assertIn("  brightness          no VCP code  Luminance, by the\n" + " " * 35 + "platform's own", shown)

    def test_the_command_table_dump_says_what_the_help_does(self):
        status, out, err = run("__commands")
        self.assertEqual(status, 0, err)
        table = json.loads(out)
        listed = [c["name"] for c in table["commands"]]
        _, top, _ = run("--help")
        shown = [line.split()[0] for line in top.split("\nCommands:\n")[1].split("\n\n")[0].splitlines()
                 if line.startswith("  ") and not line.startswith("   ")]
        self.assertEqual(listed, shown)
        for command in table["commands"]:
            with self.subTest(command=command["name"]):
                takers = command["commands"] or [command]
                takes_d = all(any("--display" in o["names"] for o in c["options"]) for c in takers)
                # A command on monitors gets -d from main; one that asks the
                # service (status) may take a -d of its own.
                if {"each_monitor", "one_monitor"} & set(command["flags"]):
                    self.assertTrue(takes_d)
                elif command["name"] != "status":
                    self.assertFalse(takes_d)
                _, help_text, _ = run(*command["path"].split(), "--help")
                self.assertIn("Usage: " + command["usage"], help_text)

    def test_only_the_named_command_is_set_up_yet_any_order_parses(self):
        # The command is found before parsing, past the program's options
        # and --world's FILE, even one named like a command.
        folder = tempfile.mkdtemp()
        here = os.getcwd()
        try:
            os.chdir(folder)
            world = "get"
            with open(world, "w") as f:
                json.dump({"displays": [{"device": "\\\\.\\DISPLAY1"}]}, f)
            for args in (["--world", world, "displays"], ["--world=" + world, "displays"],
                         ["--json", "--world", world, "displays"], ["displays", "--world", world, "--json"]):
                with self.subTest(args=args):
                    status, out, err = run(*args)
                    self.assertEqual(status, 0, err)
                    self.assertIn("DISPLAY1", out)
                    self.assertNotIn("DISPLAY2", out)
        finally:
            os.chdir(here)
            shutil.rmtree(folder)

    def test_the_selector_example_is_of_this_platform(self):
        status, out, _ = run("get", "--help")
        self.assertEqual(status, 0)
        self.assertIn("e.g. card0-DP-1", words(out))
        self.assertNotIn("DISPLAY2", out)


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
        # And where to go from here.
        self.assertIn("== On your own", lines)
        self.assertIn("VCPB_PLATFORM=simulated", out[out.index("== On your own"):])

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
            # (7 is no mode DISPLAY1 lists: forced.)
            start, events = self.events("--profiles", PROFILES, "--default-mode", "7", "--script", script, "--force")
        finally:
            os.unlink(script)
        self.assertEqual(start["default_mode"], 7)
        self.assertEqual(events, [
            ("NOTES.EXE", [7], ["NOTES.EXE"]),  # notes.exe stored with the default mode in force: 7
            ("locked.exe", [7], []),
            ("NOTES.EXE", [], []),              # event 0x0A is not a foreground change
            ("NOTES.EXE", [7], ["NOTES.EXE"]),
        ])

    def test_a_world_script_with_applications_of_its_own(self):
        # The world's script is read once: its applications are added once,
        # when it is played, and not at all when --script replaces it.
        world = {"displays": [DISPLAY],
                 "script": {"applications": [{"image_path": "C:\\G\\Game.exe"}], "script": ["Game.exe"]}}
        start, events = self.events("--profiles", PROFILES, world=world)
        self.assertEqual(events, [("Game.exe", [1], [])])
        script = write_json(["D:\\Other\\Game.exe", "vcpctl.exe"])
        try:
            start, events = self.events("--profiles", PROFILES, "--script", script, world=world)
        finally:
            os.unlink(script)
        self.assertEqual(events, [("Game.exe", [1], []), ("vcpctl.exe", [], [])])  # this tool's own window
        with open(os.path.join(EXAMPLES, "script.json")) as f:
            world["script"] = json.load(f)
        start, events = self.events("--profiles", PROFILES, world=world)
        self.assertEqual([e[0] for e in events], ["Racer.EXE", "notes.exe", "locked.exe", "Racer.EXE", "Racer.EXE"])

    def test_watch_addresses_the_chosen_physical_monitor(self):
        # (DISPLAY2's monitors do not list 0xE0: forced.)
        status, out, err = run("--trace", "watch", "--profiles", PROFILES, "-d", "DISPLAY2", "-p", "1", "--force")
        self.assertEqual(status, 0, err)
        writes = [c for c in platform_calls(err) if c.startswith("SetVCPFeature(")]
        self.assertEqual(writes, ["SetVCPFeature(PM2, 0xE0, 3)", "SetVCPFeature(PM2, 0xE0, 1)",
                                  "SetVCPFeature(PM2, 0xE0, 2)", "SetVCPFeature(PM2, 0xE0, 1)"])

    def test_a_monitor_that_does_not_list_the_display_mode_is_told_so_and_sent_nothing(self):
        status, out, err = run("--trace", "watch", "--profiles", PROFILES, "-d", "DISPLAY2", "-p", "1")
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines()[:2], [
            "watching \\\\.\\DISPLAY2: 3 profile(s), default display mode 1",
            "  its capabilities do not list VCP 0xE0 (the library's own check): no display mode is sent to "
            "\\\\.\\DISPLAY2 (--force sends them)"])
        self.assertEqual([c for c in platform_calls(err) if c.startswith("SetVCPFeature(")], [])
        start = run_json("watch", "--profiles", PROFILES, "-d", "DISPLAY2")[0]
        self.assertFalse(start["switching"])
        self.assertTrue(run_json("watch", "--profiles", PROFILES)[0]["switching"])

    def test_a_mode_the_monitor_does_not_take_stops_watch_before_anything_is_written(self):
        # (mode, the default mode, what the refusal says): DISPLAY1 lists 0 to 4.
        cases = [
            ({"profiles": [{"executable": "a.exe", "mode": 9}]}, [], "a.exe's display mode 9: \\\\.\\DISPLAY1 "
             "lists 0, 1, 2, 3, 4 for it in its capabilities string, not 9; --force sends it anyway"),
            ({"profiles": [{"executable": "a.exe", "mode": "default"}]}, ["--default-mode", "5"],
             "the default display mode 5: \\\\.\\DISPLAY1 lists 0, 1, 2, 3, 4"),
        ]
        for profiles, args, words in cases:
            with self.subTest(words=words):
                table = write_json(profiles)
                try:
                    status, out, err = run("--trace", "watch", "--profiles", table, *args)
                finally:
                    os.unlink(table)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(words, err)
                self.assertEqual([c for c in platform_calls(err) if c.startswith(("SetVCPFeature", "SetWinEventHook"))],
                                 [])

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


class HostileNames(unittest.TestCase):
    """Names from a world, profile or script file reach messages with their
    control characters escaped (C0, DEL, C1, as caps shows bytes), so that
    no file can drive the terminal or forge a line; JSON keeps them as they
    are."""

    WORLD = {"displays": [{"device": "EVIL\u001b[2J", "physical_monitors": [{"description": "bell\u0007 \u0085x"}]},
                          {"device": "EMPTY\u007f", "physical_monitors": []}],
             "script": ["C:\\x\\a\nforged.exe"]}
    PROFILES = {"profiles": [{"executable": "a\nforged.exe", "mode": 2}]}

    def test_names_in_messages_are_escaped(self):
        world, profiles = write_json(self.WORLD), write_json(self.PROFILES)
        bad_key, bad_path = write_json({"displays": [{"device": "D", "\u001b]0;title\u0007": 1}]}), \
            write_json({"profiles": [{"executable": "C:\\d\u001b[31m\\x.exe", "mode": 1}]})
        try:
            # (arguments, the stream read, what it must say)
            cases = [
                (["--world", world, "displays"], 1, ["EVIL\\x1B[2J  (primary)", "physical 0: bell\\x07 \\xC2\\x85x",
                                                     "EMPTY\\x7F"]),
                (["--world", world, "watch", "--profiles", profiles], 1,
                 ["watching EVIL\\x1B[2J:", "foreground: a\\x0Aforged.exe", "matched application: a\\x0Aforged.exe"]),
                (["--world", world, "--trace", "get", "brightness", "-d", "EMPTY\x7f"], 2,
                 ["vcpctl: could not select EMPTY\\x7F: the platform gave no physical monitors"]),
                (["--world", bad_key, "displays"], 2, ["displays[0]: unknown key '\\x1B]0;title\\x07'"]),
                (["--world", world, "watch", "--profiles", bad_path], 2, ["'C:\\d\\x1B[31m\\x.exe' is a path"]),
            ]
            for args, stream, said in cases:
                with self.subTest(args=args[2:]):
                    result = run(*args)
                    for words in said:
                        self.assertIn(words, result[stream])
                    for control in "\x1b\x07\x7f\x85":
                        self.assertNotIn(control, result[1] + result[2])
                    self.assertEqual(result[stream].count("\n"), len(result[stream].splitlines()))
            # (One object per line, split on "\n" alone: U+0085 is a line
            # break to Python's splitlines.)
            status, out, err = run("--json", "--world", world, "displays")
            listing = json.loads(out.split("\n")[0])
            self.assertEqual([d["display"] for d in listing["displays"]], ["EVIL\u001b[2J", "EMPTY\u007f"])
            self.assertEqual(listing["displays"][0]["physical_monitors"][0]["description"], "bell\u0007 \u0085x")
        finally:
            for name in (world, profiles, bad_key, bad_path):
                os.unlink(name)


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

    def test_help_names_windows_device_names(self):
        status, out, err = run("get", "--help")
        self.assertEqual(status, 0, err)
        self.assertIn("e.g. \\\\.\\DISPLAY2 or DISPLAY2;", words(out))
        self.assertNotIn("card0-DP-1", out)
        self.assertEqual([line for line in out.splitlines() if len(line) > 80], [])
        self.assertEqual(run_json("maker"), [{"maker_display_attached": False}])


class WineErrors(unittest.TestCase):
    CASES = [
        (["get", "brightness"], 1, "could not select \\\\.\\DISPLAY1"),  # Wine's dxva2 gives no physical monitor
        (["get", "brightness", "-d", "DISPLAY9"], 3, "display not found: 'DISPLAY9'"),
        (["--world", "w.json", "displays"], 2, "needs the simulated platform"),
        (["watch", "--profiles", "p.json", "--script", "s.json"], 2, "--script needs the simulated platform"),
        (["watch", "--profiles", "p.json"], 2, "cannot read p.json: No such file or directory"),
        (["demo"], 2, "simulated platform"),
    ]

    def test_each_kind_of_error(self):
        for args, status, words in self.CASES:
            with self.subTest(args=args):
                got, out, err = run(*args)
                self.assertEqual((got, out), (status, ""), err)
                self.assertIn(words, err)

    def test_bad_command_lines(self):
        # Every display here fails to be selected (status 1): a status 2
        # shows the command line was refused first.
        run_bad_command_lines(self, native=False)

    def test_a_failed_write(self):
        with open("/dev/full", "w") as full:
            status, out, err = run("displays", stdout=full)
        self.assertEqual(status, 1, err)
        self.assertIn("cannot write to standard output: No space left on device", err)


def run_in_console(*args):
    """Runs vcpctl with a pseudo-terminal as its console; returns (status,
    what the terminal received)."""
    master, slave = pty.openpty()
    p = subprocess.Popen(RUNNER + [VCPCTL] + list(args), stdin=slave, stdout=slave, stderr=slave)
    os.close(slave)
    received = b""
    deadline = time.monotonic() + 150
    try:
        while time.monotonic() < deadline:
            ended = p.poll() is not None
            # Until the program has ended, and then what it left.
            while select.select([master], [], [], 0.05)[0]:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal closed
                    chunk = b""
                if not chunk:
                    ended = True
                    break
                received += chunk
            if ended:
                break
    finally:
        os.close(master)
    return p.wait(timeout=150), received.decode("utf-8", errors="replace")


class WineText(unittest.TestCase):
    """vcpctl.exe takes its command line and file names in UTF-16, and shows
    any name: UTF-8 into a pipe or a file, UTF-16 into a console."""

    def test_names_in_arguments_files_and_messages(self):
        directory = tempfile.mkdtemp()
        try:
            profiles = os.path.join(directory, "\u65e5\u672c \u00e9.json")
            with open(profiles, "w") as f:
                json.dump({"profiles": [{"exe": "x"}]}, f)
            status, out, err = run("watch", "--profiles", profiles)
            self.assertEqual(status, 2, err)
            self.assertIn(profiles + ": profiles[0]: unknown key 'exe'", err)
            status, out, err = run("get", "brightness", "-d", "DISPLAY\u00e9\U0001F600")
            self.assertEqual(status, 3, err)
            self.assertIn("display not found: 'DISPLAY\u00e9\U0001F600'", err)
        finally:
            shutil.rmtree(directory)

    def test_console_output(self):
        status, text = run_in_console("get", "brightness", "-d", "DISPLAY\u65e5\u672c\u00e9")
        self.assertEqual(status, 3, text)
        self.assertIn("display not found: 'DISPLAY\u65e5\u672c\u00e9'", text)
        status, text = run_in_console("maker")
        self.assertEqual(status, 0, text)
        self.assertIn("a display of the maker (OVX) is attached: no", text)


NATIVE_GROUPS = ["Session", "JsonOutput", "Errors", "Help", "Demo", "Watch", "Environment"]

if __name__ == "__main__":
    # The Wine groups run only when named, with VCPCTL_RUNNER set.
    unittest.main(argv=sys.argv[:1] + (sys.argv[1:] or NATIVE_GROUPS), verbosity=1)
