"""The simulation module's own calls where the other tests do not reach
them: its item-by-item readers, its refusals, the desktop's process and
event controls, and vcpctl's worlds loaded from their files."""

import json
import os
import subprocess

import pytest

import vcpbridge
from vcpbridge import simulation as sim

from conftest import DISPLAY1, DISPLAY2, SOURCE


def test_the_lists_and_their_item_readers_agree():
    sim.add_display(DISPLAY1, 1)
    vcpbridge.displays()
    assert sim.log_size() == len(sim.log()) > 0
    assert [sim.log_line(i) for i in range(sim.log_size())] == sim.log()
    assert sim.log_line(sim.log_size()) is None
    names = sim.operations()
    assert "GetPhysicalMonitorEDID" in names and len(names) == sim.operation_count()
    assert sim.operation_name(0) == names[0] and sim.operation_name(len(names)) is None
    sim.clear_log()
    assert sim.log() == []
    assert sim.problem_count() == 0 and sim.problem(0) is None and sim.problems() == []


def test_refusals():
    with pytest.raises(ValueError, match="operations"):
        sim.fail("SetVcpFeature")  # misspelt: no fault would be injected
    with pytest.raises(ValueError):
        sim.add_adapter_display("", sim.ACTIVE, None)
    with pytest.raises(ValueError):
        sim.add_display("\\\\.\\DIS\0PLAY", 1)
    with pytest.raises(ValueError):
        sim.set_capabilities(0, 0, b"(vcp(10)\0)")


def test_a_process_that_cannot_be_opened_gets_the_default_and_any_event_can_be_raised():
    d = sim.add_display(DISPLAY1, 1)
    sim.set_vcp(d, 0, 0xE0, 1, 4)
    racer = sim.add_application("C:\\Games\\Racer.EXE")
    with vcpbridge.select(DISPLAY1), vcpbridge.Watcher({"Racer.EXE": 3}, 2):
        sim.set_application_openable(racer, False)
        sim.clear_log()
        sim.switch_to(racer)
        assert "SetVCPFeature(PM1, 0xE0, 2)" in sim.log()
        sim.set_application_openable(racer, True)
        sim.clear_log()
        sim.raise_event(0x17)  # a window restored: the watcher looks again
        assert "SetVCPFeature(PM1, 0xE0, 3)" in sim.log()
        sim.clear_log()
        sim.raise_event(0x0A)  # not one of the watcher's
        assert sim.log() == []


def _vcpctl(*args):
    vcpctl = os.environ.get("VCPCTL", str(SOURCE / "build" / "dev" / "vcpctl"))
    if not os.path.exists(vcpctl):
        pytest.skip("vcpctl is not built")
    run = subprocess.run([vcpctl, "--json", *args], check=True, capture_output=True, text=True,
                         env={**os.environ, "VCPB_PLATFORM": "simulated"})
    return json.loads(run.stdout)


MONITORS = [(DISPLAY1, 0, ["-d", "DISPLAY1"]), (DISPLAY2, 0, ["-d", "DISPLAY2", "-p", "0"]),
            (DISPLAY2, 1, ["-d", "DISPLAY2", "-p", "1"])]


def test_load_world_builds_the_world_vcpctl_has_built_in():
    applications = sim.load_world()
    assert applications == {"Racer.EXE": 0, "editor.exe": 1, "player.exe": 2, "Taskmgr.exe": 3}
    theirs = _vcpctl("displays")["displays"]
    ours = vcpbridge.displays()
    assert [(d["display"], [p["description"] for p in d["physical_monitors"]]) for d in theirs] == \
        [(d.name, [p.description for p in d.physical]) for d in ours]
    assert ours[0].physical[0].serial == theirs[0]["physical_monitors"][0]["identity"]["serial"]
    for name, physical, selector in MONITORS:
        dump = _vcpctl("dump", *selector)
        caps = _vcpctl("caps", "--raw", *selector)
        with vcpbridge.select(name, physical) as m:
            assert m.capabilities() == caps["raw"]
            for feature in dump["features"]:
                reading = m.get_vcp(int(feature["code"], 16))
                assert (reading.current, reading.maximum) == (feature["value"], feature["maximum"]), feature
    assert vcpbridge.maker_attached()
    assert not vcpbridge.clone_topology()


def test_load_world_gives_named_readings_their_minimum_and_plays_no_script(tmp_path):
    world = {"displays": [{"device": "D1", "physical_monitors": [
        {"brightness": {"minimum": 5, "current": 60, "maximum": 90}, "description": "Mine"}]}],
        "applications": [{"image_path": "C:\\Games\\Racer.EXE", "openable": False}], "script": ["Racer.EXE"]}
    path = tmp_path / "world.json"
    path.write_text(json.dumps(world))
    assert sim.load_world(path) == {"Racer.EXE": 0}
    assert [p.description for p in vcpbridge.displays()[0].physical] == ["Mine"]
    with vcpbridge.select("D1") as m:
        assert m.brightness == vcpbridge.Reading(5, 60, 90)
        assert m.get_vcp(0x10) == vcpbridge.Reading(0, 60, 90)
    assert not [line for line in sim.log() if "Foreground" in line]


@pytest.mark.parametrize("world, message", [
    ({"display": []}, r"unknown key 'display' \(known: displays, "),
    ({"displays": [{"device": "D", "physical_monitors": [{"contrast": {"current": 1}, "vcp": {"0x12": {}}}]}]},
     r"displays\[0\].physical_monitors\[0\].vcp.0x12: VCP 0x12 is given twice \(also as 'contrast'\)"),
    ({"displays": [{"device": "D", "physical_monitors": [{"vcp": {"0xE0": {}, "224": {}}}]}]},
     "is given twice"),
    ({"displays": [{"device": "D" * 32}]}, "is 32 UTF-16 units long; the platform keeps at most 31"),
    ({"displays": [{"device": "D", "physical_monitors": [{"capabilities": "(vcp(10)) \u20ac"}]}]},
     "a character above U\\+00FF"),
    ({"displays": [{"device": "D", "physical_monitors": [{"vcp": {"0x10": {"current": -1}}}]}]},
     "current: expected a whole number"),
    ({"faults": [{"operation": "SetVCPFeature", "times": 2}]}, "makes every call fail"),
    ({"faults": [{"operation": "Sleep"}]}, "no fault can be injected into 'Sleep'"),
    ({"topology": "mirror"}, "unknown topology 'mirror'"),
    ({"applications": [{"image_path": "C:\\a\\Game.exe"}, {"image_path": "D:\\b\\GAME.EXE"}]},
     r"applications\[1\].image_path: a second application of the file name 'GAME.EXE'"),
])
def test_load_world_refuses_what_vcpctl_refuses_or_the_c_interface_cannot_build(tmp_path, world, message):
    path = tmp_path / "world.json"
    path.write_text(json.dumps(world))
    with pytest.raises(sim.WorldError, match=message):
        sim.load_world(path)


def test_load_world_refuses_a_key_given_twice(tmp_path):
    path = tmp_path / "world.json"
    path.write_text('{"displays": [], "displays": []}')
    with pytest.raises(sim.WorldError, match="'displays' is given twice"):
        sim.load_world(path)
