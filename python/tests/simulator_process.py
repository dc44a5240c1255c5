# SPDX-License-Identifier: MIT
"""krm5830-mcu-sim and krm5830d as real processes; for the binding's tests and
the Cockpit page's."""

from __future__ import annotations

import os
import select
import socket
import subprocess
import time
from pathlib import Path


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
    """krm5830d on the simulator's line: its full-access socket (given to
    `group`, when named), and the read-only one when `read_only`. stop() and
    start() again make a restart on the same sockets."""

    def __init__(self, program: str, port: Path, work: Path, read_only: bool = False,
                 group: str | None = None) -> None:
        self.program = program
        self.port = port
        self.socket = work / "krm5830.sock"
        self.read_only_socket = work / "krm5830-ro.sock" if read_only else None
        self.group = group
        self.process: subprocess.Popen | None = None
        self.start()

    def start(self) -> None:
        argv = [self.program, "--port", str(self.port), "--socket", str(self.socket),
                "--read-only-socket", str(self.read_only_socket or "none")]
        if self.group:
            argv += ["--group", self.group]
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20.0
        while not self._listening():
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("krm5830d did not open its socket")
            time.sleep(0.02)

    def _listening(self) -> bool:
        assert self.process is not None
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
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
