"""Listing, selection, features, capabilities and the environment, on a
simulated world, through the package as a script uses it."""

import json
import os
import subprocess

import pytest

import vcpbridge
from vcpbridge import simulation as sim

from conftest import DISPLAY1, DISPLAY2, SOURCE, edid


# ---- displays() ---------------------------------------------------------------

def test_displays_lists_names_physical_monitors_and_who_they_are():
    sim.add_display(DISPLAY1, 1)
    d2 = sim.add_display(DISPLAY2, 2)
    sim.set_edid(d2, 1, edid())
    listed = vcpbridge.displays()
    assert [(d.name, d.primary, len(d.physical)) for d in listed] == [(DISPLAY1, True, 1), (DISPLAY2, False, 2)]
    plain, known = listed[1].physical
    assert (plain.index, plain.description, plain.identity, plain.maker) == (0, "Generic PnP Monitor", None, None)
    assert known.index == 1
    assert known.identity == vcpbridge.Identity(pnp_id="DEL", product_code=0xA14E, serial_number=0x01020304,
                                                product_name="DELL U2720Q", serial="9XGHW13", week=22, year=2021,
                                                model_year=False)
    assert (known.maker, known.model, known.serial) == ("DEL", "DELL U2720Q", "9XGHW13")


def test_an_edid_without_texts_gives_the_numeric_serial_and_the_model_year_and_a_bad_one_no_identity():
    d = sim.add_display(DISPLAY1, 2)
    sim.set_edid(d, 0, edid(name=None, serial=None, serial_number=4711, week=0xFF, year=2024))
    sim.set_edid(d, 1, b"\x00\xff\xff\xff" + bytes(124))  # no EDID header
    first, second = vcpbridge.displays()[0].physical
    assert (first.model, first.serial) == ("", "4711")
    assert (first.identity.week, first.identity.year, first.identity.model_year) == (None, 2024, True)
    assert second.identity is None


def test_many_displays_are_all_listed():
    names = [f"\\\\.\\DISPLAY{i}" for i in range(1, 21)]  # more than the first guess of room
    for name in names:
        sim.add_display(name, 1)
    assert [d.name for d in vcpbridge.displays()] == names


def test_listing_releases_what_it_took_and_leaves_the_selection_alone():
    d = sim.add_display(DISPLAY1, 2)
    sim.set_vcp(d, 1, 0xE0, 2, 4)
    with vcpbridge.select(DISPLAY1, 1) as m:
        vcpbridge.displays()
        assert m.display_mode.current == 2
    # The fixture fails the test on any handle or block left behind.


@pytest.mark.parametrize("operation, listed", [
    ("EnumDisplayMonitors", None),                    # nothing could be listed: an error
    ("GetMonitorInfoW", []),                          # a display without a name cannot be selected
    ("GetPhysicalMonitorsFromHMONITOR", [(DISPLAY1, None)]),  # its monitors unknown, not "none"
    ("GetPhysicalMonitorEDID", [(DISPLAY1, [None])]),  # who it is unknown
])
def test_listing_when_the_platform_fails(operation, listed):
    d = sim.add_display(DISPLAY1, 1)
    sim.set_edid(d, 0, edid())
    sim.fail(operation)
    if listed is None:
        with pytest.raises(vcpbridge.VcpbridgeError) as error:
            vcpbridge.displays()
        assert error.value.call == "vcpb_list_displays"
        return
    shown = [(x.name, None if x.physical is None else [p.identity for p in x.physical]) for x in vcpbridge.displays()]
    assert shown == listed


# ---- select() ---------------------------------------------------------------------

