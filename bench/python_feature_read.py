"""A feature read through the Python package beside the same call from C,
in one run, on the simulated platform of one shared library.

    cmake --preset bench && cmake --build --preset bench --target vcpbridge
    /usr/bin/python3 bench/python_feature_read.py [--library build/bench/libvcpbridge.so.1] [--rounds 21]

The C driver (python_feature_read.c) is compiled here against include/ and
linked to the library; the Python side times ``monitor.brightness`` (the
package's property: lock, ctypes call, Reading) and, to show where the time
goes, the bare ctypes call with the package's prototype. Each figure is the
median over the rounds of the mean of one round's calls; the world's call
log is cleared between rounds, outside the timing.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import timeit
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]


def c_figure(library: Path, rounds: int, calls: int) -> float:
    with tempfile.TemporaryDirectory() as scratch:
        driver = Path(scratch) / "driver"
        subprocess.run(["cc", "-O2", "-std=c11", "-Wall", "-Wextra", "-Werror", f"-I{SOURCE / 'include'}", "-o", str(driver),
                        str(SOURCE / "bench" / "python_feature_read.c"), str(library.resolve()),
                        f"-Wl,-rpath,{library.resolve().parent}"], check=True)
        out = subprocess.run([str(driver), str(rounds), str(calls)], check=True, capture_output=True, text=True)
        return float(out.stdout)


def python_figures(rounds: int, calls: int) -> tuple[float, float]:
    import vcpbridge
    from vcpbridge import _library, simulation as sim

    sim.reset()
    sim.add_display("\\\\.\\DISPLAY1", 1)
    with vcpbridge.select("\\\\.\\DISPLAY1") as m:
        bare = _library.library().call["Projector_GET_Brightness"]
        cells = [ctypes.c_uint32() for _ in range(3)]
        refs = [ctypes.byref(c) for c in cells]

        def timed(statement) -> float:
            per_call = []
            for _ in range(rounds):
                sim.clear_log()
                per_call.append(timeit.timeit(statement, number=calls) / calls * 1e9)
            return statistics.median(per_call)

        package = timed(lambda: m.brightness)
        ctypes_only = timed(lambda: bare(*refs))
    return package, ctypes_only


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", type=Path, default=SOURCE / "build" / "bench" / "libvcpbridge.so.1")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--calls", type=int, default=10000)
    args = parser.parse_args()
    os.environ["VCPBRIDGE_LIBRARY"] = str(args.library)
    sys.path.insert(0, str(SOURCE / "bindings" / "python" / "src"))
    c = c_figure(args.library, args.rounds, args.calls)
    package, bare = python_figures(args.rounds, args.calls)
    print("| call | ns per call | over C |")
    print("|---|---:|---:|")
    print(f"| C: `Projector_GET_Brightness` | {c:.0f} | |")
    print(f"| Python: ctypes, the package's prototype | {bare:.0f} | {bare - c:+.0f} |")
    print(f"| Python: `monitor.brightness` | {package:.0f} | {package - c:+.0f} |")
    verdict = "met" if package - c <= 5000 else "MISSED"
    print(f"\nbudget: at most 5 us over C: {verdict} ({(package - c) / 1000:.2f} us)")


if __name__ == "__main__":
    main()
