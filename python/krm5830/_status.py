# SPDX-License-Identifier: MIT
"""`python -m krm5830 status`: the lines krm5830ctl status prints."""

from __future__ import annotations

import dataclasses
from collections.abc import Callable
from typing import Any

from . import values as v
from ._features import GROUPS
from .device import Device
from .errors import Refused


def _fields(names: list[str], codecs: tuple[v.Codec, ...], items: list[Any]) -> str:
    return "  ".join(f"{name}={codec.text(item)}" for name, codec, item in zip(names, codecs, items))


def _group(name: str, field_names: str = "") -> Callable[[Device], str]:
    """A feature shown as its fields (or its one value), krm5830ctl's field names."""
    group = GROUPS[name]

    def show(mcu: Device) -> str:
        items = mcu._read(group)
        if not field_names:
            return group.codecs[0].text(items[0])
        return _fields(field_names.split(), group.codecs, items)
    return show


def _versions(mcu: Device) -> str:
    ver = mcu.versions
    return (f"bios={'unknown' if ver.bios is None else ver.bios}  library={ver.library}  mcu={v.MCU_VERSION.text(ver.mcu)}  "
            f"pcb={ver.pcb}  dtp={ver.dtp}  bootloader={ver.bootloader}")


def _rtc(mcu: Device) -> str:
    wake = mcu.rtc_wakeup
    return f"enable={v.FLAG.text(wake.enabled)}  time={wake.time.strftime('%H:%M:%S')}"


def _watchdog(mcu: Device) -> str:
    dog = mcu.watchdog
    return f"enable={v.FLAG.text(dog.enabled)}  timeout={v.WATCHDOG_TIMEOUT.text(dog.timeout)}"


def _dataclass_fields(name: str) -> str:
    return " ".join(f.name.replace("_", "-") for f in dataclasses.fields(GROUPS[name].kind))


LINES: list[tuple[str, Callable[[Device], str]]] = [
    ("Versions", _versions),
    ("Ignition", _group("ignition")),
    ("Supply voltage", lambda mcu: f"{mcu.supply_voltage:.1f} V"),
    ("Power type", _group("power_type")),
    ("Low battery", lambda mcu: str(mcu.startup_shutdown)),
    ("Delay timer", _group("delay", _dataclass_fields("delay"))),
    ("RTC wake-up", _rtc),
    ("Watchdog", _watchdog),
    ("WWAN", _group("wwan", _dataclass_fields("wwan"))),
    ("WiFi", _group("wifi", _dataclass_fields("wifi"))),
    ("Bluetooth", _group("bluetooth", _dataclass_fields("bluetooth"))),
    ("GPS", _group("gps")),
    ("USB", _group("usb", _dataclass_fields("usb"))),
    ("SIM selection", _group("sim", _dataclass_fields("sim"))),
    ("PCIe slot mode", _group("slot_mode", _dataclass_fields("slot_mode"))),
    ("GPO", _group("gpo", "gpo1 gpo2 gpo3 gpo4")),
    ("GPI", _group("gpi", "gpi1 gpi2 gpi3 gpi4")),
    ("LEDs", _group("leds", "led1 led2 led3 led4")),
    ("Wake-on-LAN", _group("wake_on_lan")),
    ("External 12V", _group("external_12v")),
    ("Flash status", _group("flash_status")),
]


def status_lines(mcu: Device, problems: list[str]) -> list[str]:
    """One line per feature; a feature the MCU answers badly shows '?' and adds to `problems`."""
    lines = []
    for title, show in LINES:
        try:
            text = show(mcu)
        except Refused as e:
            problems.append(str(e))
            text = "?"
        lines.append(f"{title:<16}{text}")
    return lines
