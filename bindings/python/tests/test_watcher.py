"""The profile table and the foreground watcher, through the library's
event descriptor: the simulated desktop's posted switches wait on it as the
Linux desktop's events do, so selectors and asyncio loops are exercised
for real."""

import asyncio
import gc
import selectors

import pytest

import vcpbridge
from vcpbridge import simulation as sim

from conftest import DISPLAY1

TIMEOUT = 5.0  # a bound on waiting for the descriptor, never a pause


@pytest.fixture
def projector():
    d = sim.add_display(DISPLAY1, 1)
    sim.set_vcp(d, 0, 0xE0, 1, 4)
    with vcpbridge.select(DISPLAY1) as m:
        yield m


def mode_writes():
    return [line for line in sim.log() if line.startswith("SetVCPFeature(PM1, 0xE0")]


def readable(fd, timeout=0.0):
    with selectors.DefaultSelector() as s:
        s.register(fd, selectors.EVENT_READ)
        return bool(s.select(timeout))


def test_a_posted_switch_wakes_the_descriptor_and_dispatch_applies_the_profile(projector):
    racer = sim.add_application("C:\\Games\\Racer.EXE")
    seen = []
    with vcpbridge.Watcher({"racer.exe": 3}, 1, seen.append) as watcher:
        fd = watcher.fileno()
        assert not readable(fd)
        sim.clear_log()
        sim.post_switch(racer)
        assert mode_writes() == []                 # nothing happens before the host dispatches
        assert readable(fd, TIMEOUT)
        assert watcher.dispatch() == 1
        assert mode_writes() == ["SetVCPFeature(PM1, 0xE0, 3)"]
        assert seen == ["Racer.EXE"]
        assert not readable(fd)
        assert watcher.dispatch() == 0             # nothing left


def test_the_watcher_joins_an_asyncio_loop():
    d = sim.add_display(DISPLAY1, 1)
    sim.set_vcp(d, 0, 0xE0, 1, 4)
    editor = sim.add_application("C:\\Tools\\editor.exe")
    racer = sim.add_application("C:\\Games\\Racer.EXE")

    async def run():
        loop = asyncio.get_running_loop()
        done = loop.create_future()
        seen = []

        def switched(name):
            seen.append(name)
            if len(seen) == 2:
                done.set_result(seen)

        with vcpbridge.select(DISPLAY1), vcpbridge.Watcher({"Racer.EXE": 4, "editor.exe": 2}, 1, switched) as watcher:
            loop.add_reader(watcher, watcher.dispatch)
            try:
                sim.post_switch(racer)
                sim.post_switch(editor)
                return await asyncio.wait_for(done, TIMEOUT)
            finally:
                loop.remove_reader(watcher)

    sim.clear_log()
    assert asyncio.run(run()) == ["Racer.EXE", "editor.exe"]
    assert mode_writes() == ["SetVCPFeature(PM1, 0xE0, 4)", "SetVCPFeature(PM1, 0xE0, 2)"]


def test_the_profile_table(projector):
    game = sim.add_application("C:\\Games\\Game.exe")
    with vcpbridge.Watcher({"GAME.EXE": 3, "other.exe": 4}, 1) as watcher:
        assert watcher.set_profile("game.exe", 2) is True           # the same entry, A to Z without case
        assert watcher.set_profile("game.exe", 4, keep=True) is True
        sim.clear_log()
        sim.switch_to(game)
        assert mode_writes() == ["SetVCPFeature(PM1, 0xE0, 2)"]    # updated once, kept the second time
        assert watcher.remove_profile("game.exe") is False          # removal is exact, case included
        assert watcher.remove_profile("GAME.EXE") is True
        sim.clear_log()
        sim.switch_to(game)
        assert mode_writes() == ["SetVCPFeature(PM1, 0xE0, 1)"]    # back to the default
        with pytest.raises(ValueError):
            watcher.set_profile("x" * 260, 1)                       # over the library's 259
        with pytest.raises(ValueError):
            watcher.set_profile("game.exe", -1)


def test_a_profile_the_full_table_cannot_take_is_refused_not_dropped(projector):
    # The library's table counts 255 entries and drops a further name
    # without a word; the Watcher must say so instead.
    full = {f"app{i}.exe": 2 for i in range(255)}
    with pytest.raises(ValueError):
        vcpbridge.Watcher({**full, "one-more.exe": 3}, 1)
    assert sim.installed_hook_count() == 0
    late = sim.add_application("C:\\Games\\Late.exe")
    with vcpbridge.Watcher(full, 1) as watcher:
        with pytest.raises(ValueError):
            watcher.set_profile("late.exe", 3)
        assert watcher.set_profile("APP7.EXE", 4) is True          # an entry it holds still changes
        assert watcher.remove_profile("app7.exe") is True
        assert watcher.set_profile("late.exe", 3) is False          # room again: added
        sim.clear_log()
        sim.switch_to(late)
        assert mode_writes() == ["SetVCPFeature(PM1, 0xE0, 3)"]


def test_an_exception_in_the_callback_comes_out_of_dispatch(projector):
    racer = sim.add_application("C:\\Games\\Racer.EXE")

    def broken(name):
        raise LookupError(name)

    with vcpbridge.Watcher({"Racer.EXE": 3}, 1, broken) as watcher:
        sim.post_switch(racer)
        with pytest.raises(LookupError, match="Racer.EXE"):
            watcher.dispatch()
        assert watcher.dispatch() == 0  # raised once, not again


def test_the_callback_stays_alive_while_installed(projector):
    racer = sim.add_application("C:\\Games\\Racer.EXE")
    seen = []
    watcher = vcpbridge.Watcher({"Racer.EXE": 3}, 1, lambda name: seen.append(name))
    gc.collect()  # nothing but the watcher holds the ctypes callback now
    sim.switch_to(racer)
    assert seen == ["Racer.EXE"]
    assert watcher.announce() == 0
    assert seen == ["Racer.EXE", "Racer.EXE"]
    watcher.close()
    watcher.close()
    assert sim.installed_hook_count() == 0


def test_install_failures_and_one_watcher_at_a_time(projector):
    sim.fail("SetWinEventHook")
    with pytest.raises(vcpbridge.VcpbridgeError) as error:
        vcpbridge.Watcher({}, 1)
    assert error.value.call == "ovri_init_windows_evenet_hook"
    sim.fail("SetWinEventHook", False)
    with vcpbridge.Watcher({}, 1):
        with pytest.raises(vcpbridge.VcpbridgeError, match="already installed"):
            vcpbridge.Watcher({}, 2)
        assert sim.installed_hook_count() == 1
    assert sim.installed_hook_count() == 0


def test_a_switch_posted_from_inside_a_notification_waits_for_the_next_dispatch(projector):
    racer = sim.add_application("C:\\Games\\Racer.EXE")
    editor = sim.add_application("C:\\Tools\\editor.exe")
    inner = []

    def switched(name):
        if name == "Racer.EXE":
            sim.post_switch(editor)
            inner.append(watcher.dispatch())  # from inside: does nothing

    with vcpbridge.Watcher({"Racer.EXE": 3, "editor.exe": 2}, 1, switched) as watcher:
        sim.post_switch(racer)
        sim.clear_log()
        assert watcher.dispatch() == 1
        assert inner == [0]
        assert mode_writes() == ["SetVCPFeature(PM1, 0xE0, 3)"]
        assert readable(watcher.fileno(), TIMEOUT)  # the inner post is still announced
        assert watcher.dispatch() == 1
        assert mode_writes()[-1] == "SetVCPFeature(PM1, 0xE0, 2)"
        assert not readable(watcher.fileno())
