# SPDX-License-Identifier: MIT
"""Readings, settings, argument checks and result codes against the simulator."""

from __future__ import annotations

import datetime
import os

import pytest

import krm5830
from conftest import Simulator


@pytest.mark.parametrize("raw, read, expected", [
    ("voltage_raw 125", lambda m: m.supply_voltage, 12.5),
    ("voltage_raw 276", lambda m: m.supply_voltage, 27.6),
    ("ignition 1", lambda m: m.ignition, True),
    ("ignition 0", lambda m: m.ignition, False),
    ("power_type 2", lambda m: m.power_type, "24V"),
    ("power_type 0", lambda m: m.power_type, "9-48V"),
    ("flash_status 1", lambda m: m.flash_status, 1),
    ("watchdog_timeout 45", lambda m: m.watchdog, krm5830.Watchdog(enabled=False, timeout=45)),
    ("startup_option 2", lambda m: str(m.startup_shutdown), "12.5/11.0 (24V: 25.0/22.0)"),
    ("mcu_version 21", lambda m: m.mcu_version, 21),
    ("hw_version 1", lambda m: m.versions.pcb, "B"),
])
def test_readings_have_python_types(sim: Simulator, mcu: krm5830.Device, raw: str, read, expected) -> None:
    sim.command(f"set {raw}")
    value = read(mcu)
    assert value == expected and type(value) is type(expected)


def test_versions_and_library_version(mcu: krm5830.Device) -> None:
    versions = mcu.versions
    assert versions.library == krm5830.library_version()
    major, minor = (int(part) for part in krm5830.library_version().split("."))
    assert major >= 1 and minor >= 0
    assert versions.bios == mcu.bios_version


SETTINGS = [
    # (what is set, how it is read back, expected reading)
    (lambda m: m.set_watchdog(enabled=True, timeout=30), lambda m: m.watchdog, krm5830.Watchdog(True, 30)),
    (lambda m: m.set_watchdog(timeout=200), lambda m: m.watchdog.timeout, 200),
    (lambda m: m.leds.__setitem__(0, "green"), lambda m: m.leds[0], "green"),
    (lambda m: m.leds.__setitem__(-1, True), lambda m: tuple(m.leds)[3], True),
    (lambda m: m.gpo.__setitem__(2, True), lambda m: list(m.gpo), [False, False, True, False]),
    (lambda m: m.set_sim(wwan2=2), lambda m: (m.sim.wwan1, m.sim.wwan2), (1, 2)),
    (lambda m: m.set_wwan(wwan3_wakeup=True), lambda m: m.wwan.wwan3_wakeup, True),
    (lambda m: m.set_bluetooth(bt2=True), lambda m: m.bluetooth.bt2, True),
    (lambda m: m.set_usb(usb4=False), lambda m: m.usb.usb4, False),
    (lambda m: m.set_wifi(extra2=False), lambda m: m.wifi.extra2, False),
    (lambda m: m.set_delay(off_time=300, on_delay=False), lambda m: (m.delay.off_time, m.delay.on_delay), (300, False)),
    (lambda m: m.set_delay(on_time=900), lambda m: m.delay.on_time, 900),
    (lambda m: setattr(m, "startup_shutdown", "24.0/22.0"), lambda m: m.startup_shutdown.code, 1),
    (lambda m: setattr(m, "startup_shutdown", 3), lambda m: m.startup_shutdown.startup_12v, 12.5),
    (lambda m: setattr(m, "gps", False), lambda m: m.gps, False),
    (lambda m: setattr(m, "wake_on_lan", True), lambda m: m.wake_on_lan, True),
    (lambda m: setattr(m, "external_12v", False), lambda m: m.external_12v, False),
    (lambda m: m.set_rtc_wakeup(enabled=True, time=datetime.time(6, 30)),
     lambda m: m.rtc_wakeup, krm5830.RtcWakeup(True, datetime.time(6, 30))),
]


