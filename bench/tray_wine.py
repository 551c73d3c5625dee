"""vcpbridge-tray.exe under Wine, measured as tests/win32/tray runs it: on a
Wine desktop under Xvfb, beside the stand-in dxva2.dll with two monitors.

    python3 bench/tray_wine.py BUILD_DIR [--drags N] [--rest SECONDS]

BUILD_DIR is build/win64 or build/win32, built with its tests (the driver
and the stand-in are test programs). Prints one line per figure:
  start to icon        from the process's creation (GetProcessTimes) to
                       Shell_NotifyIcon's answer, as the tray notes it; and
                       from `wine vcpbridge-tray.exe` to the driver seeing the icon
  at rest              after the flyout was shown and closed: private bytes,
                       working set and handles as Windows (Wine) counts them;
                       the Linux process's private memory (smaps_rollup) and
                       threads; processor time and wake-ups (context switches)
                       over the rest period
  slider drag          100 moves 10 ms apart (TBM_SETPOS + WM_HSCROLL, as a
                       drag sends them): writes that reach the monitor, the
                       last value, and the time from the last move to its write
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def linux_process(name):
    """The Linux process that runs the Windows one: Wine gives it the
    program's path as the first word of its command line."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                first = f.read().split(b"\0")[0]
        except OSError:
            continue
        if first.endswith(name.encode()):
            return int(pid)
    return None


def linux_figures(pid):
    out = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Rss", "Private_Clean", "Private_Dirty"):
                out[key] = int(rest.split()[0])
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Threads", "voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                out[key] = int(rest.split()[0])
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    out["cpu_ticks"] = int(fields[11]) + int(fields[12])
    # Every thread's switches, not only the first one's.
    switches = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
    out["switches"] = switches
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--drags", type=int, default=5)
    ap.add_argument("--rest", type=float, default=10)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    arch = "win64" if build.rstrip("/").endswith("64") else "win32"
    os.environ.update(TRAY_DIR=os.path.join(build, "tray-test"), TRAY_PREFIX=os.path.join(build, "wineprefix-tray"),
                      TRAY_ARCH=arch)
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "win32", "tray"))
    import test_tray as t  # noqa: E402

    t.init_prefix()
    with tempfile.TemporaryDirectory() as folder:
        desktop = t.Desktop(folder, {})
        try:
            started = time.monotonic()
            desktop.start_tray()
            if desktop.driver("icon").returncode != 0:
                sys.exit("no icon")
            seen_icon = time.monotonic() - started
            with open(os.path.join(folder, "trace")) as f:
                inner = int(re.search(r"icon added, (\d+) ms after", f.read()).group(1))
            print("%s start to icon: %d ms in the process, %.0f ms from `wine vcpbridge-tray.exe` to the icon seen"
                  % (arch, inner, seen_icon * 1000))

            desktop.driver("open")
            desktop.driver("hide")
            # Settled: the flyout hidden (Wine waits up to 2 s for X to
            # unmap a window) and the settings file written.
            time.sleep(5)
            pid = linux_process("vcpbridge-tray.exe")
            # Nothing asks the tray anything meanwhile: the figures after the
            # rest are taken before the driver's question below wakes it.
            linux_before = linux_figures(pid)
            time.sleep(a.rest)
            linux_after = linux_figures(pid)
            after = desktop.driver("stats").stdout.split()
            time.sleep(0.5)
            with open(os.path.join(folder, "trace")) as f:
                use = re.findall(r"use: (\d+) private bytes, (\d+) working set, (\d+) handles, (\d+) user objects, "
                                 r"(\d+) GDI objects", f.read())[-1]
            private, working, handles, user, gdi = map(int, use)
            # Wine counts neither of these (it answers 0): the handles then
            # from the system's handle table, as the driver reads it.
            handles = handles or int(after[3])
            hz = os.sysconf("SC_CLK_TCK")
            print("%s at rest: %.2f MB private, %.2f MB working set, %d handles, %d user and %d GDI objects "
                  "(the process's own counts under Wine); "
                  "Linux process: %.1f MB private, %.1f MB resident, %d threads; over %.0f s: %d ms processor, "
                  "%d context switches"
                  % (arch, private / 2**20, working / 2**20, handles, user, gdi,
                     (linux_after["Private_Clean"] + linux_after["Private_Dirty"]) / 1024, linux_after["Rss"] / 1024,
                     linux_after["Threads"], a.rest,
                     (linux_after["cpu_ticks"] - linux_before["cpu_ticks"]) * 1000 // hz,
                     linux_after["switches"] - linux_before["switches"]))

            # What any Windows program with a window costs under Wine: the
            # driver's own window, idle, measured the same way.
            floor = subprocess.Popen(["wine", t.DRIVER, "front"], env=desktop.env, cwd=t.TRAY_DIR,
                                     stdout=subprocess.PIPE, text=True)
            floor.stdout.readline()
            time.sleep(2)
            floor_pid = linux_process("tray_driver.exe")
            f_before = linux_figures(floor_pid)
            time.sleep(a.rest)
            f_after = linux_figures(floor_pid)
            floor.kill()
            floor.wait()
            print("%s the floor, an idle window of a Windows program under Wine: Linux process %.1f MB private, "
                  "%.1f MB resident, %d threads; %d context switches over %.0f s"
                  % (arch, (f_after["Private_Clean"] + f_after["Private_Dirty"]) / 1024, f_after["Rss"] / 1024,
                     f_after["Threads"], f_after["switches"] - f_before["switches"], a.rest))

            counts, lags, goals = [], [], []
            for n in range(a.drags):
                desktop.driver("open")
                low, high = (0, 100) if n % 2 == 0 else (100, 0)
                seen = len(desktop.write_log())
                p = desktop.driver("drag", 0, low, high, 100, 10)
                first_move = int(re.search(r"first move at (\d+)", p.stdout).group(1))
                last_move = int(re.search(r"last move at (\d+)", p.stdout).group(1))
                # The goal of the service issue, for the drag's own length.
                goals.append(1 + (last_move - first_move) // 50 + 2)
                writes = desktop.wait_for_writes(lambda w: [v for m, _, c, v in w if m == 1][-1:] == [high], seen)
                mine = [(at, v) for m, at, c, v in writes if m == 1 and c == 0x10]
                counts.append(len(mine))
                lags.append(mine[-1][0] - last_move)
            print("%s slider drag of 100 moves 10 ms apart, %d drags: %s writes reached the monitor "
                  "(the goal for each drag's length: at most %s), the last value each time; last move to its write: "
                  "median %d ms, at most %d ms"
                  % (arch, a.drags, "/".join(map(str, counts)), "/".join(map(str, goals)),
                     statistics.median(lags), max(lags)))
        finally:
            desktop.stop()


if __name__ == "__main__":
    main()
