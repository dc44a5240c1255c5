# SPDX-License-Identifier: MIT
"""The connection to the board's MCU and its features as properties."""

from __future__ import annotations

import ctypes
import datetime
import errno
import gc
import os
import threading
import warnings
import weakref
from collections.abc import Callable, Iterator, Sequence
from typing import Any, Generic, Literal, TypeVar, cast, overload

from . import _library
from . import values as v
from ._alarms import DEFAULT_LINE_CHECK, DEFAULT_QUEUE_SIZE, AlarmHub, AlarmStream
from ._features import GROUPS, Group
from .errors import E_PORT, InvalidValue, NoSuchChannel, PortError, Refused, check, closed_error, port_error

# The library keeps one link per process; so does the binding. The open
# connection is remembered weakly: a Device nobody references is collected
# (and closed) and no longer stands in the way of a new connect().
_connect_lock = threading.RLock()
_open_device: weakref.ref[Device] | None = None


def library_version() -> str:
    """The loaded libKRM5830's version, 'major.minor'."""
    major, minor = ctypes.c_int(), ctypes.c_int()
    _library.library().Get_DLL_Version(ctypes.byref(major), ctypes.byref(minor))
    return f"{major.value}.{minor.value}"


def _bios_table_bytes() -> bytes | None:
    """The BIOS version string's bytes as the table holds them (may be empty); None without a table."""
    buffer = ctypes.create_string_buffer(1024)
    if _library.library().Get_BIOS_Version(buffer, len(buffer)) != 1:
        return None
    return buffer.value


def _bios_table_text() -> str | None:
    """The BIOS version string as the table holds it (may be empty); None without a table."""
    raw = _bios_table_bytes()
    return None if raw is None else raw.decode("utf-8", "replace")


def bios_version() -> str | None:
    """The BIOS version from the SMBIOS table, None when it cannot be read or is empty."""
    return _bios_table_text() or None


def _open_now() -> Device | None:
    device = _open_device() if _open_device is not None else None
    return device if device is not None and not device.closed else None


def _port_error(lib: ctypes.CDLL, port: str | None) -> PortError:
    """What krm5830ctl says about a port that does not open, as an OSError."""
    message = ctypes.create_string_buffer(1024)
    path = ctypes.create_string_buffer(4096)
    error = lib.KRM5830_ExplainPortFailure(None if port is None else os.fsencode(port),
                                           message, len(message), path, len(path))
    return port_error(message.value.decode("utf-8", "replace"), "Connect", error or errno.EIO,
                      os.fsdecode(path.value) if path.value else port)


def connect(port: str | os.PathLike[str] | None = None) -> Device:
    """Opens the MCU's serial line; use as ``with krm5830.connect() as mcu:``.

    Without `port` the library's own rules apply: ``$KRM5830_PORT`` when set,
    else krm5830d's socket /run/krm5830/krm5830.sock, then /dev/ttyS4, then
    /dev/krm5830; `port` may name a serial device or krm5830d's socket. The
    environment is never changed. Raises PortError (an OSError with ``errno``
    and ``filename``, and krm5830ctl's diagnosis as its text) when no port
    opens, or when this process holds an open connection already.
    """
    global _open_device
    lib = _library.library()
    path = None if port is None else os.fspath(port)
    if path is not None and not path:
        raise InvalidValue("connect: the port is an empty path")
    with _connect_lock:
        if _open_now() is not None:
            # A dropped Device caught in a reference cycle waits for the
            # collector; collecting closes it and frees the link.
            gc.collect()
        current = _open_now()
        if current is not None:
            raise PortError(f"already connected to {current.port or 'the default port'}: close that connection first",
                            E_PORT, "Connect", errno=errno.EBUSY, path=current.port)
        del current
        code = lib.KRM5830_ConnectPort(None if path is None else os.fsencode(path))
        if code == E_PORT:
            raise _port_error(lib, path)
        check(code, "Connect")
        device = Device(lib, path if path is not None else os.environ.get("KRM5830_PORT") or None)
        _open_device = weakref.ref(device)
        return device


