"""The simulation module's own calls where the other tests do not reach
them: its item-by-item readers, its refusals, and the desktop's process
and event controls."""

import pytest

import vcpbridge
from vcpbridge import simulation as sim

from conftest import DISPLAY1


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
