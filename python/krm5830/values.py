# SPDX-License-Identifier: MIT
"""Readings and settings as Python values, and the MCU's codes for them.

Each codec turns a library code into a Python value, checks and turns a
value back into a code before anything is sent, and gives the text
krm5830ctl shows for it.
"""

from __future__ import annotations

import dataclasses
import datetime
from collections.abc import Sequence
from typing import Any, Literal

from .errors import InvalidValue, Refused

#: What LED1 and LED2 show.
LedColour = Literal["off", "orange", "green"]
#: What the shared connectors carry.
SlotKind = Literal["wwan", "wifi-bt"]
#: A SIM card slot.
SimCard = Literal[1, 2]
#: The battery system the board is set up for.
PowerType = Literal["9-48V", "reserved(9-48V)", "24V", "12V"]


def undefined_text(code: object) -> str:
    """How krm5830ctl shows a code its tables do not name: 'undefined(3)'."""
    return f"undefined({code})"


class Codec:
    """How one kind of field is read, written and shown."""

    def decode(self, code: int, what: str) -> Any:
        raise NotImplementedError

    def encode(self, value: Any, what: str) -> int:
        raise NotImplementedError

    def text(self, value: Any) -> str:
        return str(value)

    def knows(self, code: int) -> bool:
        """Whether `code` stands for a value of this kind."""
        try:
            self.decode(code, "")
        except Refused:
            return False
        return True

    def code_text(self, code: int) -> str:
        """The text krm5830ctl shows for a code as the MCU sent it, known or not."""
        try:
            return self.text(self.decode(code, ""))
        except Refused:
            return undefined_text(code)


def _unknown(code: int, what: str) -> Refused:
    return Refused(f"{what}: the MCU reported {code}, which is not a known value", code, what)


class Named(Codec):
    """Codes with names; a bool-valued codec when the values are False/True."""

    def __init__(self, values: Sequence[Any], texts: Sequence[str], spellings: dict[str, Any] | None = None) -> None:
        self._values = list(values)
        self._texts = list(texts)
        self._spellings = {t.lower(): v for t, v in zip(texts, values)} | (spellings or {})

    def decode(self, code: int, what: str) -> Any:
        if 0 <= code < len(self._values):
            return self._values[code]
        raise _unknown(code, what)

    def encode(self, value: Any, what: str) -> int:
        if isinstance(value, str):
            value = self._spellings.get(value.strip().lower(), value)
        for code, known in enumerate(self._values):
            if type(value) is type(known) and value == known:
                return code
        accepted = ", ".join(dict.fromkeys(repr(v) for v in self._values + list(self._spellings)))
        raise InvalidValue(f"{what}: invalid value {value!r}; expected one of {accepted}")

    def text(self, value: Any) -> str:
        return self._texts[self._values.index(value)]


_ON_OFF = {"on": True, "off": False}
FLAG = Named([False, True], ["off", "on"])
LEVEL = Named([False, True], ["low", "high"])
LED_COLOUR = Named(["off", "orange", "green"], ["off", "orange", "green"])
SIM_CARD = Named([1, 2], ["1", "2"])
SLOT_MODE = Named(["wwan", "wifi-bt"], ["wwan", "wifi-bt"])
POWER_TYPE = Named(["9-48V", "reserved(9-48V)", "24V", "12V"], ["9-48V", "reserved(9-48V)", "24V", "12V"])


def duration_text(seconds: int) -> str:
    """20 -> '20s', 300 -> '5min', 3600 -> '1h'."""
    if seconds % 3600 == 0:
        return f"{seconds // 3600}h"
    if seconds % 60 == 0:
        return f"{seconds // 60}min"
    return f"{seconds}s"


class Duration(Named):
    """A delay in seconds, one of the MCU's fixed choices."""

    def __init__(self, seconds: Sequence[int]) -> None:
        super().__init__(list(seconds), [duration_text(s) for s in seconds])


DELAY_OFF = Duration([20, 60, 300, 600, 1800, 3600, 6 * 3600, 18 * 3600])
DELAY_ON = Duration([10, 30, 60, 300, 600, 900, 1800, 3600])


class Number(Codec):
    """An integer in a range, shown with a format."""

    def __init__(self, low: int, high: int, form: str = "{}") -> None:
        self.low, self.high, self._form = low, high, form

    def decode(self, code: int, what: str) -> int:
        return code

    def encode(self, value: Any, what: str) -> int:
        if isinstance(value, bool) or not isinstance(value, int) or not self.low <= value <= self.high:
            raise InvalidValue(f"{what}: invalid value {value!r}; expected an integer from {self.low} to {self.high}")
        return value

    def text(self, value: Any) -> str:
        return self._form.format(value)


WATCHDOG_TIMEOUT = Number(3, 255, "{}s")
BYTE = Number(0, 255)
MCU_VERSION = Number(0, 255, "HB257K{:02d}")


