# SPDX-License-Identifier: MIT
"""Ports that do not open: OSErrors with errno, path and krm5830ctl's diagnosis."""

from __future__ import annotations

import errno
import os
import socket
import subprocess
import sys
import threading
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest

import krm5830
from conftest import Service, Simulator, built


def missing(work: Path, sim: Simulator) -> Path:
    return work / "no-such-port"


def plain_file(work: Path, sim: Simulator) -> Path:
    (work / "plain").write_text("")
    return work / "plain"


def stale_socket(work: Path, sim: Simulator) -> Path:
    path = work / "stale.sock"
    with socket.socket(socket.AF_UNIX) as listener:
        listener.bind(str(path))  # bound, never listening: nobody answers
    return path


# (how the port is made, errno, the OSError subclass, words of the diagnosis)
CAUSES = [
    (missing, errno.ENOENT, FileNotFoundError, "does not exist"),
    (plain_file, errno.ENOTTY, OSError, "is not a serial device"),
    (stale_socket, errno.ECONNREFUSED, ConnectionRefusedError, "krm5830d is not running"),
]


def ctl_says(port: Path) -> str:
    """What krm5830ctl prints about the port, without its program name."""
    result = subprocess.run([built("KRM5830_CTL"), "--port", str(port), "status"], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 3
    return result.stderr.strip().removeprefix("krm5830ctl: ")


@pytest.mark.parametrize("make, code, kind, words", CAUSES)
def test_a_port_that_does_not_open_says_why(sim: Simulator, tmp_path: Path, make: Callable[[Path, Simulator], Path],
                                            code: int, kind: type[OSError], words: str) -> None:
    port = make(tmp_path, sim)
    with pytest.raises(krm5830.PortError) as caught:
        krm5830.connect(port)
    error = caught.value
    assert isinstance(error, kind) and isinstance(error, krm5830.Error)
    assert (error.errno, error.filename, error.code) == (code, str(port), -1)
    assert words in str(error) and str(error) == error.strerror == ctl_says(port)


@pytest.fixture
def held_port(sim: Simulator) -> Iterator[tuple[Path, str]]:
    """The simulator's device held by another program: krm5830d, or a second process."""
    if sim.mode == "service":
        yield sim.link, "krm5830d"
        return
    holder = subprocess.Popen(
        [sys.executable, "-c", "import krm5830, sys; m = krm5830.connect(sys.argv[1]); print(m.ignition, flush=True);"
         " sys.stdin.read()", str(sim.link)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout is not None and holder.stdout.readline().strip() in ("True", "False")
        yield sim.link, f"(pid {holder.pid})"
    finally:
        holder.communicate(timeout=30)


def test_a_port_held_by_another_program_names_it(held_port: tuple[Path, str]) -> None:
    port, holder = held_port
    with pytest.raises(krm5830.PortError) as caught:
        krm5830.connect(port)
    assert caught.value.errno == errno.EBUSY and caught.value.filename == str(port)
    assert holder in str(caught.value) and str(caught.value) == ctl_says(port)


def test_a_service_without_its_line_says_so(sim: Simulator, tmp_path: Path) -> None:
    service = Service(built("KRM5830_DAEMON"), tmp_path / "no-device", tmp_path)
    try:
        with pytest.raises(krm5830.PortError) as caught:
            krm5830.connect(service.socket)
        assert (caught.value.errno, caught.value.filename) == (errno.ENOLINK, str(service.socket))
        assert "no line to the MCU" in str(caught.value) and str(caught.value) == ctl_says(service.socket)
    finally:
        service.stop()


def test_connect_leaves_the_environment_alone(sim: Simulator, tmp_path: Path, monkeypatch) -> None:
    port = os.environ["KRM5830_PORT"]
    monkeypatch.setenv("KRM5830_PORT", str(tmp_path / "elsewhere"))
    seen: list[str | None] = []
    stop = threading.Event()

    def watch() -> None:  # another thread looks at the environment meanwhile
        while not stop.is_set():
            seen.append(os.environ.get("KRM5830_PORT"))

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        for _ in range(5):
            with krm5830.connect(port) as mcu:
                assert isinstance(mcu.ignition, bool)
    finally:
        stop.set()
        watcher.join(30)
    assert set(seen) == {str(tmp_path / "elsewhere")}


def test_the_device_tells_its_port_and_state_without_asking_the_mcu(sim: Simulator) -> None:
    port = os.environ["KRM5830_PORT"]
    mcu = krm5830.connect(port)
    sim.command("silent on")
    before = sim.frames()
    assert (mcu.port, mcu.closed) == (port, False)
    assert repr(mcu) == f"<krm5830.Device port={port!r} open>"
    assert repr(mcu.leds) == f"<krm5830.LedBank leds, 4 channels, of {mcu!r}>" and len(mcu.leds) == 4
    mcu.close()
    assert (mcu.closed, repr(mcu)) == (True, f"<krm5830.Device port={port!r} closed>")
    assert sim.frames() == before
    with pytest.raises(krm5830.PortError) as caught:
        mcu.ignition
    assert caught.value.errno == errno.ENOTCONN


def test_already_connected_is_busy(sim: Simulator) -> None:
    port = os.environ["KRM5830_PORT"]
    with krm5830.connect(port):
        with pytest.raises(krm5830.PortError) as caught:
            krm5830.connect()
        assert (caught.value.errno, caught.value.filename) == (errno.EBUSY, port)
