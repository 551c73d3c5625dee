"""The wheel, built offline with the library inside, installed into a fresh
virtual environment without the source tree or the .deb, and run against a
simulated world."""

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import build_wheel  # noqa: E402

SCRIPT = textwrap.dedent(r"""
    import sys, vcpbridge
    from vcpbridge import simulation as sim
    assert vcpbridge.library_path().startswith(sys.prefix), vcpbridge.library_path()
    sim.reset()
    d = sim.add_display("\\\\.\\DISPLAY1", 1)
    sim.set_vcp(d, 0, 0xE0, 1, 4)
    with vcpbridge.select(vcpbridge.displays()[0].name) as m:
        m.display_mode = "+2"
        print(m.display_mode.current)
    print([line for line in sim.log() if line.startswith("SetVCPFeature")])
    sim.load_world()  # vcpctl's built-in world rides in the wheel
    print([p.description for d in vcpbridge.displays() for p in d.physical])
""")


@pytest.mark.skipif(not Path("/usr/bin/python3").exists(), reason="needs the system's Python with venv")
def test_the_wheel_installs_and_runs_without_the_source_tree(tmp_path):
    wheel = build_wheel.build(Path(os.environ["VCPBRIDGE_LIBRARY"]), tmp_path / "dist")
    assert wheel.name.startswith("vcpbridge-1.0.0-py3-none-")
    venv = tmp_path / "venv"
    # With the system's packages seen: its python3-jeepney is the wheel's
    # one dependency, which an offline install cannot fetch.
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "--no-index", "--quiet", str(wheel)], check=True)
    env = {k: v for k, v in os.environ.items() if k not in ("VCPBRIDGE_LIBRARY", "PYTHONPATH")}
    run = subprocess.run([str(python), "-c", SCRIPT], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["3", "['SetVCPFeature(PM2, 0xE0, 3)']",
                                       "['OVX P1 projector', 'Generic PnP Monitor', 'Generic PnP Monitor']"]


@pytest.mark.skipif(not Path("/usr/bin/python3").exists(), reason="needs the system's Python with build")
@pytest.mark.parametrize("what", [["--wheel"], ["--sdist"], []])
def test_the_standard_build_without_the_library_stops_and_names_build_wheel(tmp_path, what):
    # What a Python developer types first, in a copy of the package as it
    # stands in the source tree (no library inside): no package at all, and
    # the way to one.
    tree = tmp_path / "python"
    shutil.copytree(HERE.parent, tree, ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "dist",
                                                                      "*.egg-info", "*.so.1", "*.dll"))
    out = tmp_path / "dist"
    run = subprocess.run(["/usr/bin/python3", "-m", "build", "--no-isolation", *what, "--outdir", str(out), str(tree)],
                         capture_output=True, text=True)
    assert run.returncode != 0
    assert "build_wheel.py --library build/dev/libvcpbridge.so.1" in run.stdout + run.stderr
    assert not out.exists() or not list(out.iterdir())


@pytest.mark.parametrize("preset, platform", [("win32", "win32"), ("win64", "win_amd64")])
def test_a_wheel_of_the_windows_dll_is_tagged_for_windows(tmp_path, preset, platform):
    from conftest import SOURCE
    dll = SOURCE / "build" / preset / "vcpbridge.dll"
    if not dll.exists():
        pytest.skip(f"the {preset} preset is not built")
    wheel = build_wheel.build(dll, tmp_path)
    assert wheel.name == f"vcpbridge-1.0.0-py3-none-{platform}.whl"
