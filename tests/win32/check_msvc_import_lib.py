#!/usr/bin/env python3
"""Checks the MSVC-style import library of vcpbridge.dll, member by member.

Fails unless:
  - the archive is laid out as MSVC's linker reads it: two linker members
    whose symbol tables agree with each other and with the members (the
    second in byte order), then the members, each named after the DLL;
  - LLVM's readers (llvm-readobj, llvm-nm) see the import descriptor, the
    null import descriptor and the null thunk, and one short import member
    of type code per export, of the DLL, whose symbol is the one a host's
    compiler emits for the export's declaration in the public header and
    whose import name (the symbol, less what its name type strips) is the
    export's name in the DLL exactly; on x64, the weak aliases take the C
    names of the two stdcall exports (and their __imp_ pointers) to the
    members of their decorated names;
  - LLVM's own writer (llvm-dlltool), given every export it can write
    correctly, writes the same bytes for each such member;
  - with --host, a program linked against it imports from the DLL through
    one import descriptor, by the exports' names exactly (the two decorated
    ones included), each with its index in the DLL's name table as hint.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

ROW = re.compile(r'^VCPB_EXPORT\((\w+),\s*"([^"]+)",\s*(\d+),\s*(CDECL|STDCALL),\s*(\w+)\)')
DLLTOOL_MACHINE = {"x86": "i386", "x64": "i386:x86-64"}


def read_list(path):
    return [{"c": m[1], "windows": m[2], "args": int(m[3]), "conv": m[4]}
            for line in open(path, encoding="utf-8") if (m := ROW.match(line))]


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def members(path):
    """(name, body, offset) of every archive member, linker members included."""
    data = open(path, "rb").read()
    if data[:8] != b"!<arch>\n":
        raise ValueError(f"{path}: not an archive")
    out, offset = [], 8
    while offset < len(data):
        header = data[offset:offset + 60]
        if header[58:60] != b"`\n":
            raise ValueError(f"{path}: bad member header at {offset}")
        size = int(header[48:58])
        out.append((header[:16].rstrip(b" "), data[offset + 60:offset + 60 + size], offset))
        offset += 60 + size + size % 2
    return out


def import_name(symbol, name_type):
    """The name the loader looks up, from a short import member's symbol."""
    if name_type == "name":
        return symbol
    stripped = symbol[1:] if symbol[:1] in "?@_" else symbol
    if name_type == "noprefix":
        return stripped
    if name_type == "undecorate":
        return stripped.split("@", 1)[0]
    return None


def compiler_symbol(row, arch):
    """The symbol a host's compiler emits for the header's declaration."""
    if arch == "x64":
        return row["c"]
    return "_" + row["c"] + (f"@{4 * row['args']}" if row["conv"] == "STDCALL" else "")


def check_archive(path, dll, problems):
    all_members = members(path)
    if len(all_members) < 2 or all_members[0][0] != b"/" or all_members[1][0] != b"/":
        problems.append("the archive does not start with two linker members")
        return []
    first, second = all_members[0][1], all_members[1][1]
    objects = all_members[2:]
    if any(name != dll.encode() + b"/" for name, _, _ in objects):
        problems.append("a member is not named after the DLL")

    count = struct.unpack(">I", first[:4])[0]
    first_offsets = struct.unpack(f">{count}I", first[4:4 + 4 * count])
    first_names = first[4 + 4 * count:].split(b"\0")[:count]

    n_members = struct.unpack("<I", second[:4])[0]
    member_offsets = struct.unpack(f"<{n_members}I", second[4:4 + 4 * n_members])
    rest = second[4 + 4 * n_members:]
    n_symbols = struct.unpack("<I", rest[:4])[0]
    indices = struct.unpack(f"<{n_symbols}H", rest[4:4 + 2 * n_symbols])
    second_names = rest[4 + 2 * n_symbols:].split(b"\0")[:n_symbols]

    if list(member_offsets) != [offset for _, _, offset in objects]:
        problems.append("the second linker member's offsets are not those of the members")
    if second_names != sorted(second_names):
        problems.append("the second linker member's symbols are not in byte order")
    by_first = dict(zip(first_names, first_offsets))
    by_second = {n: member_offsets[i - 1] for n, i in zip(second_names, indices) if 0 < i <= n_members}
    if len(by_first) != count or by_first != by_second:
        problems.append("the two linker members disagree")
    return [body for _, body, _ in objects]


