#!/usr/bin/env python3
"""The completion scripts that the build made, each loaded by its own shell
and asked to complete a command, a feature name and a display for -d.

    VCPCTL=path/to/vcpctl VCPCTL_COMPLETION=build/completion test_completion.py

The displays come from vcpctl at completion time: here from the simulated
world (VCPB_PLATFORM=simulated), never this machine's.
"""
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest

VCPCTL = os.environ["VCPCTL"]
FOLDER = os.environ["VCPCTL_COMPLETION"]
# A clean environment: vcpctl first on PATH, the simulated world, no desktop.
ENV = {"PATH": os.path.dirname(os.path.abspath(VCPCTL)) + ":/usr/bin:/bin", "VCPB_PLATFORM": "simulated",
       "HOME": FOLDER, "LANG": "C.UTF-8", "TERM": "dumb"}

# (words typed, what must be offered)
CASES = [
    ("vcpctl ge", {"get"}),
    ("vcpctl get bri", {"brightness"}),
    ("vcpctl vcp s", {"set"}),
    ("vcpctl set brightness -10 --ver", {"--verify", "--version"}),
    ("vcpctl get -d DISP", {"DISPLAY1", "DISPLAY2"}),
    ("vcpctl --json query inp", {"input-source"}),
]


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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
