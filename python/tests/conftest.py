# SPDX-License-Identifier: MIT
"""The MCU simulator as a real process on a pseudo-terminal, for the binding's tests.

CTest passes the built programs and library: KRM5830_SIM, KRM5830_DAEMON,
KRM5830_CTL and KRM5830_LIBRARY.
"""

from __future__ import annotations

import os
import socket
import subprocess
import time
from collections.abc import Iterator
from pathlib import Path

import pytest

import krm5830
from simulator_process import Simulator


def built(variable: str) -> str:
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (run through ctest)")
    return path


class Service:
    """krm5830d on the simulator's line, serving one socket."""

    def __init__(self, program: str, port: Path, work: Path) -> None:
        self.socket = work / "krm5830.sock"
        self.process = subprocess.Popen(
            [program, "--port", str(port), "--socket", str(self.socket), "--read-only-socket", "none"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(self._listening, 20.0):
            self.stop()
            raise RuntimeError("krm5830d did not open its socket")

    def _listening(self) -> bool:
        if self.process.poll() is not None:
            raise RuntimeError(f"krm5830d ended with status {self.process.returncode}")
        # The socket file appears at bind(), a moment before listen(): only an
        # accepted connection shows the service is there.
        with socket.socket(socket.AF_UNIX) as probe:
            try:
                probe.connect(str(self.socket))
            except OSError:
                return False
        return True

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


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
