"""vcpctl rules check and simulate, and watch --rules, as people run them:
the binary (VCPCTL) on the built-in simulated world, with rule files made
here and XDG_CONFIG_HOME pointing into a scratch folder."""
import json
import os
import shutil
import subprocess
import time
import sys
import tempfile
import unittest

VCPCTL = os.environ.get("VCPCTL", "vcpctl")

RULES = """
[place]
latitude = 48.14
longitude = 11.58
[monitors.main]
select = "DISPLAY1"
brightness = { min = 10, max = 90 }
[[schedule]]
name = "morning"
at = "sunrise"
brightness = 80
[[schedule]]
name = "evening"
at = "sunset - 30m"
brightness = 40
[[app]]
name = "games"
match = "steam_app_*"
monitors = "main"
brightness = 100
display_mode = 3
[light]
over_time = false
[[light.curve]]
points = [[0, 10], [1000, 90]]
[panel]
monitors = "all"
"""


class Rules(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, VCPB_PLATFORM="simulated", XDG_CONFIG_HOME=self.scratch.name, TZ="Europe/Berlin")
        os.mkdir(os.path.join(self.scratch.name, "vcpbridge"))
        self.file = os.path.join(self.scratch.name, "vcpbridge", "rules.toml")
        with open(self.file, "w") as f:
            f.write(RULES)

    def tearDown(self):
        self.scratch.cleanup()

    def run_vcpctl(self, *args):
        p = subprocess.run([VCPCTL, *args], capture_output=True, text=True, env=self.env, timeout=60)
        return p.returncode, p.stdout, p.stderr

    def simulate(self, *args):
        status, out, err = self.run_vcpctl("--json", "rules", "simulate", *args)
        self.assertEqual(status, 0, err)
        return json.loads(out)

    def winner(self, status, display, feature):
        for m in status["monitors"]:
            if m["display"] == display:
                for c in m["codes"]:
                    if c["feature"] == feature:
                        return c
        return None

    def test_check_explains_a_good_file_and_names_each_problem_of_a_bad_one(self):
        status, out, err = self.run_vcpctl("rules", "check")  # the XDG place
        self.assertEqual(status, 0, err)
        self.assertIn("good: 2 schedule step(s), 1 application rule(s), 1 light curve(s), the panel followed", out)
        self.assertIn("schedule 'morning' at sunrise (today ", out)
        with open(self.file, "a") as f:
            f.write("[[schedule]]\nat = \"24:00\"\nbrightnes = 3\n")
        status, out, err = self.run_vcpctl("rules", "check", self.file)
        self.assertEqual(status, 2)
        step = RULES.count("\n") + 1  # the line of the [[schedule]] added
        self.assertIn(f"rules.toml:{step + 1}:6: at: '24:00' is no time of day", out)
        self.assertIn(f"rules.toml:{step + 2}:1: unknown key 'brightnes' in [[schedule]] (did you mean 'brightness'?)",
                      out)
        self.assertIn("refused; nothing in it applies", out)
        status, out, err = self.run_vcpctl("--json", "rules", "check", self.file)
        report = json.loads(out)
        self.assertFalse(report["ok"])
        self.assertEqual([p["line"] for p in report["problems"]], [step + 1, step + 2, step])

    def test_simulate_says_which_rule_wins_at_each_moment(self):
        cases = [
            # at, extra arguments, DISPLAY1's brightness: value and layer
            ("2027-06-21 12:00", [], 74, "schedule"),          # morning: 80 % of 10..90
            ("2027-06-21 21:00", [], 42, "schedule"),          # evening
            ("2027-06-21 12:00", ["--app", "steam_app_70"], 90, "app"),
            ("2027-06-21 12:00", ["--light", "1000"], 74, "schedule"),  # time over light
        ]
        for at, extra, value, layer in cases:
            with self.subTest(at=at, extra=extra):
                c = self.winner(self.simulate("--at", at, *extra), "\\\\.\\DISPLAY1", "brightness")
                self.assertIsNotNone(c)
                self.assertEqual((c["value"], c["layer"]), (value, layer))
        # The application's display mode, and what the game overrides.
        s = self.simulate("--at", "2027-06-21 12:00", "--app", "steam_app_70", "--light", "0", "--panel", "50")
        self.assertEqual(self.winner(s, "\\\\.\\DISPLAY1", "display_mode")["value"], 3)
        over = [o["layer"] for o in self.winner(s, "\\\\.\\DISPLAY1", "brightness")["over"]]
        self.assertEqual(over, ["schedule", "panel", "light"])
        # The panel, below the schedule: DISPLAY2 follows the schedule.
        self.assertEqual(self.winner(s, "\\\\.\\DISPLAY2", "brightness")["layer"], "schedule")

    def test_simulate_refuses_a_moment_that_is_no_time(self):
        for at in ["2027-02-30 12:00", "2027-06-21 25:00", "tomorrow"]:
            with self.subTest(at=at):
                status, out, err = self.run_vcpctl("rules", "simulate", "--at", at)
                self.assertEqual(status, 2)
                self.assertIn("is no local time", err)
        status, out, err = self.run_vcpctl("rules", "simulate", "--panel", "120")
        self.assertEqual(status, 2)

    def test_watch_runs_rules_on_this_pc_only(self):
        status, out, err = self.run_vcpctl("watch", "--rules", self.file)
        self.assertEqual(status, 2)
        self.assertIn("needs the Linux platform", err)
        os.unlink(self.file)
        status, out, err = self.run_vcpctl("watch")
        self.assertEqual(status, 2)
        self.assertIn("watch needs --profiles FILE or --rules FILE (or a vcpbridge/rules.toml", err)