def test_select_picks_the_physical_monitor_and_releases_it_on_exit():
    d = sim.add_display(DISPLAY1, 2)
    sim.set_vcp(d, 0, 0xE0, 1, 4)
    sim.set_vcp(d, 1, 0xE0, 3, 4)
    with vcpbridge.select(DISPLAY1, 1) as m:
        assert m.display_mode == vcpbridge.Reading(0, 3, 4)
        assert m.selected
    assert not m.selected
    # PM1 and PM2 were the listing's that checked the index first.
    assert sim.log()[-2:] == ["DestroyPhysicalMonitors(2, [PM4, PM3])", "ReleaseMemory(528 bytes)"]
    with pytest.raises(vcpbridge.VcpbridgeError, match="released") as error:
        m.display_mode
    assert error.value.call == "Projector_GET_DisplayMode"


def test_a_second_select_while_one_is_held_raises_and_changes_nothing():
    sim.add_display(DISPLAY1, 1)
    sim.add_display(DISPLAY2, 1)
    with vcpbridge.select(DISPLAY1) as first:
        sim.clear_log()
        with pytest.raises(vcpbridge.SelectionBusy):
            vcpbridge.select(DISPLAY2)
        assert sim.log() == []
        first.brightness = 10
        assert sim.log() == ["SetMonitorBrightness(PM1, 10)"]
    with vcpbridge.select(DISPLAY2):
        pass


def test_select_of_a_display_that_is_not_there_raises_and_holds_nothing():
    sim.add_display(DISPLAY1, 1)
    with pytest.raises(vcpbridge.VcpbridgeError) as error:
        vcpbridge.select(DISPLAY2)
    assert error.value.call == "init_MCCS"
    with vcpbridge.select(DISPLAY1):  # nothing half-held stands in the way
        pass


@pytest.mark.parametrize("name, physical, error", [
    ("\\\\.\\DISPLAY1" + "X" * 20, 0, ValueError),  # 32 units: no device name is longer than 31
    ("\\\\.\\DISP\0LAY1", 0, ValueError),
    (DISPLAY1, -1, ValueError),
    (DISPLAY1, True, ValueError),
    (b"\\\\.\\DISPLAY1", 0, TypeError),
])
def test_select_refuses_what_the_library_would_misread_before_any_call(name, physical, error):
    sim.add_display(DISPLAY1, 1)
    sim.clear_log()
    with pytest.raises(error):
        vcpbridge.select(name, physical)
    assert sim.log() == []


@pytest.mark.parametrize("count, physical, message", [
    (2, 7, "has 2 physical monitors, 0 to 1; there is no physical 7"),
    (2, 2, "there is no physical 2"),
    (1, 1, "has one physical monitor, 0; there is no physical 1"),
    (0, 1, "has no physical monitor"),
])
def test_select_refuses_a_physical_monitor_the_display_does_not_have(count, physical, message):
    # The library would drive the first one instead, as if asked for it.
    sim.add_display(DISPLAY1, count)
    with pytest.raises(vcpbridge.VcpbridgeError, match=message) as error:
        vcpbridge.select(DISPLAY1, physical)
    assert error.value.call == "init_MCCS"
    assert not [line for line in sim.log() if line.startswith("GetPhysicalMonitorsFromHMONITOR")][1:]
    assert vcpbridge._holder() is None


def test_names_beyond_ascii_go_as_utf16_both_ways():
    name = "\\\\.\\ÉCRAN-\u732b-\U0001F5B5"  # accented, CJK and a surrogate pair
    d = sim.add_display(name, 1)
    sim.set_vcp(d, 0, 0xE0, 2, 4)
    assert [x.name for x in vcpbridge.displays()] == [name]
    with vcpbridge.select(name) as m:
        assert m.display_mode.current == 2


# ---- features ------------------------------------------------------------------------

VCP_FEATURES = [(name, f.code) for name, f in vcpbridge.FEATURES.items() if not f.triple and f.setter]


@pytest.mark.parametrize("feature, code", VCP_FEATURES)
def test_each_vcp_feature_reads_its_code_and_writes_it(feature, code):
    d = sim.add_display(DISPLAY1, 1)
    sim.set_vcp(d, 0, code, 7, 9)
    with vcpbridge.select(DISPLAY1) as m:
        assert getattr(m, feature) == vcpbridge.Reading(0, 7, 9)
        sim.clear_log()
        setattr(m, feature, 5)
        assert sim.log() == [f"SetVCPFeature(PM1, 0x{code:02X}, 5)"]


