#!/usr/bin/env python3
"""vcpctl's completion: what `vcpctl __complete WORDS...` answers, and the
shims of data/completion, each loaded by its own shell and asked to
complete a command, an option, a feature name, a value's name, a file and a
display for -d.

    VCPCTL=path/to/vcpctl VCPCTL_COMPLETION=data/completion test_completion.py

The displays come from vcpctl at completion time: here from the simulated
world (VCPB_PLATFORM=simulated), never this machine's.
"""
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

VCPCTL = os.environ["VCPCTL"]
FOLDER = os.environ["VCPCTL_COMPLETION"]
# A clean environment: vcpctl first on PATH, the simulated world, no desktop.
ENV = {"PATH": os.path.dirname(os.path.abspath(VCPCTL)) + ":/usr/bin:/bin", "VCPB_PLATFORM": "simulated",
       "HOME": FOLDER, "LANG": "C.UTF-8", "TERM": "dumb"}

# A folder with a file in it, for the file names offered.
FILES = tempfile.mkdtemp()
with open(os.path.join(FILES, "world-example.json"), "w") as f:
    f.write("{}")

# (words typed, what must be offered)
CASES = [
    ("vcpctl ge", {"get"}),
    ("vcpctl get bri", {"brightness"}),
    ("vcpctl vcp s", {"set"}),
    ("vcpctl set brightness -10 --ver", {"--verify", "--version"}),
    ("vcpctl get -d DISP", {"DISPLAY1", "DISPLAY2"}),
    ("vcpctl --json query inp", {"input-source"}),
    ("vcpctl set input hdmi", {"hdmi-1", "hdmi-2"}),
    (f"vcpctl --world {FILES}/world-ex", {f"{FILES}/world-example.json"}),
]


def complete(*words):
    """What vcpctl __complete answers: (candidates, the directive line)."""
    r = subprocess.run([VCPCTL, "__complete", *words], capture_output=True, text=True, env=ENV, timeout=30)
    assert (r.returncode, r.stderr) == (0, ""), r
    lines = r.stdout.splitlines()
    return lines[:-1], (lines[-1] if lines else None)


class Program(unittest.TestCase):
    """The program's own answers, which every shell passes on."""

    FEATURES = None

    # (words after vcpctl, the last being completed; the candidates exactly,
    # or None for "at least these" given as a set; the directive)
    CASES = [
        (["ge"], ["get"], ":words"),
        (["vcp", ""], ["get", "set"], ":words"),
        (["__c"], [], ":words"),  # the hidden commands are for the shells and the build
        (["get", "brightness", "-d", ""], ["DISPLAY1", "DISPLAY2", "all"], ":words"),
        (["watch", "-d", "D"], ["DISPLAY1", "DISPLAY2"], ":words"),  # watch works on one monitor
        (["get", "--display=DISPLAY"], ["--display=DISPLAY1", "--display=DISPLAY2"], ":words"),
        (["--json", "query", "inp"], ["input-source"], ":words"),
        (["set", "input", "hd"], ["hdmi-1", "hdmi-2"], ":words"),
        (["set", "input-select", "display"], ["displayport-1", "displayport-2"], ":words"),
        (["vcp", "set", "0x60", "dv"], ["dvi-1", "dvi-2"], ":words"),
        (["vcp", "set", "E0", ""], [], ":words"),  # no such code: nothing to offer
        (["set", "brightness", ""], [], ":words"),  # a continuous feature's values have no names
        (["set", "brightnes", ""], [], ":words"),
        (["set", "3d-invert", ""], [], ":words"),  # it takes no VALUE
        (["get", "brightness", "x", ""], [], ":words"),  # nothing after the last argument
        (["--world", ""], [], ":files"),
        (["--world=w"], [], ":files"),
        (["load", ""], [], ":files"),
        (["watch", "--profiles", "p.json", "--script", "s"], [], ":files"),
        (["watch", "--default-mode", ""], [], ":words"),
        (["get", "--ph"], ["--physical"], ":words"),
        (["caps", "--r"], ["--raw", "--refresh"], ":words"),
        (["--v"], ["--version"], ":words"),
        (["get", "-"], {"-d", "--display", "-p", "--physical", "--json", "--world", "--trace", "-h", "--help"},
         ":words"),
        ([""], {"displays", "features", "get", "set", "vcp", "query", "caps", "dump", "load", "maker", "topology",
                "watch", "doctor", "demo", "world"}, ":words"),
        (["get", ""], {"brightness", "display-mode", "input", "volume"}, ":words"),
        (["query", ""], {"display-mode", "projector-model", "lowdraw"}, ":words"),
    ]

    def test_candidates(self):
        for words, wanted, directive in self.CASES:
            with self.subTest(words=words):
                offered, said = complete(*words)
                self.assertEqual(said, directive)
                if isinstance(wanted, set):
                    self.assertTrue(wanted <= set(offered), offered)
                    self.assertFalse([w for w in offered if w.startswith("__")])
                else:
                    self.assertEqual(offered, wanted)

    def test_the_displays_of_the_world_given(self):
        world = os.path.join(FILES, "two.json")
        with open(world, "w") as f:
            json.dump({"displays": [{"device": "\\\\.\\PROJ7"}, {"device": "card1-HDMI-A-1"}]}, f)
        self.assertEqual(complete("--world", world, "get", "-d", ""), (["PROJ7", "card1-HDMI-A-1", "all"], ":words"))
        self.assertEqual(complete("get", "--world=" + world, "-d", "c"), (["card1-HDMI-A-1"], ":words"))
        # A world that cannot be read: nothing at all, and no message.
        r = subprocess.run([VCPCTL, "__complete", "--world", "/nonexistent.json", "get", "-d", ""],
                           capture_output=True, text=True, env=ENV, timeout=30)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))


