#!/usr/bin/env python3
"""Writes the import library of vcpbridge.dll in the form MSVC's linker reads.

    msvc_import_lib.py --list export_list.h --machine x86|x64 --dll vcpbridge.dll --output vcpbridge.lib

The library is a COFF archive (both linker members, as MSVC's own libraries
have them) of:
  - the three objects every import library starts with: the DLL's import
    descriptor, the null import descriptor and the null thunk;
  - one short import member per export (the "import library format" of
    Microsoft's PE/COFF format): the symbol a host's compiler emits for the
    function, and how the loader's import name follows from it;
  - on x64, for the two stdcall exports, the weak aliases that take the
    host's symbol to the member of the decorated name (MSVC's own
    oldnames.lib works the same way).

The import name of each export is its name in the DLL exactly:
  x86, caller-cleans   symbol _init_MCCS            name type NOPREFIX  -> init_MCCS
  x86, callee-cleans   symbol _PJT_SetCallback@4    name type NAME      -> _PJT_SetCallback@4
  x64, every export    symbol = the export's name   name type NAME      -> the same
  x64, callee-cleans   PJT_SetCallback and __imp_PJT_SetCallback: weak aliases of
                       _PJT_SetCallback@4 and __imp__PJT_SetCallback@4
(x64 has no stdcall decoration, so a host's compiler emits PJT_SetCallback,
and no name type turns that into the export's decorated name.)

Every member is written as LLVM writes it, byte for byte, where LLVM can
write it at all; the hint of each member is the export's index in the DLL's
name table, which is in byte order.
"""
import argparse
import re
import struct
import sys

ROW = re.compile(r'^VCPB_EXPORT\((\w+),\s*"([^"]+)",\s*(\d+),\s*(CDECL|STDCALL),\s*(\w+)\)')

MACHINES = {"x86": 0x014C, "x64": 0x8664}
IMAGE_FILE_32BIT_MACHINE = 0x0100

IMPORT_CODE = 0
IMPORT_NAME, IMPORT_NAME_NOPREFIX = 1, 2

IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040
IMAGE_SCN_LNK_INFO = 0x00000200
IMAGE_SCN_LNK_REMOVE = 0x00000800
IMAGE_SCN_ALIGN_2BYTES = 0x00200000
IMAGE_SCN_ALIGN_4BYTES = 0x00300000
IMAGE_SCN_ALIGN_8BYTES = 0x00400000
IMAGE_SCN_MEM_READ = 0x40000000
IMAGE_SCN_MEM_WRITE = 0x80000000
IDATA = IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE

IMAGE_SYM_CLASS_EXTERNAL = 2
IMAGE_SYM_CLASS_STATIC = 3
IMAGE_SYM_CLASS_SECTION = 0x68
IMAGE_SYM_CLASS_WEAK_EXTERNAL = 0x69
IMAGE_WEAK_EXTERN_SEARCH_ALIAS = 3
IMAGE_SYM_ABSOLUTE = -1

# Relocations to an image-relative address (the import directory's RVAs).
ADDR32NB = {"x86": 0x0007, "x64": 0x0003}


def read_list(path):
    rows = []
    for line in open(path, encoding="utf-8"):
        if m := ROW.match(line):
            rows.append({"c": m[1], "windows": m[2], "args": int(m[3]), "conv": m[4]})
    if not rows:
        sys.exit(f"{path}: no exports")
    return rows


# ---- COFF objects -----------------------------------------------------------

class Strings:
    """A COFF string table: names longer than eight bytes live here."""

    def __init__(self):
        self.data = b""

    def add(self, name):
        offset = 4 + len(self.data)
        self.data += name + b"\0"
        return offset

    def table(self):
        return struct.pack("<I", 4 + len(self.data)) + self.data


def symbol_name(name, strings, long=False):
    if len(name) <= 8 and not long:
        return name.ljust(8, b"\0")
    return struct.pack("<II", 0, strings.add(name))


def symbol(name, strings, value=0, section=0, storage=IMAGE_SYM_CLASS_EXTERNAL, aux=0, long=False):
    return symbol_name(name, strings, long) + struct.pack("<IhHBB", value, section, 0, storage, aux)


