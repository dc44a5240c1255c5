# SPDX-License-Identifier: MIT
"""The MCU simulator as a real process on a pseudo-terminal, for the binding's tests.

CTest passes the built programs and library: KRM5830_SIM, KRM5830_CTL and
KRM5830_LIBRARY.
"""

from __future__ import annotations

import os
import select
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
        self.process = subprocess.Popen(
            [program, "--static", "--link", str(self.link), "--stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        line = self._line()
        if not line.startswith("PORT "):
            raise RuntimeError(f"the simulator did not start: {line!r}")

    def _line(self, timeout: float = 20.0) -> str:
        assert self.process.stdout is not None
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            raise RuntimeError("no line from the simulator")
        return self.process.stdout.readline().rstrip("\n")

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


@pytest.fixture(scope="session")
def simulator(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Simulator]:
    sim = Simulator(built("KRM5830_SIM"), tmp_path_factory.mktemp("sim"))
    saved = os.environ.get("KRM5830_PORT")
    os.environ["KRM5830_PORT"] = str(sim.link)
    yield sim
    if saved is None:
        os.environ.pop("KRM5830_PORT", None)
    else:
        os.environ["KRM5830_PORT"] = saved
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


def wait_for(condition, timeout: float = 10.0) -> bool:
    """Polls `condition` until it holds; a generous bound, not a speed check."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True
