"""Builds the package's wheel with the shared library inside, offline.

    /usr/bin/python3 bindings/python/build_wheel.py --library build/dev/libvcpbridge.so.1 --out dist/

The package's sources are copied to a scratch folder with the library beside
them (without its debug sections), so the source tree stays clean, and built
there with the system's build and setuptools (no isolation, no download).
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent


def windows_platform(dll: Path) -> str:
    """The wheel platform of a DLL, from its PE header's machine field."""
    data = dll.read_bytes()
    pe = int.from_bytes(data[0x3C:0x40], "little")
    machine = int.from_bytes(data[pe + 4:pe + 6], "little")
    platforms = {0x14C: "win32", 0x8664: "win_amd64"}
    if data[pe:pe + 4] != b"PE\0\0" or machine not in platforms:
        raise SystemExit(f"{dll}: not a 32- or 64-bit x86 DLL")
    return platforms[machine]


def build(library: Path, out: Path) -> Path:
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        tree = Path(scratch) / "python"
        shutil.copytree(HERE, tree, ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info", "dist"))
        name = "vcpbridge.dll" if library.suffix == ".dll" else "libvcpbridge.so.1"
        target = tree / "src" / "vcpbridge" / name
        shutil.copyfile(library.resolve(), target)
        if name.endswith(".so.1") and shutil.which("strip"):
            subprocess.run(["strip", "--strip-debug", str(target)], check=True)
        env = dict(os.environ)
        if name.endswith(".dll"):
            env["VCPBRIDGE_WHEEL_PLATFORM"] = windows_platform(target)
        before = set(out.glob("*.whl"))
        subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", str(out), str(tree)],
                       check=True, stdout=subprocess.DEVNULL, env=env)
        made = sorted(set(out.glob("*.whl")) - before) or sorted(out.glob("vcpbridge-*.whl"))
        return made[-1]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", type=Path, required=True, help="the built libvcpbridge.so.1 (or vcpbridge.dll)")
    parser.add_argument("--out", type=Path, required=True, help="where the wheel goes")
    args = parser.parse_args()
    print(build(args.library, args.out))


if __name__ == "__main__":
    main()
