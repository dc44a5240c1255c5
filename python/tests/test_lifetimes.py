# SPDX-License-Identifier: MIT
"""One Device shared by threads; dropped devices and iterators are freed."""

from __future__ import annotations

import gc
import threading
import weakref
from collections.abc import Callable

import pytest

import krm5830
from conftest import Simulator, alarm_reaches_a_new_connection, line_up, wait_for

# Two changes of different channels of one feature, made at the same moment
# from two threads, and what the feature reads afterwards.
RACES = [
    ("set gpo_byte 0", lambda m: m.gpo.__setitem__(0, True), lambda m: m.gpo.__setitem__(3, True),
     lambda m: list(m.gpo), [True, False, False, True]),
    ("set led_byte 0", lambda m: m.leds.__setitem__(0, "green"), lambda m: m.leds.__setitem__(3, True),
     lambda m: m.leds[:], ("green", "off", False, True)),
    ("set usb_byte 0", lambda m: m.set_usb(usb1=True), lambda m: m.set_usb(usb4=True),
     lambda m: m.usb, krm5830.Usb(True, False, False, True)),
]
TRIALS = 50


@pytest.mark.parametrize("reset, first, second, read, expected", RACES)
def test_changes_from_two_threads_are_not_lost(sim: Simulator, mcu: krm5830.Device, reset: str,
                                               first: Callable[[krm5830.Device], None],
                                               second: Callable[[krm5830.Device], None], read, expected) -> None:
    lost = 0
    for _ in range(TRIALS):
        sim.command(reset)
        start = threading.Barrier(3)
        errors: list[BaseException] = []

        def run(change: Callable[[krm5830.Device], None]) -> None:
            start.wait()
            try:
                change(mcu)
            except BaseException as e:  # reported below, not lost in the thread
                errors.append(e)

        threads = [threading.Thread(target=run, args=(change,)) for change in (first, second)]
        for thread in threads:
            thread.start()
        start.wait()
        for thread in threads:
            thread.join(30)
        assert not errors
        lost += read(mcu) != expected
    assert lost == 0, f"a change was lost in {lost} of {TRIALS} trials"


def test_a_dropped_device_is_closed_and_frees_the_link(sim: Simulator) -> None:
    got: list[krm5830.Alarm] = []
    mcu = krm5830.connect()
    line_up(mcu)
    mcu.on_alarm(lambda alarm, device=mcu: got.append(alarm))  # the handler holds its device: a cycle
    dropped = weakref.ref(mcu)
    with pytest.warns(ResourceWarning, match="unclosed"):
        del mcu
        gc.collect()
    assert dropped() is None
    alarm_reaches_a_new_connection(sim)
    assert got == []


def test_a_device_used_once_does_not_block_the_next_connect(sim: Simulator) -> None:
    with pytest.warns(ResourceWarning):
        assert isinstance(krm5830.connect().ignition, bool)
        gc.collect()
    with krm5830.connect() as mcu:
        assert isinstance(mcu.ignition, bool)
        with pytest.raises(krm5830.PortError, match="already connected"):
            krm5830.connect()  # a live connection still holds the link


def test_close_waits_for_a_handler_already_running(sim: Simulator, mcu: krm5830.Device) -> None:
    inside, release = threading.Event(), threading.Event()

    def blocking(alarm: krm5830.Alarm) -> None:
        inside.set()
        release.wait(30)

    mcu.on_alarm(blocking)
    sim.command("alarm 1")
    assert inside.wait(10)
    closer = threading.Thread(target=mcu.close)
    closer.start()
    closer.join(0.5)
    still_waiting = closer.is_alive()
    release.set()
    closer.join(30)
    assert still_waiting and not closer.is_alive() and mcu.closed


def test_a_handler_may_close_its_own_device(sim: Simulator, mcu: krm5830.Device) -> None:
    mcu.on_alarm(lambda alarm: mcu.close())
    sim.command("alarm 1")
    assert wait_for(lambda: mcu.closed)
    with krm5830.connect() as again:
        assert isinstance(again.ignition, bool)


def test_abandoned_iterators_stop_receiving(sim: Simulator, mcu: krm5830.Device) -> None:
    abandoned = []
    for _ in range(20):
        stream = mcu.alarms(timeout=10)
        abandoned.append(weakref.ref(stream))
        sim.command("alarm 1")
        for _alarm in stream:
            break
        del stream
    gc.collect()
    assert [ref for ref in abandoned if ref() is not None] == []
    with mcu.alarms(timeout=10) as kept:
        sim.command("alarm 4 200")
        assert [next(kept).value for _ in range(200)] == [4] * 200


def test_an_unread_iterator_keeps_a_bounded_queue_and_counts_drops(sim: Simulator, mcu: krm5830.Device) -> None:
    with mcu.alarms(timeout=10, size=5) as small, mcu.alarms(timeout=10) as counting:
        sim.command("alarm 8 12")
        assert [next(counting).value for _ in range(12)] == [8] * 12
        assert small.dropped == 7
        assert [next(small).value for _ in range(5)] == [8] * 5
