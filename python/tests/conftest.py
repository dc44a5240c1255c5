# SPDX-License-Identifier: MIT
"""The MCU simulator as a real process on a pseudo-terminal, for the binding's tests.

CTest passes the built programs and library: KRM5830_SIM, KRM5830_DAEMON,
KRM5830_CTL and KRM5830_LIBRARY.
"""

from __future__ import annotations

import os
import select
import socket
import subprocess
import time
from collections.abc import Iterator
from pathlib import Path

import pytest

import krm5830


def built(variable: str) -> str:
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (run through ctest)")
    return path


class Simulator:
    """krm5830-mcu-sim --static with control lines on its standard input."""

    def __init__(self, program: str, work: Path) -> None:
        self.link = work / "port"
        self.mode = "direct"  # or "service": how the tests reach it
        self.process = subprocess.Popen(
            [program, "--static", "--link", str(self.link), "--stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self._pending = ""
        line = self._line()
        if not line.startswith("PORT "):
            raise RuntimeError(f"the simulator did not start: {line!r}")

    def _line(self, timeout: float = 20.0) -> str:
        # Lines are split here from raw reads: a buffered reader could hold a
        # second line (the PORT line a hang-up announces, then OK) that
        # select() no longer sees.
        assert self.process.stdout is not None
        deadline = time.monotonic() + timeout
        while "\n" not in self._pending:
            ready, _, _ = select.select([self.process.stdout], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                raise RuntimeError("no line from the simulator")
            self._pending += chunk.decode()
        line, self._pending = self._pending.split("\n", 1)
        return line

    def command(self, line: str) -> str:
        """Sends a control line; returns what follows OK."""
        assert self.process.stdin is not None
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self._line()
        while answer.startswith("PORT "):
            answer = self._line()
        if not answer.startswith("OK"):
            raise RuntimeError(f"the simulator refused {line!r}: {answer}")
        return answer[2:].strip()

    def get(self, name: str) -> int:
        return int(self.command(f"get {name}"), 0)

    def frames(self) -> int:
        return int(self.command("frames"))

    def stop(self) -> None:
        try:
            self.command("quit")
            self.process.wait(timeout=10)
        except (RuntimeError, OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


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
