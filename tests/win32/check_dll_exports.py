#!/usr/bin/env python3
"""Checks the built vcpbridge.dll against the export list, from the outside.

Reads the DLL with the toolchain's objdump and windres and fails unless:
the image is of the architecture asked for (32-bit x86, PE32; or x64,
PE32+); its export table holds exactly the names of
src/exports/export_list.h (whose size tests/export_list_test.cpp checks), under their Windows names, with one address per entry
point (the alias shares its target's); it imports only the system DLLs, each
seam operation from the DLL that implements it on Windows, and no runtime
DLL of the toolchain; and it carries the project's version resource (which
names the architecture on x64). The export names are the same strings on
both architectures.
"""
import argparse
import re
import subprocess
import sys

ROW = re.compile(r'^VCPB_EXPORT\((\w+),\s*"([^"]+)",\s*(\d+),\s*(CDECL|STDCALL),\s*(\w+)\)')
ALIAS = re.compile(r'^VCPB_ALIAS\((\w+),\s*(\w+)\)')

ALLOWED_IMPORTS = {"dxva2.dll", "user32.dll", "kernel32.dll", "shlwapi.dll", "msvcrt.dll"}
# What the backend must take from each system DLL: every seam operation,
# bound at link time.
REQUIRED_IMPORTS = {
    "dxva2.dll": {
        "GetNumberOfPhysicalMonitorsFromHMONITOR", "GetPhysicalMonitorsFromHMONITOR", "DestroyPhysicalMonitors",
        "SetVCPFeature", "GetVCPFeatureAndVCPFeatureReply", "SetMonitorBrightness", "SetMonitorContrast",
        "SetMonitorRedGreenOrBlueGain", "GetMonitorBrightness", "GetMonitorContrast",
        "GetMonitorRedGreenOrBlueGain", "GetCapabilitiesStringLength", "CapabilitiesRequestAndCapabilitiesReply",
    },
    "user32.dll": {
        "EnumDisplayMonitors", "GetMonitorInfoW", "SetWinEventHook", "UnhookWinEvent", "GetForegroundWindow",
        "GetWindowThreadProcessId", "EnumDisplayDevicesW", "GetDisplayConfigBufferSizes", "QueryDisplayConfig",
    },
    "kernel32.dll": {"OpenProcess", "QueryFullProcessImageNameW", "CloseHandle"},
    "shlwapi.dll": {"PathFindFileNameW"},
    "msvcrt.dll": {"malloc", "free"},
}
# objdump -f's format and architecture, and the optional header's magic.
ARCHITECTURES = {
    "x86": ("pei-i386", "i386", "010b", "PE32"),
    "x64": ("pei-x86-64", "i386:x86-64", "020b", "PE32+"),
}
TOOLCHAIN_RUNTIME = re.compile(r"^(libgcc_s|libstdc\+\+|libwinpthread|libssp|libatomic)", re.I)


