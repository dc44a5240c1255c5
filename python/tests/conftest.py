# SPDX-License-Identifier: MIT
"""The MCU simulator as a real process on a pseudo-terminal, for the binding's tests.

CTest passes the built programs and library: KRM5830_SIM, KRM5830_DAEMON,
KRM5830_CTL and KRM5830_LIBRARY.
"""

from __future__ import annotations

import os
import time
from collections.abc import Iterator
from pathlib import Path

import pytest

import krm5830
from simulator_process import Service, Simulator


def built(variable: str) -> str:
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (run through ctest)")
    return path


# Every test runs twice: the library on the simulator's port, and the library
# on krm5830d's socket with the service on that port.
@pytest.fixture(scope="session", params=["direct", "service"])
def simulator(request: pytest.FixtureRequest, tmp_path_factory: pytest.TempPathFactory) -> Iterator[Simulator]:
    work = tmp_path_factory.mktemp(request.param)
    sim = Simulator(built("KRM5830_SIM"), work)
    sim.mode = request.param
    service = Service(built("KRM5830_DAEMON"), sim.link, work) if request.param == "service" else None
    saved = os.environ.get("KRM5830_PORT")
    os.environ["KRM5830_PORT"] = str(service.socket if service else sim.link)
    yield sim
    if saved is None:
        os.environ.pop("KRM5830_PORT", None)
    else:
        os.environ["KRM5830_PORT"] = saved
    if service:
        service.stop()
    sim.stop()


@pytest.fixture
def sim(simulator: Simulator) -> Simulator:
    """The simulator in its factory state."""
    simulator.command("reset")
    return simulator


@pytest.fixture
def mcu(sim: Simulator) -> Iterator[krm5830.Device]:
    with krm5830.connect() as device:
        line_up(device)
        yield device


def line_up(device: krm5830.Device) -> None:
    """One request and its reply: the simulator may drop alarms it sends
    right after the port was reopened, before it has seen the line again."""
    assert isinstance(device.ignition, bool)


def alarm_reaches_a_new_connection(sim: Simulator) -> None:
    """Connects anew and receives one alarm from the simulator."""
    with krm5830.connect() as again:
        line_up(again)
        with again.alarms(timeout=10) as stream:
            sim.command("alarm 2")
            assert next(stream).value == 2


def wait_for(condition, timeout: float = 10.0) -> bool:
    """Polls `condition` until it holds; a generous bound, not a speed check."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True