@pytest.mark.parametrize("feature, written, world_reading", [
    ("brightness", "SetMonitorBrightness(PM1, 5)", (0, 50, 100)),
    ("contrast", "SetMonitorContrast(PM1, 5)", (0, 50, 100)),
    ("red_gain", "SetMonitorRedGreenOrBlueGain(PM1, 0, 5)", (0, 128, 255)),
    ("green_gain", "SetMonitorRedGreenOrBlueGain(PM1, 1, 5)", (0, 128, 255)),
    ("blue_gain", "SetMonitorRedGreenOrBlueGain(PM1, 2, 5)", (0, 128, 255)),
])
def test_the_features_with_a_minimum_use_the_platforms_own_operations(feature, written, world_reading):
    sim.add_display(DISPLAY1, 1)
    with vcpbridge.select(DISPLAY1) as m:
        assert getattr(m, feature) == world_reading
        sim.clear_log()
        setattr(m, feature, 5)
        assert sim.log() == [written]


@pytest.mark.parametrize("name, code", [
    ("input", 0x60), ("input_select", 0x60), ("Input-Select", 0x60),   # MCCS's input switch, as in vcpctl
    ("input_source", 0xE9), ("source", 0xE9),                          # the maker's
    ("3d-function", 0xE6), ("function_3d", 0xE6), ("mode", 0xE0), ("speaker_volume", 0x62), ("sat-r", 0x59),
])
def test_features_answer_to_vcpctls_names_and_aliases(name, code):
    d = sim.add_display(DISPLAY1, 1)
    sim.set_vcp(d, 0, code, 3, 9)
    with vcpbridge.select(DISPLAY1) as m:
        assert m.get(name) == vcpbridge.Reading(0, 3, 9)
        sim.clear_log()
        m.set(name, 4)
        assert sim.log() == [f"SetVCPFeature(PM1, 0x{code:02X}, 4)"]
        if name.isidentifier():
            assert getattr(m, name) == vcpbridge.Reading(0, 4, 9)


def test_the_vocabulary_is_vcpctls():
    # vcpctl's own list of its features: every name and alias of it reaches
    # the same code here, "-" written "_".
    vcpctl = os.environ.get("VCPCTL", str(SOURCE / "build" / "dev" / "vcpctl"))
    if not os.path.exists(vcpctl):
        pytest.skip("vcpctl is not built")
    listed = json.loads(subprocess.run([vcpctl, "--json", "features"], check=True, capture_output=True,
                                       text=True, env={**os.environ, "VCPB_PLATFORM": "simulated"}).stdout)
    codes = {0x10: "brightness", 0x12: "contrast", 0x16: "red_gain", 0x18: "green_gain", 0x1A: "blue_gain"}
    seen = set()
    for feature in listed["features"]:
        for name in [feature["feature"], *feature["aliases"]]:
            key = vcpbridge._feature_name(name)
            code = vcpbridge.FEATURES[key].code
            expected = int(feature["vcp_code"], 16) if feature.get("vcp_code") else None
            assert expected is None or code == expected, name
            assert expected is not None or codes[code] == key, name
            seen.add(key)
    assert seen == set(vcpbridge.FEATURES)
    queries = {q["support"].replace("-", "_") for q in listed["support_queries"]}
    assert {vcpbridge.FEATURE_ALIASES.get(q, q) for q in queries} == set(vcpbridge.SUPPORT_QUERIES)


