# SPDX-License-Identifier: MIT
"""Alarms from the simulator to handlers and iterators."""

from __future__ import annotations

import logging
import threading
import time

import pytest

import krm5830
from conftest import Service, Simulator, alarm_reaches_a_new_connection, built, line_up, wait_for


def test_handler_gets_decoded_alarms_and_survives_its_own_exception(sim: Simulator, mcu: krm5830.Device, caplog) -> None:
    got: list[krm5830.Alarm] = []
    lock = threading.Lock()

    def failing(alarm: krm5830.Alarm) -> None:
        raise RuntimeError("handler fault")

    def recording(alarm: krm5830.Alarm) -> None:
        with lock:
            got.append(alarm)

    mcu.on_alarm(failing)
    mcu.on_alarm(recording)
    with caplog.at_level(logging.ERROR, logger="krm5830"):
        sim.command("alarm 5")
        assert wait_for(lambda: len(got) == 1)
        sim.command("alarm 10")
        assert wait_for(lambda: len(got) == 2)
    first = got[0]
    assert (first.value, first.over_voltage, first.lower_voltage, first.over_temperature, first.lower_temperature) == \
        (5, True, False, True, False)
    assert got[1].names == ["lower_voltage", "lower_temperature"]
    assert first.received_at.tzinfo is not None
    assert wait_for(lambda: sum("handler fault" in r.exc_text for r in caplog.records if r.exc_text) == 2)

    mcu.remove_alarm_handler(recording)
    with mcu.alarms(timeout=10) as stream:
        sim.command("alarm 1")
        assert next(stream).value == 1
    assert len(got) == 2


def test_iterator_yields_in_order_and_ends(sim: Simulator, mcu: krm5830.Device) -> None:
    stream = mcu.alarms(timeout=10)
    sim.command("alarm 4 3")
    assert [next(stream).value for _ in range(3)] == [4, 4, 4]
    quiet = mcu.alarms(timeout=0.2)
    assert list(quiet) == []  # nothing came within the timeout

    waiting = mcu.alarms()
    ended = threading.Event()
    threading.Thread(target=lambda: (list(waiting), ended.set()), daemon=True).start()
    mcu.close()  # closing ends every open iteration
    assert ended.wait(10)


def test_closing_an_iterator_from_another_thread_wakes_its_consumer(mcu: krm5830.Device) -> None:
    stream = mcu.alarms(check=None)  # no timeout, no line checks: only close() ends it
    ended = threading.Event()
    consumer = threading.Thread(target=lambda: (list(stream), ended.set()), daemon=True)
    consumer.start()
    assert not ended.wait(0.2)  # it is waiting
    stream.close()
    assert ended.wait(10)


def test_alarms_after_close_reach_nobody(sim: Simulator) -> None:
    got = []
    with krm5830.connect() as mcu:
        mcu.on_alarm(got.append)
    alarm_reaches_a_new_connection(sim)
    assert got == []


def test_an_iterator_tells_while_the_mcu_does_not_answer(sim: Simulator, mcu: krm5830.Device) -> None:
    stream = mcu.alarms(check=0.3)
    sim.command("silent on")
    for _ in range(2):  # told again at every check while the line stays down
        with pytest.raises(krm5830.LinkLost) as caught:
            next(stream)
        assert isinstance(caught.value, ConnectionError) and caught.value.code in (-4, -2)
    sim.command("silent off")
    sim.command("alarm 3")
    assert next(stream).value == 3  # the same iterator goes on
    assert list(mcu.alarms(timeout=0.5, check=None)) == []  # no checks asked for: just the timeout


def test_alarms_come_again_after_the_line_heals(sim: Simulator, mcu: krm5830.Device) -> None:
    stream = mcu.alarms(timeout=10, check=0.3)
    sim.command("fault hangup")  # the device hangs up and comes back, as a USB adapter replugged

    def answers() -> bool:
        try:
            return isinstance(mcu.ignition, bool)
        except krm5830.Error:
            return False
    assert wait_for(answers, 30)  # the library (or krm5830d) has the line again
    sim.command("alarm 6")
    while True:
        try:
            assert next(stream).value == 6  # the same iterator, still open
            break
        except krm5830.LinkLost:
            continue  # told while the line was down


def test_an_iterator_rides_through_a_restart_of_the_service_and_tells_a_lasting_absence(tmp_path) -> None:
    sim = Simulator(built("KRM5830_SIM"), tmp_path)
    service = Service(built("KRM5830_DAEMON"), sim.link, tmp_path)
    try:
        with krm5830.connect(service.socket) as mcu:
            line_up(mcu)
            stream = mcu.alarms(check=0.1)  # no timeout; line checks that fall into the service's absence
            got: list[int] = []
            failures: list[BaseException] = []

            def consume() -> None:
                try:
                    for alarm in stream:
                        got.append(alarm.value)
                        if alarm.value == 6:
                            return
                except BaseException as e:  # LinkLost: the iterator gave up on the restarted service
                    failures.append(e)
            consumer = threading.Thread(target=consume, daemon=True)
            sim.command("alarm 1")
            consumer.start()
            assert wait_for(lambda: got == [1] or bool(failures))
            service.process.kill()  # a crash, then systemd's restart a moment later
            service.process.wait()
            time.sleep(0.5)  # the service is away: several line checks meanwhile
            service = Service(built("KRM5830_DAEMON"), sim.link, tmp_path)

            def alarm_arrives() -> bool:
                sim.command("alarm 6")  # the ones sent before the library is back are nobody's
                consumer.join(0.3)
                return not consumer.is_alive()
            assert wait_for(alarm_arrives, 30)
            assert not failures and got[-1] == 6, (failures, got)
            # A service that stays away is told, once the line stays away longer than a restart takes.
            service.process.kill()
            service.process.wait()
            with pytest.raises(krm5830.LinkLost) as caught:
                next(stream)
            assert caught.value.code == -2
            stream.close()
    finally:
        service.stop()
        sim.stop()