@dataclasses.dataclass(frozen=True)
class StartupShutdown:
    """Low-battery protection: start-up and shutdown voltages (12 V and 24 V systems)."""

    code: int
    startup_12v: float
    shutdown_12v: float
    startup_24v: float
    shutdown_24v: float

    def __str__(self) -> str:
        return (f"{self.startup_12v:.1f}/{self.shutdown_12v:.1f} "
                f"(24V: {self.startup_24v:.1f}/{self.shutdown_24v:.1f})")


STARTUP_SHUTDOWN_CHOICES = (
    StartupShutdown(0, 11.5, 10.5, 23.0, 21.0),
    StartupShutdown(1, 12.0, 11.0, 24.0, 22.0),
    StartupShutdown(2, 12.5, 11.0, 25.0, 22.0),
    StartupShutdown(3, 12.5, 11.5, 25.0, 23.0),
)


class StartupShutdownCodec(Codec):
    """A choice given as the code 0-3, a StartupShutdown, or a pair '12.0/11.0' (or its 24 V pair)."""

    def decode(self, code: int, what: str) -> StartupShutdown:
        if 0 <= code < len(STARTUP_SHUTDOWN_CHOICES):
            return STARTUP_SHUTDOWN_CHOICES[code]
        raise _unknown(code, what)

    def encode(self, value: Any, what: str) -> int:
        for choice in STARTUP_SHUTDOWN_CHOICES:
            pairs = (f"{choice.startup_12v:.1f}/{choice.shutdown_12v:.1f}",
                     f"{choice.startup_24v:.1f}/{choice.shutdown_24v:.1f}")
            if (value == choice or (isinstance(value, str) and value.replace(" ", "") in pairs)
                    or (type(value) is int and value == choice.code)):
                return choice.code
        raise InvalidValue(f"{what}: invalid value {value!r}; expected a code 0-3 or a pair such as '12.0/11.0'")


STARTUP_SHUTDOWN = StartupShutdownCodec()


@dataclasses.dataclass(frozen=True)
class Versions:
    """Versions of the BIOS (None without an SMBIOS table), the library and the MCU side."""

    bios: str | None
    library: str
    mcu: int
    pcb: str
    dtp: int
    bootloader: int


def pcb_revision(code: int) -> str:
    """The PCB revision letter: 0 -> 'A'."""
    if 0 <= code < 26:
        return chr(ord("A") + code)
    raise _unknown(code, "GetHWVersion")


@dataclasses.dataclass(frozen=True)
class DelayTimer:
    """Power-off and power-on delay timers; times in seconds."""

    off_delay: bool
    off_time: int
    on_delay: bool
    on_time: int


@dataclasses.dataclass(frozen=True)
class RtcWakeup:
    """Wake-up by the RTC at a time of day."""

    enabled: bool
    time: datetime.time


@dataclasses.dataclass(frozen=True)
class Watchdog:
    """The MCU's watchdog; timeout in seconds (3-255)."""

    enabled: bool
    timeout: int


@dataclasses.dataclass(frozen=True)
class Wwan:
    """WWAN modules (CN5, CN14, CN7, CN23) and the WWAN3 wake-up line."""

    wwan1: bool
    wwan2: bool
    wwan3: bool
    wwan3_wakeup: bool
    wwan4: bool


@dataclasses.dataclass(frozen=True)
class WiFi:
    """WiFi modules (CN1, CN23, CN5) and three further flags the MCU keeps."""

    wifi1: bool
    wifi2: bool
    wifi3: bool
    extra1: bool
    extra2: bool
    extra3: bool


@dataclasses.dataclass(frozen=True)
class Bluetooth:
    """Bluetooth modules (CN1, CN23, CN5)."""

    bt1: bool
    bt2: bool
    bt3: bool


@dataclasses.dataclass(frozen=True)
class Usb:
    """USB flags 1 to 4."""

    usb1: bool
    usb2: bool
    usb3: bool
    usb4: bool


@dataclasses.dataclass(frozen=True)
class Sim:
    """SIM card (1 or 2) each WWAN module uses."""

    wwan1: SimCard
    wwan2: SimCard
    wwan3: SimCard
    wwan4: SimCard


@dataclasses.dataclass(frozen=True)
class SlotMode:
    """What the shared connectors carry: 'wwan' or 'wifi-bt'."""

    cn5: SlotKind
    cn23: SlotKind


ALARM_NAMES = ("over_voltage", "lower_voltage", "over_temperature", "lower_temperature")


@dataclasses.dataclass(frozen=True)
class Alarm:
    """One alarm frame of the MCU: the raw value, its bits, and when it arrived."""

    value: int
    over_voltage: bool
    lower_voltage: bool
    over_temperature: bool
    lower_temperature: bool
    received_at: datetime.datetime

    @classmethod
    def from_value(cls, value: int, received_at: datetime.datetime | None = None) -> Alarm:
        return cls(value, bool(value & 1), bool(value & 2), bool(value & 4), bool(value & 8),
                   received_at or datetime.datetime.now().astimezone())

    @property
    def names(self) -> list[str]:
        """Names of the alarm bits set, e.g. ['over_voltage']."""
        return [name for name in ALARM_NAMES if getattr(self, name)]