@pytest.mark.parametrize("action", [
    lambda m: setattr(m, "brightnes", 5),
    lambda m: setattr(m, "volumes", "+1"),
    lambda m: m.brightnes,
    lambda m: m.get("brigthness"),
    lambda m: m.set("inptu", 1),
])
def test_a_misspelt_feature_is_refused_with_the_name_it_may_mean(action):
    sim.add_display(DISPLAY1, 1)
    with vcpbridge.select(DISPLAY1) as m:
        sim.clear_log()
        with pytest.raises((AttributeError, KeyError), match="did you mean"):
            action(m)
        assert sim.log() == []
        assert not hasattr(m, "brightnes")


@pytest.mark.parametrize("feature", ["input", "power_mode"])
def test_a_step_of_a_feature_that_takes_a_list_of_values_is_refused_before_any_call(feature):
    sim.add_display(DISPLAY1, 1)
    with vcpbridge.select(DISPLAY1) as m:
        sim.clear_log()
        with pytest.raises(ValueError, match="takes one of a list of values"):
            m.set(feature, "+1")
        assert sim.log() == []


@pytest.mark.parametrize("value, written", [
    (7, 7), ("7", 7), ("+10", 60), ("-10", 40), (" +10 ", 60),
    ("+200", 100), ("-200", 0),   # kept within the monitor's range
    (0xFFFFFFFF, 0xFFFFFFFF),     # a whole DWORD goes through unchanged
])
def test_assigned_values_absolute_and_relative(value, written):
    d = sim.add_display(DISPLAY1, 1)
    sim.set_vcp(d, 0, 0x62, 50, 100)
    with vcpbridge.select(DISPLAY1) as m:
        assert m.set("volume", value) == written
        assert sim.log()[-1] == f"SetVCPFeature(PM1, 0x62, {written})"


@pytest.mark.parametrize("value, error", [
    ("ten", ValueError), ("+", ValueError), ("1.5", ValueError), ("+-1", ValueError),
    (-1, ValueError), (1 << 32, ValueError), (True, TypeError), (1.0, TypeError), (None, TypeError),
])
def test_values_the_library_would_misread_are_refused_before_any_write(value, error):
    d = sim.add_display(DISPLAY1, 1)
    sim.set_vcp(d, 0, 0x62, 50, 100)
    with vcpbridge.select(DISPLAY1) as m:
        with pytest.raises(error):
            m.volume = value
        assert not [line for line in sim.log() if line.startswith("SetVCPFeature")]


def test_get_vcp_and_set_vcp_reach_any_code_and_refuse_others():
    d = sim.add_display(DISPLAY1, 1)
    sim.set_vcp(d, 0, 0x14, 5, 11)
    with vcpbridge.select(DISPLAY1) as m:
        assert m.get_vcp(0x14) == vcpbridge.Reading(0, 5, 11)
        assert m.set_vcp(0x14, "+2") == 7
        assert sim.log()[-1] == "SetVCPFeature(PM1, 0x14, 7)"
        sim.clear_log()
        for code in (-1, 0x100):
            with pytest.raises(ValueError):
                m.get_vcp(code)
            with pytest.raises(ValueError):
                m.set_vcp(code, 1)
        assert sim.log() == []
        with pytest.raises(vcpbridge.VcpbridgeError, match="0x42") as error:
            m.get_vcp(0x42)  # the monitor does not answer it
        assert error.value.call == "Projector_Get_VCP_code"


def test_3d_invert_reads_and_only_inverts():
    d = sim.add_display(DISPLAY1, 1)
    sim.set_vcp(d, 0, 0xE8, 0, 1)
    with vcpbridge.select(DISPLAY1) as m:
        assert m.invert_3d == vcpbridge.Reading(0, 0, 1)
        with pytest.raises(AttributeError):
            m.invert_3d = 1
        m.apply_3d_invert()
        assert sim.log()[-1] == "SetVCPFeature(PM1, 0xE8, 1)"


def test_support_queries_read_their_codes():
    d = sim.add_display(DISPLAY1, 1)
    codes = dict(zip(vcpbridge.SUPPORT_QUERIES, range(0xEA, 0xF0)))
    for query, code in codes.items():
        sim.set_vcp(d, 0, code, code - 0xE0, 0xFF)
    with vcpbridge.select(DISPLAY1) as m:
        assert {q: m.support(q) for q in codes} == {q: vcpbridge.Reading(0, c - 0xE0, 0xFF) for q, c in codes.items()}
        with pytest.raises(KeyError):
            m.support("colour")