def read_list(path):
    rows, aliases = [], {}
    for line in open(path, encoding="utf-8"):
        if m := ROW.match(line):
            rows.append({"c": m[1], "windows": m[2], "args": int(m[3]), "conv": m[4], "kind": m[5]})
        elif m := ALIAS.match(line):
            aliases[m[1]] = m[2]
    return rows, aliases


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def section(text, start):
    """Lines after the line that starts with `start`, up to the next blank line."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.strip().startswith(start):
            out = []
            for follow in lines[i + 1:]:
                if not follow.strip():
                    break
                out.append(follow)
            return out
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--arch", choices=sorted(ARCHITECTURES), default="x86")
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--windres", required=True)
    ap.add_argument("--list", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--nm")
    ap.add_argument("--implib")
    ap.add_argument("dll")
    a = ap.parse_args()

    problems = []
    rows, aliases = read_list(a.list)
    by_windows = {r["windows"]: r for r in rows}
    if not rows:
        problems.append(f"no exports read from {a.list}")

    file_format, architecture, magic, magic_name = ARCHITECTURES[a.arch]
    headers = run(a.objdump, "-f", a.dll)
    if f"file format {file_format}\n" not in headers or f"architecture: {architecture}," not in headers:
        problems.append(f"not an {a.arch} PE image:\n" + headers)
    dump = run(a.objdump, "-p", a.dll)
    if not re.search(rf"^Magic\s+{magic}\s+\({re.escape(magic_name)}\)", dump, re.M):
        problems.append(f"optional header is not {magic_name}")

    # Export table: names to ordinals, ordinals to addresses.
    names = section(dump, "[Ordinal/Name Pointer] Table")
    addresses = section(dump, "Export Address Table -- Ordinal Base")
    if names is None or addresses is None:
        sys.exit("FAIL: no export table in " + a.dll)
    ordinal_of = {}
    table_order = []
    for line in names:
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)$", line)
        if not m:
            problems.append(f"unreadable export name line: {line!r}")
            continue
        if m[2] in ordinal_of:
            problems.append(f"export name twice: {m[2]}")
        ordinal_of[m[2]] = int(m[1])
        table_order.append(m[2])
    rva_of_ordinal = {}
    for line in addresses:
        m = re.match(r"\s*\[\s*(\d+)\]\s+\+base\[\s*\d+\]\s+([0-9a-f]+)\s+Export RVA$", line)
        if not m:
            problems.append(f"export address is not an entry point in this image: {line.strip()!r}")
            continue
        rva_of_ordinal[int(m[1])] = int(m[2], 16)

    # A loader finds a name by binary search over this table.
    if table_order != sorted(table_order, key=lambda n: n.encode()):
        problems.append("export names are not in byte order: a loader's binary search would miss some")

    exported = set(ordinal_of)
    wanted = set(by_windows)
    for name in sorted(wanted - exported):
        problems.append(f"missing export: {name}")
    for name in sorted(exported - wanted):
        problems.append(f"export not in the list: {name}")
    if len(exported) != len(rows):
        problems.append(f"{len(exported)} exported names, want {len(rows)}")

    rva = {n: rva_of_ordinal.get(o) for n, o in ordinal_of.items()}
    entry_points = {v for v in rva.values() if v is not None}
    if len(entry_points) != len(rows) - len(aliases):
        problems.append(f"{len(entry_points)} distinct entry points, want {len(rows) - len(aliases)}")
    windows_name = {r["c"]: r["windows"] for r in rows}
    for name, target in aliases.items():
        n, t = windows_name.get(name), windows_name.get(target)
        if rva.get(n) is None or rva.get(n) != rva.get(t):
            problems.append(f"{n} is not the entry point of {t}")

    # The naming rule itself: caller-cleans exports keep their C names, the
    # callee-cleans ones carry the 32-bit stdcall decoration.
    for r in rows:
        want = r["c"] if r["conv"] == "CDECL" else f"_{r['c']}@{4 * r['args']}"
        if r["windows"] != want:
            problems.append(f"{r['c']}: Windows name {r['windows']}, want {want}")

    # Imports.
    imports = {}
    current = None
    for line in dump.splitlines():
        if m := re.match(r"\s*DLL Name: (\S+)", line):
            current = m[1].lower()
            imports.setdefault(current, set())
        elif current and (m := re.match(r"\s*[0-9a-f]+\s+\d+\s+(\S+)$", line)):
            imports[current].add(m[1])
        elif line.startswith("There is an export table"):
            current = None
    for dll in sorted(imports):
        if TOOLCHAIN_RUNTIME.match(dll):
            problems.append(f"imports a toolchain runtime DLL: {dll}")
        elif dll not in ALLOWED_IMPORTS:
            problems.append(f"imports {dll}, which is not a system DLL we allow")
    for dll, functions in REQUIRED_IMPORTS.items():
        for f in sorted(functions - imports.get(dll, set())):
            problems.append(f"does not import {f} from {dll}")

    # Version resource.
    rc = run(a.windres, "-i", a.dll, "-O", "rc")
    major, minor, patch = a.version.split(".")
    if not re.search(rf"FILEVERSION {major}, {minor}, {patch}, 0", rc):
        problems.append(f"no version resource with file version {a.version}")
    if f'VALUE "ProductVersion", "{a.version}"' not in rc:
        problems.append(f"version resource lacks ProductVersion {a.version}")
    if a.arch == "x64" and not re.search(r'VALUE "FileDescription", "[^"]*64-bit \(x64\)"', rc):
        problems.append("version resource does not say 64-bit (x64)")

    # The import library: the symbol a host's compiler emits for each export
    # (on x86 C names get the leading underscore, stdcall ones their
    # decoration too; on x64 both are the C name) and its import pointer,
    # nothing else.
    if a.implib:
        symbols = set(re.findall(r"^[0-9a-f]+ [TI] (\S+)$", run(a.nm, a.implib), re.M))
        want = set()
        for r in rows:
            if a.arch == "x86":
                sym = "_" + r["c"] + (f"@{4 * r['args']}" if r["conv"] == "STDCALL" else "")
            else:
                sym = r["c"]
            want |= {sym, "__imp_" + sym}
        for sym in sorted(want - symbols):
            problems.append(f"import library lacks {sym}")
        for sym in sorted(s for s in symbols - want if s.startswith("__imp_")):
            problems.append(f"import library has {sym}, which is no export")

    if problems:
        print("FAIL: " + a.dll)
        for p in problems:
            print("  " + p)
        return 1
    print(f"ok: {a.dll} ({a.arch}): {len(rows)} names, {len(entry_points)} entry points, imports {', '.join(sorted(imports))}, version {a.version}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
