"""The examples of docs/python.md that need no monitor run as they are
written, in a Python of their own with nothing set but where the package
and its library are: every Python block of its section on simulated
worlds."""

import os
import re
import subprocess
import sys

import pytest

from conftest import HERE, SOURCE

PAGE = SOURCE / "docs" / "python.md"


def blocks(section):
    text = PAGE.read_text(encoding="utf-8")
    start = text.index(f"\n## {section}\n")
    end = text.find("\n## ", start + 1)
    return re.findall(r"```python\n(.*?)```", text[start:end if end >= 0 else None], re.S)


def test_the_section_has_its_examples():
    assert len(blocks("Simulated worlds")) == 2


@pytest.mark.parametrize("index", range(2))
def test_a_simulation_example_runs_as_written(index, tmp_path):
    env = {"PATH": os.environ.get("PATH", "/usr/bin"), "VCPBRIDGE_LIBRARY": os.environ["VCPBRIDGE_LIBRARY"],
           "PYTHONDONTWRITEBYTECODE": "1"}
    if not os.environ.get("VCPB_PYTHON_INSTALLED"):
        env["PYTHONPATH"] = str(HERE.parent / "src")
    for name in ("LD_PRELOAD", "ASAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    run = subprocess.run([sys.executable, "-c", blocks("Simulated worlds")[index]], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    if index == 0:
        assert run.stdout.splitlines()[-1] == "[]"  # no problems