def coff_object(machine, sections, symbols, strings, characteristics):
    """sections: (name, characteristics, data, relocations [(offset, symbol index, type)]).
    Laid out as header, section headers, then each section's data followed
    by its relocations, then the symbols and the string table."""
    header_size = 20 + 40 * len(sections)
    position = header_size
    headers, bodies = b"", b""
    for name, flags, data, relocations in sections:
        raw = position if data else 0
        position += len(data)
        relocs = position if relocations else 0
        position += 10 * len(relocations)
        headers += name.ljust(8, b"\0") + struct.pack(
            "<IIIIIIHHI", 0, 0, len(data), raw, relocs, 0, len(relocations), 0, flags)
        bodies += data + b"".join(struct.pack("<IIH", *r) for r in relocations)
    file_header = struct.pack("<HHIIIHH", machine, len(sections), 0, position, len(symbols), 0, characteristics)
    return file_header + headers + bodies + b"".join(symbols) + strings.table()


class Library:
    def __init__(self, arch, dll):
        self.arch = arch
        self.machine = MACHINES[arch]
        self.dll = dll.encode()
        self.stem = dll.rsplit(".", 1)[0].encode()
        self.pointer = 8 if arch == "x64" else 4
        self.characteristics = IMAGE_FILE_32BIT_MACHINE if arch == "x86" else 0
        self.descriptor = b"__IMPORT_DESCRIPTOR_" + self.stem
        self.null_descriptor = b"__NULL_IMPORT_DESCRIPTOR"
        self.null_thunk = b"\x7f" + self.stem + b"_NULL_THUNK_DATA"
        self.members = []  # (body, defined symbols)

    def import_descriptor(self):
        """The DLL's entry of the import directory, its name, and references
        to the lookup and address tables that the linker gathers."""
        strings = Strings()
        reloc = ADDR32NB[self.arch]
        sections = [
            (b".idata$2", IMAGE_SCN_ALIGN_4BYTES | IDATA, bytes(20), [(12, 2, reloc), (0, 3, reloc), (16, 4, reloc)]),
            (b".idata$6", IMAGE_SCN_ALIGN_2BYTES | IDATA, self.dll + b"\0", []),
        ]
        symbols = [
            symbol(self.descriptor, strings, section=1),
            symbol(b".idata$2", strings, section=1, storage=IMAGE_SYM_CLASS_SECTION),
            symbol(b".idata$6", strings, section=2, storage=IMAGE_SYM_CLASS_STATIC),
            symbol(b".idata$4", strings, storage=IMAGE_SYM_CLASS_SECTION),
            symbol(b".idata$5", strings, storage=IMAGE_SYM_CLASS_SECTION),
            symbol(self.null_descriptor, strings),
            symbol(self.null_thunk, strings),
        ]
        body = coff_object(self.machine, sections, symbols, strings, self.characteristics)
        self.members.append((body, [self.descriptor]))

    def null_import_descriptor(self):
        """The all-zero entry that ends the import directory."""
        strings = Strings()
        sections = [(b".idata$3", IMAGE_SCN_ALIGN_4BYTES | IDATA, bytes(20), [])]
        symbols = [symbol(self.null_descriptor, strings, section=1)]
        body = coff_object(self.machine, sections, symbols, strings, self.characteristics)
        self.members.append((body, [self.null_descriptor]))

    def null_thunk_data(self):
        """The zero entries that end the DLL's lookup and address tables."""
        strings = Strings()
        align = IMAGE_SCN_ALIGN_8BYTES if self.pointer == 8 else IMAGE_SCN_ALIGN_4BYTES
        sections = [(b".idata$5", align | IDATA, bytes(self.pointer), []),
                    (b".idata$4", align | IDATA, bytes(self.pointer), [])]
        symbols = [symbol(self.null_thunk, strings, section=1)]
        body = coff_object(self.machine, sections, symbols, strings, self.characteristics)
        self.members.append((body, [self.null_thunk]))

    def short_import(self, sym, name_type, hint):
        """A function the DLL exports: the linker makes its lookup and address
        entries, its hint/name entry and the thunk `sym` from these bytes."""
        names = sym + b"\0" + self.dll + b"\0"
        body = struct.pack("<HHHHIIHH", 0, 0xFFFF, 0, self.machine, 0, len(names), hint,
                           IMPORT_CODE | name_type << 2) + names
        self.members.append((body, [b"__imp_" + sym, sym]))

    def weak_alias(self, alias, target):
        """An object whose only content is `alias`, a weak external that
        resolves to `target` when nothing else defines it."""
        strings = Strings()
        sections = [(b".drectve", IMAGE_SCN_LNK_INFO | IMAGE_SCN_LNK_REMOVE, b"", [])]
        aux = struct.pack("<II", 2, IMAGE_WEAK_EXTERN_SEARCH_ALIAS).ljust(18, b"\0")
        symbols = [
            symbol(b"@comp.id", strings, section=IMAGE_SYM_ABSOLUTE, storage=IMAGE_SYM_CLASS_STATIC),
            symbol(b"@feat.00", strings, section=IMAGE_SYM_ABSOLUTE, storage=IMAGE_SYM_CLASS_STATIC),
            symbol(target, strings, long=True),
            symbol(alias, strings, storage=IMAGE_SYM_CLASS_WEAK_EXTERNAL, aux=1, long=True),
            aux,
        ]
        body = coff_object(self.machine, sections, symbols, strings, 0)
        self.members.append((body, [alias]))

    # ---- The archive ----------------------------------------------------------

    def archive(self):
        member_name = self.dll + b"/"
        if len(member_name) > 16:
            sys.exit("DLL name too long for a member header")

        def header(name, size, mode=b"644"):
            return (name.ljust(16) + b"0".ljust(12) + b"0".ljust(6) + b"0".ljust(6) + mode.ljust(8) +
                    str(size).encode().ljust(10) + b"`\n")

        def padded(data):
            return data + (b"\n" if len(data) % 2 else b"")

        symbols = [(name, i) for i, (_, names) in enumerate(self.members) for name in names]
        # First linker member: big-endian offsets, symbols in member order.
        first_size = 4 + 4 * len(symbols) + sum(len(n) + 1 for n, _ in symbols)
        # Second linker member: member offsets, then symbols in byte order
        # with 1-based member indices.
        second_size = 4 + 4 * len(self.members) + 4 + 2 * len(symbols) + sum(len(n) + 1 for n, _ in symbols)
        position = 8 + 60 + first_size + first_size % 2 + 60 + second_size + second_size % 2
        offsets = []
        for body, _ in self.members:
            offsets.append(position)
            position += 60 + len(body) + len(body) % 2

        first = struct.pack(">I", len(symbols)) + b"".join(struct.pack(">I", offsets[i]) for _, i in symbols)
        first += b"".join(n + b"\0" for n, _ in symbols)
        in_order = sorted(symbols)
        second = struct.pack("<I", len(self.members)) + b"".join(struct.pack("<I", o) for o in offsets)
        second += struct.pack("<I", len(in_order)) + b"".join(struct.pack("<H", i + 1) for _, i in in_order)
        second += b"".join(n + b"\0" for n, _ in in_order)
        assert len(first) == first_size and len(second) == second_size

        out = b"!<arch>\n"
        out += header(b"/", len(first), b"0") + padded(first)
        out += header(b"/", len(second), b"0") + padded(second)
        for body, _ in self.members:
            out += header(member_name, len(body)) + padded(body)
        return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--list", required=True, help="export_list.h")
    ap.add_argument("--machine", required=True, choices=sorted(MACHINES))
    ap.add_argument("--dll", required=True)
    ap.add_argument("--output", required=True)
    a = ap.parse_args()

    rows = read_list(a.list)
    hint = {name: i for i, name in enumerate(sorted((r["windows"] for r in rows), key=str.encode))}
    lib = Library(a.machine, a.dll)
    lib.import_descriptor()
    lib.null_import_descriptor()
    lib.null_thunk_data()
    for r in rows:
        windows = r["windows"].encode()
        if a.machine == "x86":
            if r["conv"] == "STDCALL":
                lib.short_import(windows, IMPORT_NAME, hint[r["windows"]])
            else:
                lib.short_import(b"_" + windows, IMPORT_NAME_NOPREFIX, hint[r["windows"]])
        else:
            lib.short_import(windows, IMPORT_NAME, hint[r["windows"]])
            if r["conv"] == "STDCALL":
                c = r["c"].encode()
                lib.weak_alias(c, windows)
                lib.weak_alias(b"__imp_" + c, b"__imp_" + windows)
    with open(a.output, "wb") as f:
        f.write(lib.archive())
    return 0


if __name__ == "__main__":
    sys.exit(main())