_Item = TypeVar("_Item")
_Value = TypeVar("_Value")


class _Channels:
    """Indexed channels of one feature, read and set through the device."""

    def __init__(self, device: Device, name: str) -> None:
        self._device, self._group, self._name = device, GROUPS[name], name

    def __len__(self) -> int:
        return len(self._group.codecs)

    def _indices(self, index: int | slice) -> list[int]:
        if isinstance(index, slice):
            return list(range(len(self)))[index]
        if isinstance(index, bool) or not isinstance(index, int):
            raise InvalidValue(f"{self._name}: no channel {index!r}; channels are 0-{len(self) - 1} or a slice")
        if not -len(self) <= index < len(self):
            raise NoSuchChannel(f"{self._name}: no channel {index!r}; channels are 0-{len(self) - 1}")
        return [index % len(self)]

    def _get_channels(self, index: int | slice) -> Any:
        channels = self._indices(index)
        codes = self._device._field_codes(self._group)
        values = tuple(self._group.codecs[i].decode(codes[i], f"{self._group.query} {self._name}[{i}]")
                       for i in channels)
        return values if isinstance(index, slice) else values[0]

    def _set_channels(self, index: int | slice, value: Any) -> None:
        channels = self._indices(index)
        if isinstance(index, slice):
            if isinstance(value, (str, bytes)) or not isinstance(value, Sequence) or len(value) != len(channels):
                raise InvalidValue(f"{self._name}[{index.start}:{index.stop}]: expected {len(channels)} values, "
                                   f"got {value!r}")
            values = list(value)
        else:
            values = [value]
        changes = {i: self._group.codecs[i].encode(item, f"{self._name}[{i}]") for i, item in zip(channels, values)}
        self._device._change_codes(self._group, changes, f"set_{self._name}([...])")

    def __repr__(self) -> str:
        # Never asks the MCU: a repr must not block or fail.
        return f"<krm5830.{type(self).__name__} {self._name}, {len(self)} channels, of {self._device!r}>"


class Bank(_Channels, Generic[_Item]):
    """Indexed channels of one feature: ``mcu.gpo[0] = True``, ``mcu.gpo[1:3]``.

    Reading asks the MCU. Setting channels reads the feature, changes those
    channels and sends it, under the device's one write lock, so every other
    channel keeps what the MCU holds at that moment. A neighbour whose code
    has no name (the library sends only known codes) is not sent back: the
    change is refused with InvalidValue before anything is sent, naming the
    whole-feature write that sets every channel. An index is checked before
    anything is sent.
    """

    @overload
    def __getitem__(self, index: int) -> _Item: ...
    @overload
    def __getitem__(self, index: slice) -> tuple[_Item, ...]: ...

    def __getitem__(self, index: int | slice) -> _Item | tuple[_Item, ...]:
        return cast("_Item | tuple[_Item, ...]", self._get_channels(index))

    @overload
    def __setitem__(self, index: int, value: _Item) -> None: ...
    @overload
    def __setitem__(self, index: slice, value: Sequence[_Item]) -> None: ...

    def __setitem__(self, index: int | slice, value: _Item | Sequence[_Item]) -> None:
        self._set_channels(index, value)

    def __iter__(self) -> Iterator[_Item]:
        return iter(self[:])


#: LED1 and LED2 as indices from the front and from the back (they show colours).
_ColourLed = Literal[0, 1, -4, -3]
#: LED3 and LED4 (on or off).
_OnOffLed = Literal[2, 3, -2, -1]