@pytest.mark.parametrize("change, read, expected", SETTINGS)
def test_settings_read_back(mcu: krm5830.Device, change, read, expected) -> None:
    change(mcu)
    assert read(mcu) == expected


def test_a_field_change_keeps_the_other_fields(mcu: krm5830.Device) -> None:
    mcu.set_wwan(wwan1=False, wwan4=False)
    before = mcu.wwan
    mcu.set_wwan(wwan2=False)
    assert mcu.wwan == krm5830.Wwan(False, False, before.wwan3, before.wwan3_wakeup, False)
    mcu.leds[1] = "orange"
    mcu.leds[0] = "green"
    assert tuple(mcu.leds)[:2] == ("green", "orange")


def test_settings_reach_the_mcu_and_defaults_restore_them(sim: Simulator, mcu: krm5830.Device) -> None:
    mcu.set_watchdog(enabled=True, timeout=77)
    assert (sim.get("watchdog_enable"), sim.get("watchdog_timeout")) == (1, 77)
    mcu.load_defaults()
    assert sim.get("watchdog_enable") == 0
    mcu.save()
    assert mcu.flash_status == 1


BAD_CALLS = [
    lambda m: m.set_watchdog(timeout=2),
    lambda m: m.set_watchdog(timeout=256),
    lambda m: m.set_watchdog(timeout="30"),
    lambda m: m.set_watchdog(enabled=1),
    lambda m: m.leds.__setitem__(0, "purple"),
    lambda m: m.leds.__setitem__(2, "green"),
    lambda m: m.leds.__setitem__(4, "off"),
    lambda m: m.gpo.__setitem__(0, 2),
    lambda m: m.set_sim(wwan1=3),
    lambda m: m.set_delay(off_time=45),
    lambda m: m.set_rtc_wakeup(time="06:30"),
    lambda m: setattr(m, "startup_shutdown", "13.0/11.0"),
    lambda m: setattr(m, "startup_shutdown", 4),
    lambda m: setattr(m, "gps", "maybe"),
    lambda m: m.gsensor.read(58, 1),
    lambda m: m.gsensor.read(50, 9),
    lambda m: m.gsensor.read(0, 0),
    lambda m: m.gsensor.write(0, b"\x08"),
    lambda m: m.gsensor.write(45, b""),
    lambda m: m.gsensor.write(1, bytes(65)),
    lambda m: m.gsensor.write(45, [256]),
    lambda m: m.alarms(timeout=-1),
    lambda m: m.alarms(check=0),
    lambda m: m.alarms(size=0),
    lambda m: m.on_alarm(42),
]


@pytest.mark.parametrize("call", BAD_CALLS)
def test_invalid_arguments_are_refused_before_sending(sim: Simulator, mcu: krm5830.Device, call) -> None:
    before = sim.frames()
    with pytest.raises(krm5830.InvalidValue) as caught:
        call(mcu)
    assert isinstance(caught.value, ValueError) and caught.value.code is None
    assert sim.frames() == before


@pytest.mark.parametrize("call", [
    lambda m: m.set_wwan(wwan5=True),
    lambda m: m.set_usb(usb5=False),
    lambda m: m.set_sim(wwan0=1),
])
def test_unknown_field_names_are_refused_before_sending(sim: Simulator, mcu: krm5830.Device, call) -> None:
    before = sim.frames()
    with pytest.raises(TypeError):  # a keyword the method does not take, as mypy also tells
        call(mcu)
    assert sim.frames() == before


def test_a_whole_feature_write_sets_channels_whatever_they_read(sim: Simulator, mcu: krm5830.Device) -> None:
    sim.command("set led_byte 0x0F")  # LED1 and LED2 report 3, a code without a name
    with pytest.raises(krm5830.Refused) as caught:
        mcu.leds[0]
    assert caught.value.code == 3
    mcu.set_leds(["green", "off", False, True])
    assert mcu.leds[:] == ("green", "off", False, True)
    mcu.set_gpo([True, False, False, True])
    assert list(mcu.gpo) == [True, False, False, True]


