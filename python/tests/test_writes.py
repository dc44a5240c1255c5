# SPDX-License-Identifier: MIT
"""Every write changes only what was asked, against what the MCU holds right
then, and writes from several threads end as one order of them gives."""

from __future__ import annotations

import dataclasses
import threading
from collections.abc import Callable

import pytest

import krm5830
from conftest import Simulator, wait_for

Write = Callable[[krm5830.Device], None]


def test_a_change_keeps_what_another_program_set_meanwhile(sim: Simulator, mcu: krm5830.Device) -> None:
    before = mcu.delay
    sim.command("set delay_byte 0x17")  # another program changes the delays after this one read them
    changed = mcu.delay
    assert changed.off_time != before.off_time
    mcu.set_delay(on_time=900)
    assert mcu.delay == dataclasses.replace(changed, on_time=900)


@pytest.mark.parametrize("write, state", [
    (lambda m: m.set_delay(on_time=900), "delay_byte"),
    (lambda m: m.gpo.__setitem__(1, True), "gpo_byte"),
    (lambda m: m.leds.__setitem__(0, "green"), "led_byte"),
    (lambda m: m.set_wwan(wwan2=False), "wwan_byte"),
])
def test_a_failed_read_sends_nothing(sim: Simulator, mcu: krm5830.Device, write: Write, state: str) -> None:
    before = sim.get(state)
    sim.command("fault noreply 1")  # the read right before the write gets no reply
    with pytest.raises(krm5830.NoReply):
        write(mcu)
    assert sim.get(state) == before


def _race(sim: Simulator, mcu: krm5830.Device, first: Write, second: Write) -> None:
    """Starts `second` on its own thread while `first`, on another, waits for the
    reply to its first request (held back by the simulator)."""
    failures: list[BaseException] = []

    def run(write: Write) -> None:
        try:
            write(mcu)
        except BaseException as e:  # re-raised on the test's thread
            failures.append(e)
    sim.command("fault delay 300 1")
    before = sim.frames()
    threads = [threading.Thread(target=run, args=(first,))]
    threads[0].start()
    assert wait_for(lambda: sim.frames() > before)
    threads.append(threading.Thread(target=run, args=(second,)))
    threads[1].start()
    for thread in threads:
        thread.join(30)
    assert not failures and not any(t.is_alive() for t in threads), failures


# (a write, another write, the simulator's state they change)
RACES = [
    (lambda m: m.gpo.__setitem__(0, True), lambda m: m.set_gpo([False, True, False, False]), "gpo_byte"),
    (lambda m: m.leds.__setitem__(3, True), lambda m: m.set_leds(["green", "off", True, False]), "led_byte"),
    (lambda m: m.gpo.__setitem__(0, True), lambda m: m.gpo.__setitem__(3, True), "gpo_byte"),
    (lambda m: m.set_delay(on_time=900), lambda m: m.set_delay(off_delay=True, off_time=300, on_delay=False,
                                                                on_time=10), "delay_byte"),
]


@pytest.mark.parametrize("channel, whole, state", RACES)
def test_concurrent_writes_end_as_one_order_gives(sim: Simulator, mcu: krm5830.Device, channel: Write,
                                                  whole: Write, state: str) -> None:
    start = sim.get(state)
    outcomes = set()  # what the two orders leave, one after the other
    for order in ((channel, whole), (whole, channel)):
        sim.command(f"set {state} {start}")
        for write in order:
            write(mcu)
        outcomes.add(sim.get(state))
    for first, second in ((channel, whole), (whole, channel)):
        sim.command(f"set {state} {start}")
        _race(sim, mcu, first, second)
        assert sim.get(state) in outcomes