def readobj_members(readobj, path):
    """Each member as llvm-readobj describes it: the import file fields, or
    an object's defined and weak symbols."""
    text = run(readobj, "--symbols", path)
    blocks = re.split(r"\n(?=File: )", text.strip())
    out = []
    for block in blocks:
        if "Format: COFF-import-file" in block:
            out.append({
                "import": True,
                "dll": re.search(r"^File: (.*)$", block, re.M)[1],
                "type": re.search(r"^Type: (\w+)", block, re.M)[1],
                "name_type": re.search(r"^Name type: (\w+)", block, re.M)[1],
                "symbols": re.findall(r"^Symbol: (\S+)", block, re.M),
            })
        else:
            symbols = []
            for s in re.findall(r"Symbol \{(.*?)\n  \}", block, re.S):
                name = re.search(r"Name: (.*)", s)[1]
                storage = re.search(r"StorageClass: (\w+)", s)[1]
                section = re.search(r"Section: (\S+)", s)[1]
                linked = re.search(r"Linked: (\S+)", s)
                symbols.append((name, storage, section, linked[1] if linked else None))
            out.append({"import": False, "symbols": symbols})
    return out


def check_host(a, hint, problems):
    """The import table of a program linked against the library."""
    dump = run(a.objdump, "-p", a.host)
    descriptors = re.findall(r"^\s*DLL Name: (\S+)\n\s*vma:.*\n((?:\s*[0-9a-f]+\s+\d+\s+\S+\n)*)", dump, re.M)
    ours = [entries for name, entries in descriptors if name.lower() == a.dll.lower()]
    if len(ours) != 1:
        problems.append(f"{a.host}: {len(ours)} import descriptors for {a.dll}, want 1")
        return
    imported = {}
    for number, name in re.findall(r"^\s*[0-9a-f]+\s+(\d+)\s+(\S+)$", ours[0], re.M):
        imported[name] = int(number)
    for name, number in sorted(imported.items()):
        if name not in hint:
            problems.append(f"{a.host} imports {name}, which the DLL does not export")
        elif number != hint[name]:
            problems.append(f"{a.host} imports {name} with hint {number}, want {hint[name]}")
    for name in ("_PJT_SetCallback@4", "_PJT_SetAppNameCallback@0", "init_MCCS"):
        if name not in imported:
            problems.append(f"{a.host} does not import {name}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--arch", required=True, choices=["x86", "x64"])
    ap.add_argument("--list", required=True)
    ap.add_argument("--dll", default="vcpbridge.dll")
    ap.add_argument("--readobj", required=True)
    ap.add_argument("--dlltool", required=True)
    ap.add_argument("--host", help="a program linked against the library")
    ap.add_argument("--objdump", help="reads --host's import table")
    ap.add_argument("lib")
    a = ap.parse_args()

    rows = read_list(a.list)
    problems = []
    ours = check_archive(a.lib, a.dll, problems)
    described = readobj_members(a.readobj, a.lib)
    if len(described) != len(ours):
        problems.append(f"llvm-readobj sees {len(described)} members, the archive has {len(ours)}")

    stem = a.dll.rsplit(".", 1)[0]
    objects = [m for m in described if not m["import"]]
    defined = {s[0] for m in objects for s in m["symbols"] if s[1] == "External" and s[2] != "IMAGE_SYM_UNDEFINED"}
    # llvm-readobj prints the null thunk's leading DEL byte as it is.
    for want in (f"__IMPORT_DESCRIPTOR_{stem}", "__NULL_IMPORT_DESCRIPTOR", f"\x7f{stem}_NULL_THUNK_DATA"):
        if want not in defined:
            problems.append(f"no member defines {want!r}")

    # One short import member per export.
    imports = [m for m in described if m["import"]]
    by_import_name = {}
    for m in imports:
        sym = next((s for s in m["symbols"] if not s.startswith("__imp_")), None)
        if m["dll"] != a.dll or m["type"] != "code" or sym is None or m["symbols"] != ["__imp_" + sym, sym]:
            problems.append(f"unexpected import member: {m}")
            continue
        name = import_name(sym, m["name_type"])
        if name in by_import_name:
            problems.append(f"import name {name} twice")
        by_import_name[name] = (sym, m["name_type"])
    windows_names = {r["windows"] for r in rows}
    for name in sorted(windows_names - set(by_import_name)):
        problems.append(f"no member imports {name}")
    for name in sorted(set(by_import_name) - windows_names):
        problems.append(f"a member imports {name}, which the DLL does not export")

    # The host's symbol reaches each export: directly, or on x64 for the
    # stdcall exports through a weak alias to the decorated member.
    aliases = {s[0]: s[3] for m in objects for s in m["symbols"] if s[1] == "WeakExternal"}
    for r in rows:
        got = by_import_name.get(r["windows"])
        if not got:
            continue
        want = compiler_symbol(r, a.arch)
        if got[0] == want:
            continue
        if a.arch == "x64" and r["conv"] == "STDCALL" and got[0] == r["windows"]:
            if aliases.get(want) != r["windows"]:
                problems.append(f"{want} is no weak alias of {r['windows']}")
            if aliases.get("__imp_" + want) != "__imp_" + r["windows"]:
                problems.append(f"__imp_{want} is no weak alias of __imp_{r['windows']}")
            continue
        problems.append(f"{r['windows']}: member symbol {got[0]}, but a host's compiler emits {want}")
    expected_aliases = 2 * sum(r["conv"] == "STDCALL" for r in rows) if a.arch == "x64" else 0
    if len(aliases) != expected_aliases:
        problems.append(f"{len(aliases)} weak aliases, want {expected_aliases}")

    # LLVM's writer, on what it writes correctly: every export on x64 (the
    # aliases as ".def" aliases), the caller-cleans exports on x86 (for the
    # two decorated names it writes the wrong symbol or import name). The
    # hint of each is its index in the DLL's name table.
    hint = {n: i for i, n in enumerate(sorted(windows_names, key=str.encode))}
    lines = []
    for r in rows:
        if a.arch == "x64":
            lines.append(f"{r['windows']} @{hint[r['windows']]}")
            if r["conv"] == "STDCALL":
                lines.append(f"{r['c']} == {r['windows']}")
        elif r["conv"] == "CDECL":
            lines.append(f"{r['c']} @{hint[r['windows']]}")
    with tempfile.TemporaryDirectory() as tmp:
        def_path, lib_path = os.path.join(tmp, "ref.def"), os.path.join(tmp, "ref.lib")
        with open(def_path, "w") as f:
            f.write(f"LIBRARY {a.dll}\nEXPORTS\n" + "".join(f"    {line}\n" for line in lines))
        run(a.dlltool, "-m", DLLTOOL_MACHINE[a.arch], "-d", def_path, "-l", lib_path)
        reference = [body for name, body, _ in members(lib_path) if name != b"/"]
    comparable = ours
    if a.arch == "x86":
        decorated = {r["windows"].encode() + b"\0" for r in rows if r["conv"] == "STDCALL"}
        comparable = [b for b in ours if not (b[:4] == b"\0\0\xff\xff" and b[20:].split(b"\0")[0] + b"\0" in decorated)]
    if len(comparable) != len(reference):
        problems.append(f"{len(comparable)} members to compare with llvm-dlltool's {len(reference)}")
    for i, (mine, theirs) in enumerate(zip(comparable, reference)):
        if mine != theirs:
            problems.append(f"member {i} differs from llvm-dlltool's:\n    ours   {mine.hex()}\n    theirs {theirs.hex()}")

    if a.host:
        check_host(a, hint, problems)

    if problems:
        print(f"FAIL: {a.lib}")
        for p in problems:
            print("  " + p)
        return 1
    print(f"ok: {a.lib} ({a.arch}): {len(imports)} import members, {len(aliases)} weak aliases, "
          f"{len(reference)} members as llvm-dlltool writes them" + (f"; {a.host} binds by name" if a.host else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