class LedBank(_Channels):
    """The four LEDs as a Bank whose types follow the channel: ``mcu.leds[0] = "green"``
    (LED1, LED2: 'off', 'orange', 'green'), ``mcu.leds[2] = True`` (LED3, LED4: on or off).

    A type checker refuses a colour for LED3 or LED4 and a bool for LED1 or
    LED2, as the binding does at run time; an index it cannot see (a variable of
    type int) reads as either and is set through a slice or set_leds().
    """

    @overload
    def __getitem__(self, index: _ColourLed) -> v.LedColour: ...
    @overload
    def __getitem__(self, index: _OnOffLed) -> bool: ...
    @overload
    def __getitem__(self, index: int) -> v.LedColour | bool: ...
    @overload
    def __getitem__(self, index: slice) -> tuple[v.LedColour | bool, ...]: ...

    def __getitem__(self, index: int | slice) -> v.LedColour | bool | tuple[v.LedColour | bool, ...]:
        return cast("v.LedColour | bool | tuple[v.LedColour | bool, ...]", self._get_channels(index))

    @overload
    def __setitem__(self, index: _ColourLed, value: v.LedColour) -> None: ...
    @overload
    def __setitem__(self, index: _OnOffLed, value: bool) -> None: ...
    @overload
    def __setitem__(self, index: slice, value: Sequence[v.LedColour | bool]) -> None: ...

    def __setitem__(self, index: int | slice, value: v.LedColour | bool | Sequence[v.LedColour | bool]) -> None:
        self._set_channels(index, value)

    def __iter__(self) -> Iterator[v.LedColour | bool]:
        return iter(self[:])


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

    def write(self, address: int, data: bytes | bytearray | Sequence[int]) -> None:
        """Writes consecutive registers from `address` (1-57, at most 64 bytes)."""
        _check_range("gsensor.write address", address, 1, self.LAST_REGISTER)
        try:
            payload = bytes(data)
        except (TypeError, ValueError) as e:
            raise InvalidValue(f"gsensor.write data: {e}") from None
        _check_range("gsensor.write length", len(payload), 1, self.LAST_REGISTER + 1 - address)
        buffer = (ctypes.c_ubyte * len(payload)).from_buffer_copy(payload)
        self._device._call("SetGsensorData", address, buffer, len(payload))

    def __repr__(self) -> str:
        return f"<krm5830.GSensor of {self._device!r}>"


def _check_range(what: str, value: object, low: int, high: int) -> None:
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise InvalidValue(f"{what}: invalid value {value!r}; expected an integer from {low} to {high}")


class _StartupShutdownSetting:
    """Low-battery protection; set it to a code 0-3 or a pair like '12.0/11.0' (or the 24 V pair).

    A descriptor rather than a property so that type checkers know it reads
    as a StartupShutdown and may be set from a code or a pair as well.
    """

    @overload
    def __get__(self, device: None, owner: type[Device]) -> _StartupShutdownSetting: ...
    @overload
    def __get__(self, device: Device, owner: type[Device] | None = None) -> v.StartupShutdown: ...

    def __get__(self, device: Device | None,
                owner: type[Device] | None = None) -> v.StartupShutdown | _StartupShutdownSetting:
        if device is None:
            return self
        return device._get("startup_shutdown", v.StartupShutdown)

    def __set__(self, device: Device, choice: v.StartupShutdown | str | int) -> None:
        device._set("startup_shutdown", choice)


