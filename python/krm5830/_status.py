# SPDX-License-Identifier: MIT
"""`python -m krm5830 status`: the lines krm5830ctl status prints.

Every line is made from the codes the MCU sent, so a code the tables do not
name shows as krm5830ctl shows it ('undefined(3)') instead of failing.
"""

from __future__ import annotations

import dataclasses
from collections.abc import Callable

from . import values as v
from ._features import GROUPS
from .device import Device, _bios_table_bytes, library_version
from .errors import Refused


def _fields(names: list[str], codecs: tuple[v.Codec, ...], codes: list[int]) -> str:
    return "  ".join(f"{name}={codec.code_text(code)}" for name, codec, code in zip(names, codecs, codes))


def _group(name: str, field_names: str = "") -> Callable[[Device], str]:
    """A feature shown as its fields (or its one value), krm5830ctl's field names."""
    group = GROUPS[name]

    def show(mcu: Device) -> str:
        codes = mcu._field_codes(group)
        if not field_names:
            return group.codecs[0].code_text(codes[0])
        return _fields(field_names.split(), group.codecs, codes)
    return show


def printable_text(raw: bytes) -> str:
    """Device text as it may reach a terminal, as krm5830ctl shows it: control
    characters (C0, DEL, C1) and bytes that are not UTF-8 written as \\xNN."""
    out = []
    i = 0
    while i < len(raw):
        for length in (1, 2, 3, 4):
            try:
                character = raw[i:i + length].decode("utf-8")
                break
            except UnicodeDecodeError:
                continue
        else:
            character, length = "", 1
        if character and not (ord(character) < 0x20 or 0x7F <= ord(character) < 0xA0):
            out.append(character)
        else:
            out.append("".join(f"\\x{byte:02X}" for byte in raw[i:i + length]))
        i += length
    return "".join(out)


def _versions(mcu: Device) -> str:
    mcu_version, pcb, dtp, bootloader = (mcu._codes(q)[0] for q in
                                         ("GetMCUVersion", "GetHWVersion", "GetDTPVersion", "GetBLVersion"))
    bios = _bios_table_bytes()
    pcb_text = chr(ord("A") + pcb) if 0 <= pcb < 26 else v.undefined_text(pcb)
    return (f"bios={'unknown' if bios is None else printable_text(bios)}  library={library_version()}  "
            f"mcu={v.MCU_VERSION.text(mcu_version)}  pcb={pcb_text}  dtp={dtp}  bootloader={bootloader}")


def _rtc(mcu: Device) -> str:
    (enabled,) = mcu._codes("GetRTCStatus")
    hour, minute, second = mcu._codes("GetAlarmTimer")
    if 0 <= hour <= 23 and 0 <= minute <= 59 and 0 <= second <= 59:
        time = f"{hour:02d}:{minute:02d}:{second:02d}"
    else:
        time = v.undefined_text(":".join(str(min(max(field, 0), 255)) for field in (hour, minute, second)))
    return f"enable={v.FLAG.code_text(enabled)}  time={time}"


def _watchdog(mcu: Device) -> str:
    enabled, timeout = mcu._codes("GetWatchdogConfig")
    return f"enable={v.FLAG.code_text(enabled)}  timeout={v.WATCHDOG_TIMEOUT.text(timeout)}"


def _dataclass_fields(name: str) -> str:
    return " ".join(f.name.replace("_", "-") for f in dataclasses.fields(GROUPS[name].kind))


LINES: list[tuple[str, Callable[[Device], str]]] = [
    ("Versions", _versions),
    ("Ignition", _group("ignition")),
    ("Supply voltage", lambda mcu: f"{mcu._codes('GetSupplyVoltage')[0] / 1000.0:.1f} V"),
    ("Power type", _group("power_type")),
    ("Low battery", _group("startup_shutdown")),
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
