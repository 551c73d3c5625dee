"""vcpbridge.Service against a service on a private D-Bus daemon: the
tests' stand-in (tests/linux_desktop/standin_service.py), whose answers and
log show what each call carried, and which can fail, hang and replug."""

import json
import os
import shutil
import subprocess
import time

import pytest

import vcpbridge
from conftest import SOURCE

STANDIN = SOURCE / "tests" / "linux_desktop" / "standin_service.py"
DP = "/org/vcpbridge/Displays1/monitors/m00000000000000d1"
HDMI = "/org/vcpbridge/Displays1/monitors/m00000000000000d2"

pytestmark = pytest.mark.skipif(shutil.which("dbus-daemon") is None, reason="needs dbus-daemon")


def monitors_config():
    return {"monitors": [
        {"id": "m00000000000000d1", "DeviceName": "card0-DP-1", "Model": "EMU DP-1", "Serial": "7",
         "values": {"16": [40, 100], "18": [45, 100]}, "capabilities": "(vcp(10 12)mccs_ver(2.2))"},
        {"id": "m00000000000000d2", "DeviceName": "card0-HDMI-A-1", "Model": "EMU HDMI-A-1",
         "values": {"16": [70, 100]}},
    ]}


@pytest.fixture
def bus(tmp_path, monkeypatch):
    """A dbus-daemon of the test's own, named by DBUS_SESSION_BUS_ADDRESS."""
    config = tmp_path / "bus.conf"
    config.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={tmp_path}/socket</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>""")
    daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", daemon.stdout.readline().strip())
    yield tmp_path
    daemon.terminate()
    daemon.wait()


class StandIn:
    def __init__(self, folder, config):
        self.log = folder / f"calls-{time.monotonic_ns()}.jsonl"
        path = folder / "standin.json"
        path.write_text(json.dumps(config))
        self.process = subprocess.Popen(["/usr/bin/python3", str(STANDIN), str(path), str(self.log)],
                                        stdout=subprocess.PIPE, text=True, env=os.environ.copy())
        assert self.process.stdout.readline().strip() == "ready"

    def calls(self, member):
        lines = self.log.read_text().splitlines() if self.log.exists() else []
        return [c for c in map(json.loads, lines) if c["member"] == member]

    def test_call(self, member, *args):
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.vcpbridge.Displays1",
                        "/org/vcpbridge/Displays1", "org.vcpbridge.Test." + member, *args],
                       check=True, stdout=subprocess.DEVNULL)

    def stop(self):
        self.process.terminate()
        self.process.wait()


@pytest.fixture
def service(bus):
    stand_in = StandIn(bus, monitors_config())
    yield stand_in
    stand_in.stop()


def test_monitors_their_properties_and_features_read_and_written(service):
    with vcpbridge.Service() as s:
        monitors = {m.device_name: m for m in s.monitors()}
        assert sorted(monitors) == ["card0-DP-1", "card0-HDMI-A-1"]
        dp = s.find("card0-DP-1")
        assert (dp.model, dp.serial, dp.online, dp.path) == ("EMU DP-1", "7", True, DP)
        assert dp.brightness == vcpbridge.Reading(0, 40, 100)
        assert dp.get("brightness", cached=True)[:3] == (0, 40, 100)
        dp.brightness = 30
        dp.brightness = "+5"
        assert dp.step("contrast", -10, percent=True) == 35
        assert dp.set_vcp(0x10, 60, queued=True, force=True) == 60
        assert dp.capabilities() == "(vcp(10 12)mccs_ver(2.2))"
    assert [c["args"] for c in service.calls("SetVcp")] == [[16, 30, "python", 0], [16, 60, "python", 10]]
    assert [c["args"] for c in service.calls("StepVcp")] == [[16, 5, "python", 8], [18, -10, "python", 12]]
    assert [c["args"] for c in service.calls("GetVcp")] == [[16, 0], [16, 1]]


def test_values_are_checked_before_anything_is_sent(service):
    with vcpbridge.Service() as s:
        dp = s.find("card0-DP-1")
        for bad, error in [(70000, ValueError), (-1, ValueError), (True, TypeError), ("ten", ValueError)]:
            with pytest.raises(error):
                dp.brightness = bad
        with pytest.raises(ValueError):
            dp.get_vcp(0x100)
        with pytest.raises(KeyError):
            dp.get("sparkle")
        with pytest.raises(ValueError):
            s.monitor_at("left")
    assert service.calls("SetVcp") == [] and service.calls("StepVcp") == []


def test_the_services_errors_carry_its_names(bus):
    config = monitors_config()
    config["monitors"][1]["fail"] = "Failed"
    stand_in = StandIn(bus, config)
    try:
        with vcpbridge.Service() as s:
            cases = [(lambda: s.find("card0-DP-9"), "NoSuchMonitor"),
                     (lambda: s.monitor_at("focused"), "NotSupported"),
                     (lambda: s.find("card0-DP-1").get_vcp(0x14), "NotListed"),
                     (lambda: s.find("card0-DP-1").set("brightness", 300), "OutOfRange"),
                     (lambda: s.find("card0-HDMI-A-1").brightness, "Failed")]
            for call, name in cases:
                with pytest.raises(vcpbridge.ServiceError) as raised:
                    call()
                assert raised.value.name == name
                assert isinstance(raised.value, vcpbridge.VcpbridgeError)
    finally:
        stand_in.stop()


def test_no_service_no_bus_and_a_service_that_hangs(bus, monkeypatch):
    assert not vcpbridge.Service.running()
    with pytest.raises(vcpbridge.ServiceUnavailable):
        vcpbridge.Service()
    config = monitors_config()
    config["hang"] = True
    stand_in = StandIn(bus, config)
    try:
        with vcpbridge.Service() as s:
            started = time.monotonic()
            with pytest.raises(vcpbridge.ServiceError) as raised:
                s.find("card0-DP-1")
            assert raised.value.name == "Timeout"
            assert time.monotonic() - started < 5
    finally:
        stand_in.stop()
    monkeypatch.delenv("DBUS_SESSION_BUS_ADDRESS")
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(bus / "nothing-here"))
    with pytest.raises(vcpbridge.ServiceUnavailable):
        vcpbridge.Service()


def test_events_are_the_services_own_and_only_its_own(service):
    from jeepney import DBusAddress, HeaderFields, new_signal
    from jeepney.io.blocking import open_dbus_connection
    with vcpbridge.Service() as s:
        s.listen()
        # A look-alike from another client of the bus, sent straight to us,
        # which no match rule of the bus holds back.
        impostor = open_dbus_connection(bus=os.environ["DBUS_SESSION_BUS_ADDRESS"])
        fake = new_signal(DBusAddress(DP, interface="org.vcpbridge.Displays1.Monitor"), "VcpChanged", "yqss",
                          (16, 99, "impostor", ""))
        fake.header.fields[HeaderFields.destination] = s._conn.unique_name
        impostor.send(fake)
        impostor.close()
        service.test_call("Change", "objpath:" + DP, "byte:16", "uint16:20", "string:rule:evening")
        service.test_call("Unplug", "objpath:" + HDMI)
        events = list(s.events(timeout=1))
    kinds = [(e.kind, e.monitor) for e in events]
    assert ("rule", DP) in kinds and ("removed", HDMI) in kinds
    values = [e for e in events if e.kind == "value"]
    assert [(e.code, e.value, e.context) for e in values] == [(16, 20, "rule:evening")]
    assert next(e for e in events if e.kind == "rule").values == {16: 20}