def test_a_channel_beside_an_unknown_one_is_refused_clearly(sim: Simulator, mcu: krm5830.Device) -> None:
    sim.command("set led_byte 0x03")  # LED1 reports 3
    with pytest.raises(krm5830.InvalidValue, match=r"set_leds\(") as caught:
        mcu.leds[1] = "green"
    assert "reads 3" in str(caught.value)
    assert sim.get("led_byte") == 0x03  # nothing was set
    assert mcu.leds[1:] == ("off", False, False)  # the neighbours still read


@pytest.mark.parametrize("call, error", [
    (lambda m: m.leds[4], IndexError),
    (lambda m: m.leds[-5], IndexError),
    (lambda m: m.leds["x"], krm5830.InvalidValue),
    (lambda m: m.leds[True], krm5830.InvalidValue),
    (lambda m: m.leds.__setitem__(4, "off"), IndexError),
    (lambda m: m.gpo.__setitem__("1", True), krm5830.InvalidValue),
    (lambda m: m.gpo.__setitem__(slice(0, 2), [True]), krm5830.InvalidValue),
    (lambda m: m.gpo.__setitem__(slice(0, 2), "ab"), krm5830.InvalidValue),
    (lambda m: m.set_leds(["green", "off", False]), krm5830.InvalidValue),
    (lambda m: m.set_leds(["green", "off", False, "green"]), krm5830.InvalidValue),
    (lambda m: m.set_gpo("1001"), krm5830.InvalidValue),
])
def test_channels_are_checked_before_anything_is_sent(sim: Simulator, mcu: krm5830.Device, call, error) -> None:
    before = sim.frames()
    with pytest.raises(error) as caught:
        call(mcu)
    assert isinstance(caught.value, krm5830.InvalidValue)
    assert sim.frames() == before


def test_slices_read_and_write_channels(mcu: krm5830.Device) -> None:
    mcu.gpo[1:3] = [True, True]
    assert mcu.gpo[0:4] == (False, True, True, False)
    mcu.leds[::3] = ["orange", True]
    assert mcu.leds[::-1] == (True, False, mcu.leds[1], "orange")


def test_gsensor_registers(mcu: krm5830.Device) -> None:
    mcu.gsensor.write(0x1E, bytes([1, 2, 3]))
    assert mcu.gsensor.read(0x1E, 3) == bytes([1, 2, 3])
    assert mcu.gsensor.read(0x00) == bytes([0xE5])  # the ADXL345's device ID
    assert len(mcu.gsensor.read(0x32, 6)) == 6


@pytest.mark.parametrize("fault, call, error, code", [
    ("silent on", lambda m: m.ignition, krm5830.NoReply, -4),
    ("fault ack 0", lambda m: setattr(m, "gps", True), krm5830.Refused, 0),
    ("fault ack 7", lambda m: m.set_watchdog(timeout=30), krm5830.Refused, 7),
    ("fault badcount", lambda m: m.watchdog, krm5830.Refused, 0),
    ("set led_byte 3", lambda m: m.leds[0], krm5830.Refused, 3),  # LED1 = 3 has no name
])
def test_result_codes_become_exceptions(sim: Simulator, mcu: krm5830.Device, fault, call, error, code) -> None:
    sim.command(fault)
    with pytest.raises(error) as caught:
        call(mcu)
    assert caught.value.code == code and caught.value.function in str(caught.value)
    assert isinstance(caught.value, krm5830.Error)


def test_port_errors(sim: Simulator, tmp_path) -> None:
    with pytest.raises(krm5830.PortError) as caught:
        krm5830.connect(tmp_path / "no-such-port")
    assert caught.value.code == -1
    with krm5830.connect(os.environ["KRM5830_PORT"]) as mcu:  # the device, or the service's socket
        with pytest.raises(krm5830.PortError):
            krm5830.connect()
    with pytest.raises(krm5830.PortError):
        mcu.ignition
    with krm5830.connect() as again:  # closing released the port
        assert isinstance(again.ignition, bool)