@pytest.mark.parametrize("operation, action, call", [
    ("SetVCPFeature", lambda m: setattr(m, "display_mode", 2), "Projector_Set_DisplayMode"),
    ("GetVCPFeatureAndVCPFeatureReply", lambda m: m.display_mode, "Projector_GET_DisplayMode"),
    ("SetMonitorBrightness", lambda m: setattr(m, "brightness", 2), "Projector_SET_Brightness"),
    ("GetMonitorBrightness", lambda m: m.brightness, "Projector_GET_Brightness"),
    ("GetMonitorRedGreenOrBlueGain", lambda m: m.blue_gain, "Projector_GET_Bgain"),
    # A relative value needs the reading first: its failure names the read.
    ("GetVCPFeatureAndVCPFeatureReply", lambda m: setattr(m, "display_mode", "+1"), "Projector_GET_DisplayMode"),
    ("CapabilitiesRequestAndCapabilitiesReply", lambda m: m.capabilities(), "vcpb_capabilities_string"),
    ("GetCapabilitiesStringLength", lambda m: m.capabilities(), "vcpb_capabilities_string"),
])
def test_a_failed_call_raises_naming_it(operation, action, call):
    d = sim.add_display(DISPLAY1, 1)
    sim.set_vcp(d, 0, 0xE0, 1, 4)
    with vcpbridge.select(DISPLAY1) as m:
        sim.fail(operation)
        with pytest.raises(vcpbridge.VcpbridgeError) as error:
            action(m)
        assert error.value.call == call
        assert call in str(error.value)


@pytest.mark.parametrize("operation", ["GetNumberOfPhysicalMonitorsFromHMONITOR", "GetPhysicalMonitorsFromHMONITOR",
                                       "AllocateMemory"])
def test_a_failed_selection_raises_naming_init_mccs(operation):
    sim.add_display(DISPLAY1, 1)
    sim.fail(operation)
    with pytest.raises(vcpbridge.VcpbridgeError) as error:
        vcpbridge.select(DISPLAY1)
    assert error.value.call == "init_MCCS"


# ---- capabilities ---------------------------------------------------------------------

@pytest.mark.parametrize("text, supports", [
    ("(prot(monitor)vcp(10 12 E0(00 01 02)))", True),
    ("(prot(monitor)vcp(10 12 E0))", False),
    ("(prot(monitor)type(lcd)" + "model(" + "X" * 3000 + "))", True),  # longer than the first buffer; no vcp tag
])
def test_capabilities_text_and_the_librarys_own_check(text, supports):
    d = sim.add_display(DISPLAY1, 1)
    sim.set_capabilities(d, 0, text)
    with vcpbridge.select(DISPLAY1) as m:
        assert m.capabilities() == text
        assert m.supports_display_mode() is supports


def test_capabilities_bytes_come_back_byte_for_byte():
    d = sim.add_display(DISPLAY1, 1)
    raw = bytes(range(1, 256))
    sim.set_capabilities(d, 0, raw)
    with vcpbridge.select(DISPLAY1) as m:
        assert m.capabilities().encode("latin-1") == raw


# ---- the environment --------------------------------------------------------------------

@pytest.mark.parametrize("device_id, flags, attached", [
    ("MONITOR\\OVX2401\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001", sim.ACTIVE | sim.ATTACHED, True),
    ("MONITOR\\OVX2401\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001", sim.ATTACHED, False),  # not active
    ("MONITOR\\DEL4109\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001", sim.ACTIVE | sim.ATTACHED, False),
])
def test_maker_attached(device_id, flags, attached):
    sim.add_adapter_display(DISPLAY1, flags, device_id)
    assert vcpbridge.maker_attached() is attached