class Device:
    """An open connection to the MCU (from connect()); every property asks the MCU.

    Failed requests raise krm5830.Error subclasses; invalid arguments raise
    InvalidValue before anything is sent. One Device may be shared between
    threads: the library sends one request at a time, and every write of a
    feature (a channel, some fields, or all of them) runs whole under one
    lock, so writes from several threads end as one order of them gives.
    A change of some fields reads the feature right before its write and
    sends the other fields as read: another program's change survives.
    A Device nobody references is closed by the garbage collector, with a
    ResourceWarning as for an unclosed file.
    """

    def __init__(self, lib: ctypes.CDLL, port: str | None) -> None:
        self._closed = True  # until the hub is up, for __del__
        self._lib = lib
        self._port = port
        self._changing = threading.RLock()
        self._alarms = AlarmHub(lib, _line_probe(weakref.ref(self)))
        self._closed = False

    @property
    def port(self) -> str | None:
        """The port asked for (connect's argument, else $KRM5830_PORT); None: the library's defaults."""
        return self._port

    @property
    def closed(self) -> bool:
        """True once close() ran."""
        return self._closed

    @property
    def leds(self) -> LedBank:
        """LED1 and LED2: 'off', 'orange' or 'green'; LED3 and LED4: True (on) or False."""
        return LedBank(self, "leds")

    @property
    def gpo(self) -> Bank[bool]:
        """Digital outputs 1-4: True high, False low."""
        return Bank(self, "gpo")

    @property
    def gsensor(self) -> GSensor:
        """The acceleration sensor's registers."""
        return GSensor(self)

    # --- life cycle ---------------------------------------------------------
    def close(self) -> None:
        """Ends alarm delivery (waiting for a handler already running), closes
        the line; calling it again does nothing."""
        global _open_device
        with _connect_lock:
            if self._closed:
                return
            self._closed = True
            if _open_device is not None and _open_device() is self:
                _open_device = None
            hub = self._alarms
        # Outside the lock: a running handler may itself call connect() or close().
        hub.close()
        self._lib.Disconnect()

    def __enter__(self) -> Device:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_closed", True):
            return
        warnings.warn(f"unclosed {self!r}", ResourceWarning, source=self)
        try:
            self.close()
        except Exception:  # at interpreter exit the library may be gone already
            pass

    def __repr__(self) -> str:
        # Never asks the MCU.
        state = "closed" if self._closed else "open"
        return f"<krm5830.Device port={self._port!r} {state}>"

    # --- calls --------------------------------------------------------------
    def _call(self, function: str, *args: Any) -> None:
        if self._closed:
            raise closed_error(function)
        check(getattr(self._lib, function)(*args), function)

    def _codes(self, query: str) -> list[int]:
        outputs = [ctypes.c_int() for _ in range(_library.query_count(query))]
        self._call(query, *(ctypes.byref(o) for o in outputs))
        return [o.value for o in outputs]

    def _field_codes(self, group: Group) -> list[int]:
        """The feature's codes as the MCU reported them, in field order."""
        codes = self._codes(group.query)
        return [codes[i] for i in (group.read_order or range(len(codes)))]

    def _read(self, group: Group) -> list[Any]:
        codes = self._field_codes(group)
        return [codec.decode(code, group.query) for codec, code in zip(group.codecs, codes)]

    def _send_codes(self, group: Group, codes: list[int]) -> None:
        assert group.set is not None
        self._call(group.set, *(codes[i] for i in (group.set_order or range(len(codes)))))

    def _change_codes(self, group: Group, changes: dict[int, int], whole: str) -> None:
        """Sends the feature with the fields `changes` names set to its codes and
        every other field as the MCU reports it right before the write; when
        `changes` names every field nothing is read. One lock for every write.

        A neighbour whose code has no name cannot be sent back (the library
        sends only known codes): that is refused before sending, pointing to
        the whole-feature write `whole`.
        """
        with self._changing:
            if len(changes) == len(group.codecs):
                self._send_codes(group, [changes[i] for i in range(len(group.codecs))])
                return
            codes = self._field_codes(group)
            for i, code in changes.items():
                codes[i] = code
            for i, (codec, code) in enumerate(zip(group.codecs, codes)):
                if i not in changes and not codec.knows(code):
                    raise InvalidValue(f"{group.set}: channel {i} reads {code}, which is not a known value and "
                                       f"cannot be sent back; set every channel with {whole}")
            self._send_codes(group, codes)

    def _get(self, name: str, kind: type[_Value]) -> _Value:
        """A feature read as its one value or its dataclass, of type `kind`."""
        group = GROUPS[name]
        items = self._read(group)
        value = items[0] if group.kind is tuple else group.kind(*items)
        assert isinstance(value, kind)
        return value

    def _set(self, name: str, value: Any) -> None:
        self._set_all(name, [value])

    def _change(self, name: str, changes: dict[str, Any]) -> None:
        """Sends the feature with the named fields changed and the others as read."""
        group = GROUPS[name]
        codes: dict[int, int] = {}
        for field, value in changes.items():
            if field not in group.fields():
                raise InvalidValue(f"set_{name}: no field {field!r}; fields are {', '.join(group.fields())}")
            codes[group.fields().index(field)] = group.codec(field).encode(value, f"set_{name} {field}")
        self._change_codes(group, codes, f"set_{name}() naming every field")

    def _set_all(self, name: str, values: Sequence[Any]) -> None:
        """Sends every channel of a feature as given, without reading it first."""
        group = GROUPS[name]
        if isinstance(values, (str, bytes)) or not isinstance(values, Sequence) or len(values) != len(group.codecs):
            raise InvalidValue(f"set_{name}: expected {len(group.codecs)} values, got {values!r}")
        assert group.set is not None
        codes = {i: codec.encode(item, group.set) for i, (codec, item) in enumerate(zip(group.codecs, values))}
        self._change_codes(group, codes, f"set_{name}([...])")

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
        return self._get("ignition", bool)

    @property
    def supply_voltage(self) -> float:
        """The input voltage in volts."""
        return self._codes("GetSupplyVoltage")[0] / 1000.0

    @property
    def power_type(self) -> v.PowerType:
        """The battery system the board is set up for: '9-48V', 'reserved(9-48V)', '24V' or '12V'."""
        return cast(v.PowerType, self._get("power_type", str))

    # --- power management ---------------------------------------------------
    startup_shutdown = _StartupShutdownSetting()

    @property
    def delay(self) -> v.DelayTimer:
        """Power-off and power-on delay timers."""
        return self._get("delay", v.DelayTimer)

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
        with self._changing:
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
        with self._changing:
            if timeout is not None:
                self._call("SetWatchdogTimer", timeout)
            if enabled is not None:
                self._call("SetWatchdogControl", int(enabled))

    @property
    def flash_status(self) -> int:
        """Status byte of the MCU's settings store."""
        return self._get("flash_status", int)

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
        return self._get("wwan", v.Wwan)

    def set_wwan(self, *, wwan1: bool | None = None, wwan2: bool | None = None, wwan3: bool | None = None,
                 wwan3_wakeup: bool | None = None, wwan4: bool | None = None) -> None:
        """Switches the named WWAN fields: ``set_wwan(wwan2=False)``."""
        self._change("wwan", _given(wwan1=wwan1, wwan2=wwan2, wwan3=wwan3, wwan3_wakeup=wwan3_wakeup, wwan4=wwan4))

    @property
    def wifi(self) -> v.WiFi:
        """WiFi modules and flags."""
        return self._get("wifi", v.WiFi)

    def set_wifi(self, *, wifi1: bool | None = None, wifi2: bool | None = None, wifi3: bool | None = None,
                 extra1: bool | None = None, extra2: bool | None = None, extra3: bool | None = None) -> None:
        """Switches the named WiFi fields: ``set_wifi(wifi1=True)``."""
        self._change("wifi", _given(wifi1=wifi1, wifi2=wifi2, wifi3=wifi3, extra1=extra1, extra2=extra2,
                                    extra3=extra3))

    @property
    def bluetooth(self) -> v.Bluetooth:
        """Bluetooth modules."""
        return self._get("bluetooth", v.Bluetooth)

    def set_bluetooth(self, *, bt1: bool | None = None, bt2: bool | None = None, bt3: bool | None = None) -> None:
        """Switches the named Bluetooth modules: ``set_bluetooth(bt2=True)``."""
        self._change("bluetooth", _given(bt1=bt1, bt2=bt2, bt3=bt3))

    @property
    def gps(self) -> bool:
        """The GPS module."""
        return self._get("gps", bool)

    @gps.setter
    def gps(self, on: bool) -> None:
        self._set("gps", on)

    @property
    def usb(self) -> v.Usb:
        """USB flags."""
        return self._get("usb", v.Usb)

    def set_usb(self, *, usb1: bool | None = None, usb2: bool | None = None, usb3: bool | None = None,
                usb4: bool | None = None) -> None:
        """Switches the named USB flags: ``set_usb(usb3=False)``."""
        self._change("usb", _given(usb1=usb1, usb2=usb2, usb3=usb3, usb4=usb4))

    @property
    def sim(self) -> v.Sim:
        """The SIM card each WWAN module uses."""
        return self._get("sim", v.Sim)

    def set_sim(self, *, wwan1: v.SimCard | None = None, wwan2: v.SimCard | None = None,
                wwan3: v.SimCard | None = None, wwan4: v.SimCard | None = None) -> None:
        """Selects SIM cards (1 or 2): ``set_sim(wwan2=2)``."""
        self._change("sim", _given(wwan1=wwan1, wwan2=wwan2, wwan3=wwan3, wwan4=wwan4))

    @property
    def slot_mode(self) -> v.SlotMode:
        """What the shared connectors CN5 and CN23 carry."""
        return self._get("slot_mode", v.SlotMode)

    # --- digital I/O, wake-on-LAN, external 12 V ----------------------------
    @property
    def gpi(self) -> tuple[bool, ...]:
        """Digital inputs 1-4: True high, False low."""
        return tuple(self._read(GROUPS["gpi"]))

    def set_gpo(self, levels: Sequence[bool]) -> None:
        """Sets all four digital outputs at once: ``set_gpo([True, False, False, True])``."""
        self._set_all("gpo", levels)

    def set_leds(self, states: Sequence[v.LedColour | bool]) -> None:
        """Sets all four LEDs at once, whatever they show now:
        ``set_leds(["green", "off", False, True])``."""
        self._set_all("leds", states)

    @property
    def wake_on_lan(self) -> bool:
        """Wake-on-LAN."""
        return self._get("wake_on_lan", bool)

    @wake_on_lan.setter
    def wake_on_lan(self, on: bool) -> None:
        self._set("wake_on_lan", on)

    @property
    def external_12v(self) -> bool:
        """The switchable external 12 V output."""
        return self._get("external_12v", bool)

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

    def alarms(self, timeout: float | None = None, size: int = DEFAULT_QUEUE_SIZE,
               check: float | None = DEFAULT_LINE_CHECK) -> AlarmStream:
        """Alarms from now on: ``for alarm in mcu.alarms(timeout=5):``.

        The iteration ends when no alarm comes within `timeout` seconds
        (None: waits for ever) or when the connection is closed. At most
        `size` unread alarms wait; beyond that the oldest are dropped and
        counted (``stream.dropped``). An iterator nobody references stops
        receiving. After `check` seconds without an alarm (None: never) the
        iterator asks the MCU for its firmware version, and raises LinkLost
        when it gets no answer; it stays usable, and alarms come again once
        the line is back.
        """
        for what, seconds in (("timeout", timeout), ("check", check)):
            if seconds is not None and (isinstance(seconds, bool) or not isinstance(seconds, (int, float))
                                        or seconds < 0 or (what == "check" and seconds == 0)):
                raise InvalidValue(f"alarms: invalid {what} {seconds!r}; expected seconds "
                                   f"{'>= 0' if what == 'timeout' else '> 0'} or None")
        _check_range("alarms size", size, 1, 1 << 20)
        if self._closed:
            raise closed_error("alarms")
        return self._alarms.stream(timeout, size, check)


def _line_probe(device: weakref.ref[Device]) -> Callable[[], None]:
    """Asks the MCU for its firmware version; raises when it cannot be reached.
    Holds the device weakly: the device holds the alarm hub that holds this."""
    def probe() -> None:
        mcu = device()
        if mcu is None:
            raise closed_error("GetMCUVersion")
        mcu._codes("GetMCUVersion")
    return probe


def _given(**fields: Any) -> dict[str, Any]:
    return {name: value for name, value in fields.items() if value is not None}


__all__ = ["Bank", "Device", "GSensor", "LedBank", "bios_version", "connect", "library_version"]
