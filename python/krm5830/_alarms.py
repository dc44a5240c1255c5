# SPDX-License-Identifier: MIT
"""Alarm delivery from the library's alarm threads to handlers and iterators."""

from __future__ import annotations

import collections
import ctypes
import logging
import threading
import time
import weakref
from collections.abc import Callable, Iterator

from . import _library
from .errors import E_WRITE, LinkLost, NoReply, PortError, Refused
from .values import Alarm

log = logging.getLogger("krm5830")

#: How many unread alarms one iterator keeps; beyond that the oldest go (counted).
DEFAULT_QUEUE_SIZE = 1000
#: Seconds without an alarm after which an iterator asks whether the MCU still
#: answers (as krm5830ctl watch does).
DEFAULT_LINE_CHECK = 2.0
#: How long the line may stay away (requests failing at once with -2, as while
#: the library reconnects to a restarted krm5830d, its back-off reaching 2 s)
#: before an iterator says so: a restart of the service is ridden through.
LINE_GRACE = 3.0
#: How often an iterator asks again while the MCU is unreachable.
LINE_RETRY = 0.25

# The one C callback handed to the library. It lives as long as the module:
# an alarm thread the library started just before an unregister may still
# call it afterwards. It reaches the open connection's hub through a weak
# reference, so it never keeps a dropped connection alive.
_hub_lock = threading.Lock()
_active_hub: weakref.ref[AlarmHub] | None = None
# Set on a thread while it runs handlers, so close() from a handler does not wait for itself.
_delivering = threading.local()


def _from_library(value: int) -> None:
    with _hub_lock:
        hub = _active_hub() if _active_hub is not None else None
    if hub is not None:
        hub.deliver(Alarm.from_value(value))


_C_CALLBACK = _library.ALARM_CALLBACK(_from_library)
_UNREGISTER = _library.ALARM_CALLBACK(0)  # the null function pointer: unregisters


class AlarmHub:
    """Fans the alarms of one connection out to handlers and open streams.

    Streams are held weakly: an iterator nobody references any more stops
    receiving and is freed.
    """

    def __init__(self, lib: ctypes.CDLL, probe: Callable[[], None]) -> None:
        global _active_hub
        self._lib = lib
        self.probe = probe  # raises NoReply or PortError when the MCU cannot be reached
        self._lock = threading.Condition()
        self._handlers: list[Callable[[Alarm], object]] = []
        self._streams: weakref.WeakSet[AlarmStream] = weakref.WeakSet()
        self._running = 0  # deliveries in progress
        self._closed = False
        with _hub_lock:
            _active_hub = weakref.ref(self)
        lib.RegisterSystemAlarmCallBackFunction(_C_CALLBACK)

    def close(self) -> None:
        """Stops delivery, ends every stream and waits for handlers already running."""
        global _active_hub
        with _hub_lock:
            if _active_hub is not None and _active_hub() is self:
                self._lib.RegisterSystemAlarmCallBackFunction(_UNREGISTER)
                _active_hub = None
        with self._lock:
            self._closed = True
            streams = list(self._streams)
            self._streams.clear()
            self._handlers.clear()
            mine = getattr(_delivering, "hub", None) is self
            # A handler that closes the connection is one of the running ones.
            self._lock.wait_for(lambda: self._running == (1 if mine else 0))
        for stream in streams:
            stream._end()

    def add_handler(self, handler: Callable[[Alarm], object]) -> None:
        with self._lock:
            self._handlers.append(handler)

    def remove_handler(self, handler: Callable[[Alarm], object]) -> None:
        with self._lock:
            if handler in self._handlers:
                self._handlers.remove(handler)

    def stream(self, timeout: float | None, size: int, check: float | None) -> AlarmStream:
        stream = AlarmStream(self, timeout, size, check)
        with self._lock:
            if self._closed:
                stream._end()
            else:
                self._streams.add(stream)
        return stream

    def stream_count(self) -> int:
        """How many iterators receive alarms now."""
        with self._lock:
            return len(self._streams)

    def forget(self, stream: AlarmStream) -> None:
        with self._lock:
            self._streams.discard(stream)

    def deliver(self, alarm: Alarm) -> None:
        with self._lock:
            if self._closed:
                return
            self._running += 1
            handlers, streams = list(self._handlers), list(self._streams)
        previous = getattr(_delivering, "hub", None)
        _delivering.hub = self
        try:
            for stream in streams:
                stream._put(alarm)
            del streams
            for handler in handlers:
                # A handler's fault is the handler's: log it, keep delivering.
                try:
                    handler(alarm)
                except Exception:
                    log.exception("alarm handler %r raised on alarm 0x%02X", handler, alarm.value)
        finally:
            _delivering.hub = previous
            with self._lock:
                self._running -= 1
                self._lock.notify_all()


