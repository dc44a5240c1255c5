# SPDX-License-Identifier: MIT
"""Alarm delivery from the library's alarm threads to handlers and iterators."""

from __future__ import annotations

import ctypes
import logging
import queue
import threading
from collections.abc import Callable, Iterator

from . import _library
from .values import Alarm

log = logging.getLogger("krm5830")

# The one C callback handed to the library. It lives as long as the module:
# an alarm thread the library started just before an unregister may still
# call it afterwards.
_hub_lock = threading.Lock()
_active_hub: AlarmHub | None = None


def _from_library(value: int) -> None:
    with _hub_lock:
        hub = _active_hub
    if hub is not None:
        hub.deliver(Alarm.from_value(value))


_C_CALLBACK = _library.ALARM_CALLBACK(_from_library)
_UNREGISTER = ctypes.cast(None, _library.ALARM_CALLBACK)
_END = object()


class AlarmHub:
    """Fans the alarms of one connection out to handlers and open streams."""

    def __init__(self, lib: ctypes.CDLL) -> None:
        global _active_hub
        self._lib = lib
        self._lock = threading.Lock()
        self._handlers: list[Callable[[Alarm], object]] = []
        self._streams: list[AlarmStream] = []
        with _hub_lock:
            _active_hub = self
        lib.RegisterSystemAlarmCallBackFunction(_C_CALLBACK)

    def close(self) -> None:
        global _active_hub
        self._lib.RegisterSystemAlarmCallBackFunction(_UNREGISTER)
        with _hub_lock:
            if _active_hub is self:
                _active_hub = None
        with self._lock:
            streams, self._streams = self._streams, []
            self._handlers.clear()
        for stream in streams:
            stream._put(_END)

    def add_handler(self, handler: Callable[[Alarm], object]) -> None:
        with self._lock:
            self._handlers.append(handler)

    def remove_handler(self, handler: Callable[[Alarm], object]) -> None:
        with self._lock:
            if handler in self._handlers:
                self._handlers.remove(handler)

    def stream(self, timeout: float | None) -> AlarmStream:
        stream = AlarmStream(self, timeout)
        with self._lock:
            self._streams.append(stream)
        return stream

    def forget(self, stream: AlarmStream) -> None:
        with self._lock:
            if stream in self._streams:
                self._streams.remove(stream)

    def deliver(self, alarm: Alarm) -> None:
        with self._lock:
            handlers, streams = list(self._handlers), list(self._streams)
        for stream in streams:
            stream._put(alarm)
        for handler in handlers:
            # A handler's fault is the handler's: log it, keep delivering.
            try:
                handler(alarm)
            except Exception:
                log.exception("alarm handler %r raised on alarm 0x%02X", handler, alarm.value)


class AlarmStream:
    """Iterator over the alarms that arrive after it was made (see Device.alarms)."""

    def __init__(self, hub: AlarmHub, timeout: float | None) -> None:
        self._hub = hub
        self._timeout = timeout
        self._queue: queue.SimpleQueue[object] = queue.SimpleQueue()
        self._done = False

    def _put(self, item: object) -> None:
        self._queue.put(item)

    def __iter__(self) -> Iterator[Alarm]:
        return self

    def __next__(self) -> Alarm:
        if self._done:
            raise StopIteration
        try:
            item = self._queue.get(timeout=self._timeout)
        except queue.Empty:
            item = _END
        if item is _END:
            self.close()
            raise StopIteration
        assert isinstance(item, Alarm)
        return item

    def close(self) -> None:
        """Stops receiving alarms."""
        self._done = True
        self._hub.forget(self)

    def __enter__(self) -> AlarmStream:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
