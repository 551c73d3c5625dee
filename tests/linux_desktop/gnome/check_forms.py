#!/usr/bin/env python3
"""The extension's two forms as the build made them: each script parses
(gjs reads the 45+ modules up to their imports, which only a newer Shell
has, so this is all that can be tried of them here), no placeholder of
the build's templates is left, and each names the Shell versions it is
for.

Usage: check_forms.py BUILD_FOLDER (the build's gnome-shell/)"""

import json
import os
import subprocess
import sys


def main():
    folder = sys.argv[1]
    problems = []
    for form, versions in (("legacy", ["43", "44"]), ("module", ["45", "46", "47", "48", "49"])):
        metadata = json.load(open(os.path.join(folder, form, "metadata.json")))
        if metadata["shell-version"] != versions:
            problems.append(f"{form}: shell-version {metadata['shell-version']}")
        for script in ("extension.js", "prefs.js"):
            path = os.path.join(folder, form, script)
            text = open(path).read()
            if "@SOURCES@" in text or "@PREFS@" in text:
                problems.append(f"{path}: a template's placeholder is left")
            args = ["gjs", "-m", path] if form == "module" else ["gjs", path]
            run = subprocess.run(args, capture_output=True, text=True, timeout=30,
                                 env={**os.environ, "DISPLAY": "", "WAYLAND_DISPLAY": ""})
            if "SyntaxError" in run.stderr or "Failed to parse" in run.stderr:
                problems.append(f"{path} does not parse:\n{run.stderr}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
