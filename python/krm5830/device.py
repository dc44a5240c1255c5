# SPDX-License-Identifier: MIT
"""The connection to the board's MCU and its features as properties."""

from __future__ import annotations

import ctypes
import dataclasses
import datetime
import os
import threading
from collections.abc import Callable, Iterator
from typing import Any

from . import _library
from . import values as v
from ._alarms import AlarmHub, AlarmStream
from ._features import GROUPS, Group
from .errors import InvalidValue, PortError, Refused, check

# The library keeps one link per process; so does the binding.
_connect_lock = threading.Lock()
_open_device: Device | None = None


def library_version() -> str:
    """The loaded libKRM5830's version, 'major.minor'."""
    major, minor = ctypes.c_int(), ctypes.c_int()
    _library.library().Get_DLL_Version(ctypes.byref(major), ctypes.byref(minor))
    return f"{major.value}.{minor.value}"


def bios_version() -> str | None:
    """The BIOS version from the SMBIOS table, None when it cannot be read."""
    buffer = ctypes.create_string_buffer(1024)
    if _library.library().Get_BIOS_Version(buffer, len(buffer)) != 1:
        return None
    return buffer.value.decode("utf-8", "replace")


def connect(port: str | os.PathLike[str] | None = None) -> Device:
    """Opens the MCU's serial line; use as ``with krm5830.connect() as mcu:``.

    Without `port` the library's own rules apply: ``$KRM5830_PORT`` when set,
    else krm5830d's socket /run/krm5830/krm5830.sock, then /dev/ttyS4, then
    /dev/krm5830. `port` may name a serial device or krm5830d's socket. Raises PortError when no port opens,
    or when this process is connected already.
    """
    global _open_device
    lib = _library.library()
    with _connect_lock:
        if _open_device is not None:
            raise PortError("already connected: close the other connection first")
        saved = os.environ.get("KRM5830_PORT")
        if port is not None:
            os.environ["KRM5830_PORT"] = os.fspath(port)
        try:
            check(lib.Connect(), "Connect")
        finally:
            if port is not None:
                if saved is None:
                    del os.environ["KRM5830_PORT"]
                else:
                    os.environ["KRM5830_PORT"] = saved
        _open_device = Device(lib)
        return _open_device


class Bank:
    """Indexed channels of one feature: ``mcu.leds[0] = "green"``.

    Reading an item asks the MCU; setting one sends the feature's current
    values with that one changed.
    """

    def __init__(self, device: Device, group: Group, name: str) -> None:
        self._device, self._group, self._name = device, group, name

    def __len__(self) -> int:
        return len(self._group.codecs)

    def _index(self, index: int) -> int:
        if isinstance(index, bool) or not isinstance(index, int) or not -len(self) <= index < len(self):
            raise InvalidValue(f"{self._name}: no channel {index!r}; channels are 0-{len(self) - 1}")
        return index % len(self)

    def __getitem__(self, index: int) -> Any:
        return self._device._read(self._group)[self._index(index)]

    def __setitem__(self, index: int, value: Any) -> None:
        i = self._index(index)
        self._group.codecs[i].encode(value, f"{self._name}[{i}]")
        current = self._device._read(self._group)
        current[i] = value
        self._device._write(self._group, current)

    def __iter__(self) -> Iterator[Any]:
        return iter(self._device._read(self._group))

    def __repr__(self) -> str:
        return f"{self._name}{tuple(self)!r}"


class GSensor:
    """The acceleration sensor's registers 0-57 (ADXL345 layout)."""

    LAST_REGISTER = 57

    def __init__(self, device: Device) -> None:
        self._device = device

    def read(self, address: int, count: int = 1) -> bytes:
        """Reads `count` registers from `address`."""
        _check_range("gsensor.read address", address, 0, self.LAST_REGISTER)
        _check_range("gsensor.read count", count, 1, self.LAST_REGISTER + 1 - address)
        buffer = (ctypes.c_ubyte * count)()
        self._device._call("GetGsensorData", address, buffer, count)
        return bytes(buffer)

    def write(self, address: int, data: bytes | bytearray | list[int]) -> None:
        """Writes consecutive registers from `address` (1-57, at most 64 bytes)."""
        _check_range("gsensor.write address", address, 1, self.LAST_REGISTER)
        try:
            payload = bytes(data)
        except (TypeError, ValueError) as e:
            raise InvalidValue(f"gsensor.write data: {e}") from None
        _check_range("gsensor.write length", len(payload), 1, self.LAST_REGISTER + 1 - address)
        buffer = (ctypes.c_ubyte * len(payload)).from_buffer_copy(payload)
        self._device._call("SetGsensorData", address, buffer, len(payload))