@pytest.mark.parametrize("topology, clone", [(sim.CLONE, True), (sim.EXTEND, False), (sim.INTERNAL, False)])
def test_clone_topology(topology, clone):
    sim.add_display(DISPLAY1, 1)
    sim.set_topology(topology)
    assert vcpbridge.clone_topology() is clone


def test_a_monitor_dropped_without_close_is_replaced_by_the_next_selection():
    sim.add_display(DISPLAY1, 1)
    sim.add_display(DISPLAY2, 1)
    vcpbridge.select(DISPLAY1)  # dropped at once
    with vcpbridge.select(DISPLAY2) as m:
        m.brightness = 1
    assert "DestroyPhysicalMonitors(1, [PM1])" in sim.log()  # the library let the first go


def test_threads_share_the_library_one_call_at_a_time():
    # The readers stage values in process-wide cells, and ctypes lets go of
    # the interpreter during a call: without the lock two threads' readings
    # would mix.
    import threading
    d = sim.add_display(DISPLAY1, 1)
    features = {"saturation": 11, "volume": 22, "gamma": 33, "eco": 44}
    for name, value in features.items():
        sim.set_vcp(d, 0, vcpbridge.FEATURES[name].code, value, 100 + value)
    wrong = []
    with vcpbridge.select(DISPLAY1) as m:
        def read(name, value):
            for _ in range(2000):
                reading = m.get(name)
                if reading != (0, value, 100 + value):
                    wrong.append((name, reading))
                if sim.log_size() > 4000:
                    sim.clear_log()
        threads = [threading.Thread(target=read, args=item) for item in features.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert wrong == []


def test_each_monitor_selects_every_physical_monitor_in_turn_and_passes_over_the_unreachable():
    d1 = sim.add_display(DISPLAY1, 2)
    sim.add_display(DISPLAY2, 1)
    sim.add_display("\\\\.\\DISPLAY3", 0)  # nothing behind it
    for physical, value in [(0, 10), (1, 20)]:
        sim.set_vcp(d1, physical, 0xD6, value, 5)
    sim.set_vcp(1, 0, 0xD6, 30, 5)
    seen = []
    for m in vcpbridge.each_monitor():
        seen.append((m.name, m.physical, m.power_mode.current))
        m.power_mode = vcpbridge.PowerMode.STANDBY
    assert seen == [(DISPLAY1, 0, 10), (DISPLAY1, 1, 20), (DISPLAY2, 0, 30)]
    assert [m.power_mode.current for m in vcpbridge.each_monitor()] == [2, 2, 2]
    assert vcpbridge._holder() is None


@pytest.mark.parametrize("parts, chosen", [
    ({"serial": "B-2"}, (DISPLAY2, 0)),
    ({"maker": "qvb", "model": "qvb27"}, None),              # two alike: ambiguous
    ({"maker": "QVB", "serial": "a-1"}, (DISPLAY1, 1)),       # case-insensitive
    ({"serial": "4711"}, ("\\\\.\\DISPLAY3", 0)),             # the numeric serial where there is no text
    ({"model": "nothing"}, None),
])
def test_select_by_who_the_monitor_is(parts, chosen):
    d1 = sim.add_display(DISPLAY1, 2)
    d2 = sim.add_display(DISPLAY2, 1)
    d3 = sim.add_display("\\\\.\\DISPLAY3", 1)
    sim.set_edid(d1, 1, edid("QVB", 0x2701, 1, name="QVB27", serial="A-1"))
    sim.set_edid(d2, 0, edid("QVB", 0x2701, 2, name="QVB27", serial="B-2"))
    sim.set_edid(d3, 0, edid("OVX", 0x2401, 4711, name="P1", serial=None))
    if chosen is None:
        with pytest.raises(LookupError):
            vcpbridge.select_by(**parts)
        return
    with vcpbridge.select_by(**parts) as m:
        assert (m.name, m.physical) == chosen
