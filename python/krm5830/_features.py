# SPDX-License-Identifier: MIT
"""The MCU's features as library calls and field codecs."""

from __future__ import annotations

import dataclasses
from typing import Any

from . import values as v


@dataclasses.dataclass(frozen=True)
class Group:
    """A feature read by one query and (unless read-only) written by one set.

    ``kind`` is the dataclass a reading becomes; ``tuple`` for a feature
    read as one value or as indexed channels.
    ``read_order[i]`` is the query output that holds field i;
    ``set_order[j]`` the field the set's argument j takes.
    """

    query: str
    set: str | None
    codecs: tuple[v.Codec, ...]
    kind: Any = tuple
    read_order: tuple[int, ...] | None = None
    set_order: tuple[int, ...] | None = None

    def fields(self) -> list[str]:
        """Field names, when the feature is a dataclass."""
        if self.kind is tuple or not dataclasses.is_dataclass(self.kind):
            return []
        return [f.name for f in dataclasses.fields(self.kind)]

    def codec(self, field: str) -> v.Codec:
        return self.codecs[self.fields().index(field)]


def _same(codec: v.Codec, n: int) -> tuple[v.Codec, ...]:
    return (codec,) * n


GROUPS: dict[str, Group] = {
    "ignition": Group("GetIgnitionStatus", None, (v.FLAG,)),
    "power_type": Group("GetPowerType", None, (v.POWER_TYPE,)),
    "startup_shutdown": Group("GetStartupShutdownOption", "SetStartupShutdownOption", (v.STARTUP_SHUTDOWN,)),
    "delay": Group("GetDelayTimeOption", "SetDelayTimeOption", (v.FLAG, v.DELAY_OFF, v.FLAG, v.DELAY_ON),
                   v.DelayTimer, read_order=(2, 0, 3, 1), set_order=(1, 0, 3, 2)),
    "wwan": Group("GetWWANStatus", "SetWWANControl", _same(v.FLAG, 5), v.Wwan),
    "wifi": Group("GetWiFiStatus", "SetWiFiControl", _same(v.FLAG, 6), v.WiFi),
    "bluetooth": Group("GetBTStatus", "SetBTControl", _same(v.FLAG, 3), v.Bluetooth),
    "gps": Group("GetGPSStatus", "SetGPSControl", (v.FLAG,)),
    "usb": Group("GetUSBStatus", "SetUSBControl", _same(v.FLAG, 4), v.Usb),
    "sim": Group("GetSIMCardStatus", "SetSIMCardSelect", _same(v.SIM_CARD, 4), v.Sim),
    "slot_mode": Group("GetPCIESlotMode", None, _same(v.SLOT_MODE, 2), v.SlotMode),
    "gpo": Group("GetGPOStatus", "SetGPOControl", _same(v.LEVEL, 4)),
    "gpi": Group("GetGPIStatus", None, _same(v.LEVEL, 4)),
    "leds": Group("GetProgramLEDStatus", "SetProgramLEDControl", (v.LED_COLOUR, v.LED_COLOUR, v.FLAG, v.FLAG)),
    "wake_on_lan": Group("GetWakeOnLanStatus", "SetWakeOnLanControl", (v.FLAG,)),
    "external_12v": Group("GetExternal12VStatus", "SetExternal12VControl", (v.FLAG,)),
    "flash_status": Group("GetFlashStatus", None, (v.BYTE,)),
}