def _check_range(what: str, value: Any, low: int, high: int) -> None:
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise InvalidValue(f"{what}: invalid value {value!r}; expected an integer from {low} to {high}")


class Device:
    """An open connection to the MCU (from connect()); every property asks the MCU.

    Failed requests raise krm5830.Error subclasses; invalid arguments raise
    InvalidValue before anything is sent.
    """

    def __init__(self, lib: ctypes.CDLL) -> None:
        self._lib = lib
        self._closed = False
        self._alarms = AlarmHub(lib)
        self.gsensor = GSensor(self)
        self.leds = Bank(self, GROUPS["leds"], "leds")
        """LED1 and LED2: 'off', 'orange' or 'green'; LED3 and LED4: True (on) or False."""
        self.gpo = Bank(self, GROUPS["gpo"], "gpo")
        """Digital outputs 1-4: True high, False low."""

    # --- life cycle ---------------------------------------------------------
    def close(self) -> None:
        """Ends alarm delivery and closes the line; calling it again does nothing."""
        global _open_device
        with _connect_lock:
            if self._closed:
                return
            self._closed = True
            self._alarms.close()
            self._lib.Disconnect()
            _open_device = None

    def __enter__(self) -> Device:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    # --- calls --------------------------------------------------------------
    def _call(self, function: str, *args: Any) -> None:
        if self._closed:
            raise PortError(f"{function}: the connection is closed")
        check(getattr(self._lib, function)(*args), function)

    def _codes(self, query: str) -> list[int]:
        outputs = [ctypes.c_int() for _ in range(_library.query_count(query))]
        self._call(query, *(ctypes.byref(o) for o in outputs))
        return [o.value for o in outputs]

    def _read(self, group: Group) -> list[Any]:
        codes = self._codes(group.query)
        order = group.read_order or range(len(codes))
        return [codec.decode(codes[i], group.query) for codec, i in zip(group.codecs, order)]

    def _write(self, group: Group, items: list[Any]) -> None:
        assert group.set is not None
        codes = [codec.encode(item, group.set) for codec, item in zip(group.codecs, items)]
        order = group.set_order or range(len(codes))
        self._call(group.set, *(codes[i] for i in order))

    def _get(self, name: str) -> Any:
        group = GROUPS[name]
        items = self._read(group)
        return items[0] if group.kind is tuple else group.kind(*items)

    def _set(self, name: str, value: Any) -> None:
        self._write(GROUPS[name], [value])

    def _change(self, name: str, changes: dict[str, Any]) -> None:
        """Sends the feature with the named fields changed and the others as read."""
        group = GROUPS[name]
        for field, value in changes.items():
            if field not in group.fields():
                raise InvalidValue(f"set_{name}: no field {field!r}; fields are {', '.join(group.fields())}")
            group.codec(field).encode(value, f"set_{name} {field}")
        current = self._get(name)
        self._write(group, list(dataclasses.astuple(dataclasses.replace(current, **changes))))

    # --- identity and power input -------------------------------------------
    @property
    def versions(self) -> v.Versions:
        """BIOS, library, MCU firmware, PCB, DTP and boot-loader versions."""
        mcu, pcb, dtp, bootloader = (self._codes(q)[0] for q in
                                     ("GetMCUVersion", "GetHWVersion", "GetDTPVersion", "GetBLVersion"))
        return v.Versions(bios_version(), library_version(), mcu, v.pcb_revision(pcb), dtp, bootloader)

    @property
    def bios_version(self) -> str | None:
        """The BIOS version from the SMBIOS table, None when it cannot be read."""
        return bios_version()

    @property
    def mcu_version(self) -> int:
        """The MCU firmware number (shown as HB257Kxx)."""
        return self._codes("GetMCUVersion")[0]

    @property
    def ignition(self) -> bool:
        """The ignition line."""
        return self._get("ignition")

    @property
    def supply_voltage(self) -> float:
        """The input voltage in volts."""
        return self._codes("GetSupplyVoltage")[0] / 1000.0

    @property
    def power_type(self) -> str:
        """The battery system the board is set up for: '9-48V', 'reserved(9-48V)', '24V' or '12V'."""
        return self._get("power_type")

    # --- power management ---------------------------------------------------
    @property
    def startup_shutdown(self) -> v.StartupShutdown:
        """Low-battery protection; set it to a code 0-3 or a pair like '12.0/11.0' (or the 24 V pair)."""
        return self._get("startup_shutdown")

    @startup_shutdown.setter
    def startup_shutdown(self, choice: v.StartupShutdown | str | int) -> None:
        self._set("startup_shutdown", choice)

    @property
    def delay(self) -> v.DelayTimer:
        """Power-off and power-on delay timers."""
        return self._get("delay")

    def set_delay(self, *, off_delay: bool | None = None, off_time: int | None = None,
                  on_delay: bool | None = None, on_time: int | None = None) -> None:
        """Changes the named delay fields; times in seconds (off 20, 60, 300, 600, 1800,
        3600, 21600, 64800; on 10, 30, 60, 300, 600, 900, 1800, 3600)."""
        self._change("delay", _given(off_delay=off_delay, off_time=off_time, on_delay=on_delay, on_time=on_time))

    @property
    def rtc_wakeup(self) -> v.RtcWakeup:
        """Wake-up by the RTC at a time of day."""
        (enabled,) = self._codes("GetRTCStatus")
        hour, minute, second = self._codes("GetAlarmTimer")
        try:
            at = datetime.time(hour, minute, second)
        except ValueError:
            raise Refused(f"GetAlarmTimer: the MCU reported {hour}:{minute}:{second}", 0, "GetAlarmTimer") from None
        return v.RtcWakeup(v.FLAG.decode(enabled, "GetRTCStatus"), at)

    def set_rtc_wakeup(self, *, enabled: bool | None = None, time: datetime.time | None = None) -> None:
        """Changes the RTC wake-up; a new time first sets the MCU's clock to local time."""
        if enabled is not None:
            v.FLAG.encode(enabled, "set_rtc_wakeup enabled")
        if time is not None and not isinstance(time, datetime.time):
            raise InvalidValue(f"set_rtc_wakeup time: invalid value {time!r}; expected a datetime.time")
        if time is not None:
            now = datetime.datetime.now()
            self._call("SetRTCTimer", now.hour, now.minute, min(now.second, 59))
            self._call("SetAlarmTimer", time.hour, time.minute, time.second)
        if enabled is not None:
            self._call("SetRTCControl", int(enabled))

    @property
    def watchdog(self) -> v.Watchdog:
        """The watchdog's enable and timeout."""
        enabled, timeout = self._codes("GetWatchdogConfig")
        return v.Watchdog(v.FLAG.decode(enabled, "GetWatchdogConfig"), timeout)

    def set_watchdog(self, *, enabled: bool | None = None, timeout: int | None = None) -> None:
        """Changes the watchdog: ``set_watchdog(enabled=True, timeout=30)``; timeout 3-255 s."""
        if enabled is not None:
            v.FLAG.encode(enabled, "set_watchdog enabled")
        if timeout is not None:
            v.WATCHDOG_TIMEOUT.encode(timeout, "set_watchdog timeout")
            self._call("SetWatchdogTimer", timeout)
        if enabled is not None:
            self._call("SetWatchdogControl", int(enabled))

    @property
    def flash_status(self) -> int:
        """Status byte of the MCU's settings store."""
        return self._get("flash_status")

    def save(self) -> None:
        """Stores the current settings in the MCU's flash."""
        self._call("SetFlashUpdate")

    def load_defaults(self) -> None:
        """Restores the MCU's factory settings."""
        self._call("SetLoadDefault")

    # --- modules, radios, SIM -----------------------------------------------
    @property
    def wwan(self) -> v.Wwan:
        """WWAN modules and the WWAN3 wake-up line."""
        return self._get("wwan")

    def set_wwan(self, **fields: bool) -> None:
        """Switches the named WWAN fields: ``set_wwan(wwan2=False)``."""
        self._change("wwan", fields)

    @property
    def wifi(self) -> v.WiFi:
        """WiFi modules and flags."""
        return self._get("wifi")

    def set_wifi(self, **fields: bool) -> None:
        """Switches the named WiFi fields: ``set_wifi(wifi1=True)``."""
        self._change("wifi", fields)

    @property
    def bluetooth(self) -> v.Bluetooth:
        """Bluetooth modules."""
        return self._get("bluetooth")

    def set_bluetooth(self, **fields: bool) -> None:
        """Switches the named Bluetooth modules: ``set_bluetooth(bt2=True)``."""
        self._change("bluetooth", fields)

    @property
    def gps(self) -> bool:
        """The GPS module."""
        return self._get("gps")

    @gps.setter
    def gps(self, on: bool) -> None:
        self._set("gps", on)

    @property
    def usb(self) -> v.Usb:
        """USB flags."""
        return self._get("usb")

    def set_usb(self, **fields: bool) -> None:
        """Switches the named USB flags: ``set_usb(usb3=False)``."""
        self._change("usb", fields)

    @property
    def sim(self) -> v.Sim:
        """The SIM card each WWAN module uses."""
        return self._get("sim")

    def set_sim(self, **fields: int) -> None:
        """Selects SIM cards (1 or 2): ``set_sim(wwan2=2)``."""
        self._change("sim", fields)

    @property
    def slot_mode(self) -> v.SlotMode:
        """What the shared connectors CN5 and CN23 carry."""
        return self._get("slot_mode")

    # --- digital I/O, wake-on-LAN, external 12 V ----------------------------
    @property
    def gpi(self) -> tuple[bool, ...]:
        """Digital inputs 1-4: True high, False low."""
        return tuple(self._read(GROUPS["gpi"]))

    @property
    def wake_on_lan(self) -> bool:
        """Wake-on-LAN."""
        return self._get("wake_on_lan")

    @wake_on_lan.setter
    def wake_on_lan(self, on: bool) -> None:
        self._set("wake_on_lan", on)

    @property
    def external_12v(self) -> bool:
        """The switchable external 12 V output."""
        return self._get("external_12v")

    @external_12v.setter
    def external_12v(self, on: bool) -> None:
        self._set("external_12v", on)

    # --- alarms -------------------------------------------------------------
    def on_alarm(self, handler: Callable[[v.Alarm], object]) -> Callable[[v.Alarm], object]:
        """Calls `handler(alarm)` for every alarm, on the library's alarm thread.

        An exception from the handler is logged (logger 'krm5830') and
        does not stop later alarms. Returns the handler (usable as a decorator).
        """
        if not callable(handler):
            raise InvalidValue(f"on_alarm: {handler!r} is not callable")
        self._alarms.add_handler(handler)
        return handler

    def remove_alarm_handler(self, handler: Callable[[v.Alarm], object]) -> None:
        """Stops calling a handler given to on_alarm()."""
        self._alarms.remove_handler(handler)

    def alarms(self, timeout: float | None = None) -> AlarmStream:
        """Alarms from now on: ``for alarm in mcu.alarms(timeout=5):``.

        The iteration ends when no alarm comes within `timeout` seconds
        (None: waits for ever) or when the connection is closed.
        """
        if timeout is not None and (isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or timeout < 0):
            raise InvalidValue(f"alarms: invalid timeout {timeout!r}; expected seconds >= 0 or None")
        if self._closed:
            raise PortError("alarms: the connection is closed")
        return self._alarms.stream(timeout)


def _given(**fields: Any) -> dict[str, Any]:
    return {name: value for name, value in fields.items() if value is not None}


__all__ = ["Bank", "Device", "GSensor", "bios_version", "connect", "library_version"]
