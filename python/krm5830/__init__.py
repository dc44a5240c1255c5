# SPDX-License-Identifier: MIT
"""Python binding of libKRM5830, the KRM5830 board's MCU library.

    import krm5830
    with krm5830.connect() as mcu:
        print(mcu.supply_voltage, mcu.ignition, mcu.watchdog)
        mcu.set_watchdog(enabled=True, timeout=30)
        mcu.leds[0] = "green"
        for alarm in mcu.alarms(timeout=60):
            print(alarm)

The library is found through $KRM5830_LIBRARY, else the source tree's
build/lib, else the system's loader (libKRM5830.so.1).
"""

from ._version import __version__
from .device import Bank, Device, GSensor, LedBank, bios_version, connect, library_version
from .errors import (
    Error, InvalidValue, LibraryNotFound, LinkLost, NoReply, NoSuchChannel, PortError, PortNotFound,
    PortPermissionDenied, Refused, ServiceNotRunning,
)
from .values import (
    Alarm, Bluetooth, DelayTimer, LedColour, PowerType, RtcWakeup, Sim, SimCard, SlotKind, SlotMode, StartupShutdown,
    Usb, Versions, Watchdog, WiFi, Wwan,
)
from ._alarms import AlarmStream

__all__ = [
    "Alarm", "AlarmStream", "Bank", "Bluetooth", "DelayTimer", "Device", "Error", "GSensor", "InvalidValue",
    "LedBank", "LedColour", "LibraryNotFound", "LinkLost", "NoReply", "NoSuchChannel", "PortError", "PortNotFound",
    "PortPermissionDenied", "PowerType", "Refused", "RtcWakeup", "ServiceNotRunning", "Sim", "SimCard", "SlotKind",
    "SlotMode", "StartupShutdown", "Usb", "Versions", "Watchdog", "WiFi", "Wwan", "__version__", "bios_version",
    "connect", "library_version",
]