class AlarmStream:
    """Iterator over the alarms that arrive after it was made (see Device.alarms).

    At most `size` unread alarms wait in it; when more come the oldest are
    dropped and counted in ``dropped``. After `check` seconds without an alarm
    it asks the MCU for its firmware version; when that fails (the MCU does
    not answer, or the line stays away for LINE_GRACE, 3 s: longer than the
    library takes to reconnect to a restarted krm5830d), next() raises
    LinkLost (a ConnectionError) and the
    stream stays open: iterate again to go on waiting (the next check comes
    `check` seconds later) and alarms come again once the line is back.
    close() from any thread ends the iteration, also one waiting in next().
    """

    def __init__(self, hub: AlarmHub, timeout: float | None, size: int, check: float | None) -> None:
        self._hub = hub
        self._timeout = timeout
        self._check = check
        self._ready = threading.Condition()
        self._items: collections.deque[Alarm] = collections.deque()
        self._size = size
        self._ended = False
        self._done = False
        #: Alarms dropped because `size` unread ones were waiting already.
        self.dropped = 0

    def _put(self, alarm: Alarm) -> None:
        with self._ready:
            if len(self._items) >= self._size:
                self._items.popleft()
                self.dropped += 1
            self._items.append(alarm)
            self._ready.notify()

    def _end(self) -> None:
        with self._ready:
            self._ended = True
            self._ready.notify_all()

    def __iter__(self) -> Iterator[Alarm]:
        return self

    def __next__(self) -> Alarm:
        now = time.monotonic()
        deadline = None if self._timeout is None else now + self._timeout
        check_at = None if self._check is None else now + self._check
        unreachable_since: float | None = None
        while True:
            with self._ready:
                while not self._items and not self._ended and not self._done:
                    due = [t for t in (deadline, check_at) if t is not None]
                    left = min(due) - time.monotonic() if due else None
                    if left is not None and left <= 0:
                        break
                    self._ready.wait(left)
                if self._done:
                    raise StopIteration
                if self._items:
                    return self._items.popleft()
                ended = self._ended
            if ended or (deadline is not None and time.monotonic() >= deadline):
                break
            assert self._check is not None and check_at is not None
            lost = self._check_line()
            now = time.monotonic()
            if lost is None:
                unreachable_since, check_at = None, now + self._check
                continue
            if unreachable_since is None:
                unreachable_since = now
            if lost.code == E_WRITE and now - unreachable_since < LINE_GRACE:
                check_at = now + min(LINE_RETRY, self._check)
                continue
            raise lost
        self.close()
        raise StopIteration

    def _check_line(self) -> LinkLost | None:
        """None when the MCU answers (or the connection was closed meanwhile), else the error to raise."""
        try:
            self._hub.probe()
        except Refused:
            return None  # an answer, if an odd one: the line is up
        except NoReply as e:
            lost = LinkLost(f"the line to the MCU is down: {e}", e.code, e.function)
            lost.__cause__ = e
            return lost
        except PortError as e:
            with self._ready:
                if self._ended:
                    return None  # the connection was closed meanwhile: the loop ends the iteration
            lost = LinkLost(f"the line to the MCU is down: {e}", e.code, e.function)
            lost.__cause__ = e
            return lost
        return None

    def close(self) -> None:
        """Stops receiving alarms; a next() waiting in another thread ends (StopIteration)."""
        with self._ready:
            self._done = True
            self._ready.notify_all()
        self._hub.forget(self)

    def __enter__(self) -> AlarmStream:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._done else "open"
        return f"<krm5830.AlarmStream {state} unread={len(self._items)} dropped={self.dropped}>"