def bash_offers(line):
    words = line.split(" ")
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vcpctl; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash", os.path.join(FOLDER, "vcpctl.bash"),
                        *words], capture_output=True, text=True, env=ENV, timeout=30)
    assert r.returncode == 0, r.stderr
    return set(r.stdout.split())


def fish_offers(line):
    r = subprocess.run(["fish", "--no-config", "-c", 'source $argv[1]; complete -C $argv[2]',
                        os.path.join(FOLDER, "vcpctl.fish"), line], capture_output=True, text=True, env=ENV,
                       timeout=30)
    assert r.returncode == 0, r.stderr
    return {entry.split("\t")[0] for entry in r.stdout.splitlines()}


class Zsh:
    """An interactive zsh on a terminal of its own, with the completion in
    its fpath: a line typed with two tabs shows what completion offers."""


    def __init__(self):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(shutil.which("zsh"), ["zsh", "-f", "-i"], ENV)
        self.send(f"PS1='ready> '; fpath=({FOLDER} $fpath); autoload -Uz compinit; compinit -u -D; "
                  "zstyle ':completion:*' list-prompt ''\n")
        self.lines = 0
        self.settle()

    def send(self, text):
        os.write(self.fd, text.encode())

    def read_until(self, *wanted, timeout=20):
        """What the terminal showed until every one of `wanted` had appeared,
        or the timeout passed."""
        seen = ""
        deadline = time.monotonic() + timeout
        while not all(w in seen for w in wanted):
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    seen += os.read(self.fd, 65536).decode(errors="replace")
                except OSError:
                    break
        return seen

    def settle(self):
        """Waits until the shell has run everything sent so far: the output
        of a command whose text, as echoed, differs from what it prints."""
        self.lines += 1
        self.send(f"echo settled''{self.lines}\n")
        self.read_until(f"settled{self.lines}")

    def offers(self, line, wanted):
        self.send(line + "\t\t")
        seen = self.read_until(*wanted)
        return {w for w in wanted if w in seen}

    def close(self):
        # Whatever the line holds is never run: the shell ends at once.
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


class Completion(unittest.TestCase):
    def test_bash(self):
        for line, wanted in CASES:
            with self.subTest(line=line):
                self.assertTrue(wanted <= bash_offers(line), bash_offers(line))

    def test_fish(self):
        for line, wanted in CASES:
            with self.subTest(line=line):
                self.assertTrue(wanted <= fish_offers(line), fish_offers(line))

    def test_zsh(self):
        for line, wanted in CASES:
            with self.subTest(line=line):
                zsh = Zsh()  # a shell for each line: nothing left over from the one before
                try:
                    self.assertEqual(zsh.offers(line, wanted), wanted)
                finally:
                    zsh.close()

    def test_nothing_offered_after_a_value(self):
        # The value of set and a file name of load are no place for names.
        self.assertEqual(bash_offers("vcpctl set brightness b"), set())
        self.assertEqual(fish_offers("vcpctl set brightness b"), set())

    def test_the_shims_are_short(self):
        # The logic lives in vcpctl; a shim only passes the words on.
        for name in ("vcpctl.bash", "_vcpctl", "vcpctl.fish"):
            with self.subTest(shim=name), open(os.path.join(FOLDER, name)) as f:
                self.assertLess(len(f.read().splitlines()), 25)


if __name__ == "__main__":
    try:
        unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
    finally:
        shutil.rmtree(FILES)
