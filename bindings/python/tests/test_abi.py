"""The package's prototypes against the library's ABI: the headers' own
declarations, the record layouts as the C compiler lays them out, and a
one-byte boolean read from a result register whose upper bits are garbage."""

import ctypes
import platform
import re
import shutil
import subprocess

import pytest

from vcpbridge import _library

from conftest import SOURCE

INCLUDE = SOURCE / "include"
CC = shutil.which("cc")

# C types of the headers -> the ctypes type the prototype must use.
C_TYPES = {
    "bool": ctypes.c_bool,
    "vcpb_result": ctypes.c_int32,
    "int32_t": ctypes.c_int32,
    "vcpb_dword": ctypes.c_uint32,
    "vcpb_dword *": ctypes.POINTER(ctypes.c_uint32),
    "const vcpb_wchar_t *": ctypes.POINTER(ctypes.c_uint16),
    "vcpb_app_name_callback": _library.AppNameCallback,
    "vcpb_system_change_callback": _library.SystemChangeCallback,
    "void *": ctypes.c_void_p,
    "int": ctypes.c_int,
    "unsigned": ctypes.c_uint,
    "size_t": ctypes.c_size_t,
    "const char *": ctypes.c_char_p,
    "const unsigned char *": ctypes.c_char_p,
    "char *": ctypes.c_char_p,
    "vcpb_display_info *": ctypes.POINTER(_library.DisplayInfo),
    "void": None,
}

DECLARATION = re.compile(r"VCPB_API\s+([\w ]+?\*?)\s*(?:VCPB_CDECL|VCPB_STDCALL)?\s*(\w+)\(([^)]*)\);")


def declarations(header):
    text = re.sub(r"/\*.*?\*/", " ", (INCLUDE / header).read_text(), flags=re.S)
    text = re.sub(r"\s+", " ", text)
    for result, name, arguments in DECLARATION.findall(text):
        types = []
        for argument in arguments.split(","):
            argument = argument.strip()
            if argument in ("void", ""):
                continue
            # Drop the parameter's name, keeping a pointer's star.
            kind = re.sub(r"\s*\b\w+$", "", argument).replace(" *", " *").strip()
            if kind.endswith("*") and not kind.endswith(" *"):
                kind = kind[:-1].rstrip() + " *"
            types.append(kind)
        yield name, result.strip(), types


def prototypes():
    table = dict(_library.EXPORTS)
    table.update({name: (result, args) for name, (_, result, args) in _library.STDCALL_EXPORTS.items()})
    table.update(_library.NATIVE)
    table.update(_library.SIMULATION)
    return table


@pytest.mark.parametrize("header", ["vcpbridge.h", "vcpbridge_events.h", "vcpbridge_displays.h", "vcpbsim.h"])
def test_every_function_of_the_headers_has_the_headers_prototype(header):
    table = prototypes()
    found = list(declarations(header))
    assert found, f"no declaration read from {header}"
    for name, result, arguments in found:
        assert name in table, f"{name} of {header} has no prototype in the package"
        declared_result, declared_arguments = table[name]
        assert declared_result is C_TYPES[result], f"{name}: result {result}"
        assert [C_TYPES[a] for a in arguments] == list(declared_arguments), f"{name}: arguments {arguments}"


def test_the_stdcall_exports_go_by_the_dlls_decorated_names():
    rows = re.findall(r'VCPB_EXPORT\((\w+),\s*"([^"]+)",\s*\d+,\s*STDCALL',
                      (SOURCE / "src" / "exports" / "export_list.h").read_text())
    assert {name: windows for name, windows in rows} == \
        {name: windows for name, (windows, _, _) in _library.STDCALL_EXPORTS.items()}


def compile_and_run(tmp_path, source, *flags):
    (tmp_path / "probe.c").write_text(source)
    subprocess.run([CC, "-std=c11", f"-I{INCLUDE}", *flags, "-o", str(tmp_path / "probe"), str(tmp_path / "probe.c")],
                   check=True)
    return subprocess.run([str(tmp_path / "probe")], check=True, capture_output=True, text=True).stdout


@pytest.mark.skipif(CC is None, reason="needs a C compiler")
def test_the_listing_records_are_laid_out_as_the_compiler_lays_them_out(tmp_path):
    records = {
        "vcpb_monitor_identity": _library.PhysicalMonitorIdentity,
        "vcpb_physical_monitor_info": _library.PhysicalMonitorInfo,
        "vcpb_display_info": _library.DisplayInfo,
    }
    lines = []
    for c_name, record in records.items():
        lines.append(f'printf("{c_name} %zu\\n", sizeof({c_name}));')
        for field, _ in record._fields_:
            lines.append(f'printf("{c_name}.{field} %zu\\n", offsetof({c_name}, {field}));')
    out = compile_and_run(tmp_path, "#include <stddef.h>\n#include <stdio.h>\n#include \"vcpbridge_displays.h\"\n"
                          "int main(void) {\n" + "\n".join(lines) + "\nreturn 0; }\n")
    measured = dict(line.rsplit(" ", 1) for line in out.splitlines())
    for c_name, record in records.items():
        assert int(measured[c_name]) == ctypes.sizeof(record), c_name
        for field, _ in record._fields_:
            assert int(measured[f"{c_name}.{field}"]) == getattr(record, field).offset, f"{c_name}.{field}"


# Two exports whose one-byte results come back with garbage above the low
# byte, as a callee that computed them in a wider register may leave them.
GARBAGE_SHIM = r"""
__asm__(".text\n"
        ".globl ovri_query_projector_model_name\n"
        ".type ovri_query_projector_model_name, @function\n"
        "ovri_query_projector_model_name:\n"
        "  movl $0x12345600, %eax\n"   /* false in AL */
        "  ret\n"
        ".globl GetCurrentDisplayConfig\n"
        ".type GetCurrentDisplayConfig, @function\n"
        "GetCurrentDisplayConfig:\n"
        "  movl $0xFFFFFF01, %eax\n"   /* true in AL */
        "  ret\n");
"""


@pytest.mark.skipif(CC is None or platform.machine() != "x86_64", reason="needs a C compiler for x86-64")
def test_a_one_byte_boolean_is_read_from_its_byte_alone(tmp_path):
    (tmp_path / "shim.c").write_text(GARBAGE_SHIM)
    shim_path = tmp_path / "libshim.so"
    subprocess.run([CC, "-shared", "-fPIC", "-o", str(shim_path), str(tmp_path / "shim.c")], check=True)
    shim = _library.declare(ctypes.CDLL(str(shim_path)), _library.EXPORTS, only_present=True)
    assert shim["ovri_query_projector_model_name"]() is False
    assert shim["GetCurrentDisplayConfig"]() is True
    # The fault the prototypes prevent: read as a 32-bit integer, the false
    # result is taken for true.
    wide = ctypes.CDLL(str(shim_path)).ovri_query_projector_model_name
    wide.restype = ctypes.c_int32
    assert bool(wide()) is True