class Status(unittest.TestCase):
    """rules status asks the service on the session bus: a stand-in made
    with python3-dbusmock answers GetRulesStatus as the service files it
    (each kind of rules under its name)."""

    STATUS = {
        "rule_file": {
            "file": "/home/u/.config/vcpbridge/rules.toml", "now": "2027-06-21 12:00:00",
            "front": {"executable": "steam_app_70", "app_id": "", "class": "", "rule": "games"},
            "light": None, "panel": 40.0,
            "monitors": [{"id": "m0123456789abcdef", "display": "card0-DP-1", "name": "main", "codes": [
                {"code": "0x10", "feature": "brightness", "value": 90, "rule": "games", "layer": "app",
                 "over": [{"rule": "morning", "layer": "schedule", "value": 74}]}]}],
            "next_event": "2027-06-21 20:47:00"},
        "profiles": {"mode": 3},
    }

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        address = "unix:path=" + os.path.join(self.scratch.name, "bus")
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=" + address],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
        self.mock = None
        for _ in range(100):
            if os.path.exists(os.path.join(self.scratch.name, "bus")):
                break
            time.sleep(0.05)

    def tearDown(self):
        for p in (self.mock, self.daemon):
            if p:
                p.terminate()
                p.wait()
        self.scratch.cleanup()

    def start_service(self):
        self.mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "org.vcpbridge.Displays1",
                                      "/org/vcpbridge/Displays1", "org.vcpbridge.Displays1.Manager"],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["gdbus", "wait", "--session", "--timeout", "10", "org.vcpbridge.Displays1"], env=self.env,
                       check=True)
        code = "ret = " + repr(json.dumps(self.STATUS))
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.vcpbridge.Displays1", "--object-path",
                        "/org/vcpbridge/Displays1", "--method", "org.freedesktop.DBus.Mock.AddMethod",
                        "org.vcpbridge.Displays1.Manager", "GetRulesStatus", "", "s", code],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)

    def run_vcpctl(self, *args):
        p = subprocess.run([VCPCTL, *args], capture_output=True, text=True, env=self.env, timeout=60)
        return p.returncode, p.stdout, p.stderr

    @unittest.skipUnless(shutil.which("dbus-daemon") and shutil.which("gdbus"), "needs dbus-daemon and gdbus")
    def test_status_tells_what_the_service_applies_and_why(self):
        status, out, err = self.run_vcpctl("rules", "status")
        self.assertEqual(status, 1)
        self.assertIn("is 'vcpctl serve' running?", err)
        self.start_service()
        status, out, err = self.run_vcpctl("rules", "status")
        self.assertEqual(status, 0, err)
        self.assertIn("at 2027-06-21 12:00:00, steam_app_70 in front (rule games), panel at 40 %", out)
        self.assertIn("card0-DP-1 (main)\n  brightness 90 by app 'games' (over schedule 'morning' 74)", out)
        status, out, err = self.run_vcpctl("--json", "rules", "status")
        report = json.loads(out)
        self.assertEqual(report["monitors"][0]["codes"][0]["rule"], "games")
        self.assertEqual(report["also"], {"profiles": {"mode": 3}})


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
