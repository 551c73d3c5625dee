"""Every test starts from a fresh simulated world and ends with the library
holding nothing of it: no selection, no watcher, no handle or memory the
world calls misused or leaked."""

import os
import sys
from pathlib import Path

# Never the machine's own desktop or buses, whatever the caller's shell has.
for variable in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"):
    os.environ.pop(variable, None)
os.environ["VCPB_PLATFORM"] = "simulated"

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parents[2]
if "VCPBRIDGE_LIBRARY" not in os.environ:
    os.environ["VCPBRIDGE_LIBRARY"] = str(SOURCE / "build" / "dev" / "libvcpbridge.so.1")
if not os.environ.get("VCPB_PYTHON_INSTALLED"):
    sys.path.insert(0, str(HERE.parent / "src"))

import pytest  # noqa: E402

import vcpbridge  # noqa: E402
from vcpbridge import simulation as sim  # noqa: E402

DISPLAY1 = "\\\\.\\DISPLAY1"
DISPLAY2 = "\\\\.\\DISPLAY2"


@pytest.fixture(autouse=True)
def world():
    sim.reset()
    yield sim
    # What a test left selected or installed is released, then checked.
    if vcpbridge._holder() is not None:
        vcpbridge._holder().close()
    from vcpbridge import _watcher
    if _watcher._active is not None:
        _watcher._active.close()
    problems = sim.problems()
    sim.reset()
    assert problems == []


def edid(pnp_id="DEL", product_code=0xA14E, serial_number=0x01020304, week=22, year=2021,
         name="DELL U2720Q", serial="9XGHW13"):
    """A 128-byte EDID base block with a product name and a serial string."""
    block = bytearray(128)
    block[0:8] = b"\x00\xff\xff\xff\xff\xff\xff\x00"
    letters = [ord(c) - ord("A") + 1 for c in pnp_id]
    word = (letters[0] << 10) | (letters[1] << 5) | letters[2]
    block[8:10] = word.to_bytes(2, "big")
    block[10:12] = product_code.to_bytes(2, "little")
    block[12:16] = serial_number.to_bytes(4, "little")
    block[16], block[17], block[18], block[19] = week, year - 1990, 1, 4
    for slot, (tag, text) in enumerate([(0xFC, name), (0xFF, serial)]):
        if text is None:
            continue
        at = 54 + 18 * slot
        body = (text.encode("ascii") + b"\n").ljust(13, b" ")[:13]
        block[at:at + 18] = bytes([0, 0, 0, tag, 0]) + body
    block[127] = (-sum(block[:127])) & 0xFF
    return bytes(block)
