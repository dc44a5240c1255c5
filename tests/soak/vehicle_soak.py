#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A vehicle's life in minutes: every program of the kit together on one MCU.

krm5830d serves a simulator paced at the real UART's speed; krm5830-power,
krm5830-mqtt (on a private Mosquitto), krm5830ctl watch, an alarm listener
and a reader of known values, both through the Python binding, all share it.
Random faults come every few seconds (line hang-ups, silent spells, late and
duplicate replies, the simulator stopped, broker restarts, a full state disk,
krm5830d killed and restarted) while the key is turned on and off and blipped.

At the end it checks that every alarm raised while the line was up reached
every listener once, that no read returned a wrong value as a success, that
every real key-off and no blip led to the shutdown action in time, that every
program still works, and that none of them grew in memory.

    vehicle_soak.py --build BUILD_DIR --source SOURCE_DIR [--minutes 3] [--seed N]

Exit status 0 when every check held; the report goes to standard output (and
to --report FILE).
"""

from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

# The MCU's power-off delay the soak sets (code 0: 20 s) and the service's margin.
OFF_DELAY = 20.0
MARGIN = 10.0
DEBOUNCE = 2.0
POLL = 0.5
# The action command notes the time once it runs (a fork and two execs after
# the service called it): that much is allowed beyond the service's deadline.
ACTION_START = 0.05
# A real key-off lasts this long; a blip well under the debounce.
KEY_OFF_HELD = 13.0
BLIP = (0.3, 1.0)
# After a fault that takes the line away, the time until every client has its
# link back (the library's back-off tops out at 2 s), and before one, the time
# an alarm needs to reach every listener.
SETTLE_AFTER = 4.5
QUIET_BEFORE = 1.0
# A stalled MCU answers the requests it holds in order once it goes on: a reply
# more than about 2 s after its request can answer a later request, and the
# protocol cannot tell (see docs/reliability.md). The soak keeps stalls and
# late replies inside that bound, unless told --beyond-limits.
STALL = (0.5, 1.5)
LATE_MS = (1100, 1800)
STALL_BEYOND = (1.5, 3.5)
LATE_MS_BEYOND = (1100, 2500)
# Alarm values none of which asks krm5830-power to act (no 0x02, no 0x04).
ALARM_VALUES = [v for v in range(1, 256) if v & 0x06 == 0]


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid: int) -> int | None:
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        return None
    return None


class Lines:
    """Collects a child's standard output line by line on a thread."""

    def __init__(self, process: subprocess.Popen[str]) -> None:
        self.lines: list[str] = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, args=(process,), daemon=True)
        self._thread.start()

    def _run(self, process: subprocess.Popen[str]) -> None:
        assert process.stdout is not None
        for line in process.stdout:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def snapshot(self) -> list[str]:
        with self._lock:
            return list(self.lines)


class Simulator:
    def __init__(self, program: str, work: Path) -> None:
        self.link = work / "mcu"
        self.control_path = work / "sim.ctl"
        self.process = subprocess.Popen(
            [program, "--static", "--link", str(self.link), "--control", str(self.control_path),
             "--pace-baud", "115200"],
            stdout=subprocess.PIPE, stderr=open(work / "sim.log", "w"), text=True)
        assert self.process.stdout is not None
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError(f"the simulator did not start: {line!r}")
        self.out = Lines(self.process)
        self.lock = threading.Lock()  # one control line at a time; held through a stop
        self._control = socket.socket(socket.AF_UNIX)
        deadline = time.monotonic() + 10
        while True:
            try:
                self._control.connect(str(self.control_path))
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self._reader = self._control.makefile("r")

    def command_locked(self, line: str) -> str:
        self._control.sendall((line + "\n").encode())
        reply = self._reader.readline().strip()
        if not reply.startswith("OK"):
            raise RuntimeError(f"the simulator refused {line!r}: {reply}")
        return reply

    def command(self, line: str) -> str:
        with self.lock:
            return self.command_locked(line)

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(timeout=10)


class Program:
    """A child process whose standard error goes to a log file."""

    def __init__(self, name: str, argv: list[str], work: Path, env: dict[str, str], lines: bool = False) -> None:
        self.name, self.argv, self.work, self.env = name, argv, work, env
        self.starts = 0
        self.want_lines = lines
        self.out: Lines | None = None
        self.start()

    def start(self) -> None:
        self.starts += 1
        log = open(self.work / f"{self.name}.log", "a")
        self.process = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE if self.want_lines else log, stderr=log, text=True)
        self.started_at = time.monotonic()
        if self.want_lines:
            self.out = Lines(self.process)

    def running(self) -> bool:
        return self.process.poll() is None

    def stop(self, signo: int = signal.SIGTERM) -> int:
        if self.process.poll() is None:
            self.process.send_signal(signo)
        try:
            return self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


def wait_for(predicate, bound: float) -> bool:
    deadline = time.monotonic() + bound
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def connectable(path: Path) -> bool:
    with socket.socket(socket.AF_UNIX) as probe:
        try:
            probe.connect(str(path))
        except OSError:
            return False
    return True


ALARM_LISTENER = r"""
import json, sys, time, krm5830
from krm5830.errors import Error
mcu = krm5830.connect(sys.argv[1])
print(json.dumps({"ready": True}), flush=True)
stream = mcu.alarms(timeout=None)
while True:
    try:
        for alarm in stream:
            print(json.dumps({"alarm": alarm.value}), flush=True)
        break
    except Error as e:
        print(json.dumps({"lost": str(e)}), flush=True)
"""

# Reads values the static simulator never changes; the first reading is the
# truth. A success with anything else is a wrong value.
VALUE_READER = r"""
import json, sys, time, krm5830
from krm5830.errors import Error
mcu = krm5830.connect(sys.argv[1])
reads = {
    "gsensor 0-4": lambda: mcu.gsensor.read(0, 5).hex(),
    "gsensor 1-5": lambda: mcu.gsensor.read(1, 5).hex(),
    "gsensor 16-23": lambda: mcu.gsensor.read(16, 8).hex(),
    "mcu version": lambda: mcu.mcu_version,
    "delay": lambda: repr(mcu.delay),
    "voltage": lambda: mcu.supply_voltage,
}
truth = {name: read() for name, read in reads.items()}
print(json.dumps({"truth": truth}), flush=True)
counts = {"ok": 0, "failed": 0, "wrong": 0}
last = time.monotonic()
while True:
    for name, read in reads.items():
        try:
            value = read()
        except Error:
            counts["failed"] += 1
            continue
        if value == truth[name]:
            counts["ok"] += 1
        else:
            counts["wrong"] += 1
            print(json.dumps({"wrong": name, "got": value, "truth": truth[name], "at": time.time()}), flush=True)
    if time.monotonic() - last >= 1:
        last = time.monotonic()
        print(json.dumps({"counts": counts}), flush=True)
    time.sleep(0.02)
"""


class Soak:
    def __init__(self, args: argparse.Namespace) -> None:
        self.args = args
        self.rng = random.Random(args.seed)
        self.work = Path(tempfile.mkdtemp(prefix="krm5830-vehicle-soak-"))
        self.bin = Path(args.build) / "bin"
        self.failures: list[str] = []
        self.notes: list[str] = []
        self.lock = threading.Lock()  # the fields below
        self.line_faults = 0          # faults taking the line away, in progress
        self.line_back_at = 0.0       # when the last one ended
        self.last_alarm_at = 0.0
        self.key_off_window = False   # a real key-off in progress
        self.raised: list[int] = []
        self.key_offs: list[float] = []  # wall-clock times of real key-offs
        self.blips: list[tuple[float, float]] = []
        self.fault_counts: dict[str, int] = {}
        self.timeline: list[tuple[float, float, str]] = []  # faults: wall-clock start, end, kind
        self.rss: dict[str, list[tuple[int, int]]] = {}  # program -> (pid, KiB) at baseline and end
        self.stopping = threading.Event()

    # ---- setting up -----------------------------------------------------

    def env(self, port: Path) -> dict[str, str]:
        env = dict(os.environ)
        env["KRM5830_PORT"] = str(port)
        env["KRM5830_LIBRARY"] = str(Path(self.args.build) / "lib" / "libKRM5830.so")
        env["PYTHONPATH"] = str(Path(self.args.source) / "python")
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        env.pop("NOTIFY_SOCKET", None)
        return env

    def start_broker(self) -> None:
        self.broker = Program("mosquitto", ["/usr/sbin/mosquitto", "-c", str(self.work / "mosquitto.conf")],
                              self.work, dict(os.environ))
        if not wait_for(lambda: self._broker_listening(), 10):
            raise RuntimeError("mosquitto did not start")

    def _broker_listening(self) -> bool:
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.broker_port)) == 0

    def start_service(self) -> None:
        self.krm5830d.start()
        if not wait_for(lambda: connectable(self.socket), 10):
            raise RuntimeError("krm5830d did not open its socket")

    def setup(self) -> None:
        w = self.work
        self.sim = Simulator(str(self.bin / "krm5830-mcu-sim"), w)
        self.sim.command("set delay_byte 0x40")  # the MCU's power-off delay enabled, 20 s
        self.sim.command("set ignition 1")
        self.socket = w / "krm5830.sock"
        self.krm5830d = Program("krm5830d", [str(self.bin / "krm5830d"), "--port", str(self.sim.link), "--socket",
                                             str(self.socket), "--read-only-socket", "none"], w, dict(os.environ))
        if not wait_for(lambda: connectable(self.socket), 10):
            raise RuntimeError("krm5830d did not open its socket")

        self.broker_port = free_port()
        (w / "broker").mkdir()
        (w / "mosquitto.conf").write_text(
            f"listener {self.broker_port} 127.0.0.1\nallow_anonymous true\npersistence true\n"
            f"persistence_location {w}/broker/\n" + ("user root\n" if os.geteuid() == 0 else ""))
        self.start_broker()

        # The bridge's state on a small disk of its own, to fill.
        self.state = w / "state"
        self.state.mkdir()
        self.disk = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k,mode=0755", "krm5830-soak",
                                    str(self.state)], capture_output=True, text=True).returncode == 0
        if not self.disk:
            self.notes.append("no tmpfs for the bridge's state (not root?): the full-disk fault is left out")

        env = self.env(self.socket)
        self.actions = w / "actions"
        power_env = dict(env)
        power_env["RUNTIME_DIRECTORY"] = str(w)
        self.power = Program("krm5830-power", [
            str(self.bin / "krm5830-power"), "--config", "/dev/null", "--poll-interval", str(POLL), "--debounce",
            str(DEBOUNCE), "--margin", str(MARGIN), "--action-command", f"/bin/sh -c 'date +%s.%N >> {self.actions}'"],
            w, power_env)
        self.bridge = Program("krm5830-mqtt", [
            str(self.bin / "krm5830-mqtt"), "--config", "/dev/null", "--broker", f"mqtt://127.0.0.1:{self.broker_port}",
            "--device-id", "soak", "--state-dir", str(self.state), "--reconnect-max", "2", "--poll-interval", "1"],
            w, env)
        self.subscriber = Program("mosquitto_sub", [
            "/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.broker_port), "-q", "1", "-c", "-i",
            "soak-listener", "-t", "krm5830/soak/alarm", "-F", "%p"], w, dict(os.environ), lines=True)
        self.watch = Program("krm5830ctl-watch", [str(self.bin / "krm5830ctl"), "watch", "--json"], w, env, lines=True)
        self.listener = Program("alarm-listener", [sys.executable, "-c", ALARM_LISTENER, str(self.socket)], w, env,
                                lines=True)
        self.reader = Program("value-reader", [sys.executable, "-c", VALUE_READER, str(self.socket)], w, env,
                              lines=True)
        for program in (self.listener, self.reader):
            if not wait_for(lambda: bool(program.out and program.out.snapshot()), 20):
                raise RuntimeError(f"{program.name} did not start: see {w}/{program.name}.log")
        if not wait_for(lambda: "OK" in self.ctl("get", "ignition"), 20):
            raise RuntimeError("krm5830ctl cannot read the ignition through krm5830d")
        time.sleep(3)  # the bridge connected, the watch listening

    def ctl(self, *args: str) -> str:
        r = subprocess.run([str(self.bin / "krm5830ctl"), *args], env=self.env(self.socket), capture_output=True,
                           text=True, timeout=30)
        return ("OK " if r.returncode == 0 else f"FAILED {r.returncode} ") + r.stdout + r.stderr

    def programs(self) -> list[Program]:
        return [self.krm5830d, self.power, self.bridge, self.watch, self.listener, self.reader]

    # ---- the faults -------------------------------------------------------

    def line_down(self) -> None:
        # Waits until the last alarm had time to reach everyone.
        while True:
            with self.lock:
                wait = self.last_alarm_at + QUIET_BEFORE - time.monotonic()
                if wait <= 0:
                    self.line_faults += 1
                    return
            time.sleep(wait)

    def line_up(self) -> None:
        with self.lock:
            self.line_faults -= 1
            self.line_back_at = time.monotonic()

    def fault(self, gentle: bool) -> str:
        # Gentle, during a real key-off: nothing that keeps the MCU away long
        # enough to push the shutdown past its time.
        beyond = self.args.beyond_limits
        spell = self.rng.uniform(0.3, 1.0) if gentle else self.rng.uniform(1.0, 3.5)  # silent: nothing answered
        stall = self.rng.uniform(0.3, 1.0) if gentle else self.rng.uniform(*(STALL_BEYOND if beyond else STALL))
        late = self.rng.randint(*(LATE_MS_BEYOND if beyond else LATE_MS))
        kinds = ["hangup", "silent", "late", "duplicate", "stop", "broker", "krm5830d"]
        if self.disk:
            kinds.append("full disk")
        kind = self.rng.choice(kinds)
        if kind == "hangup":
            self.line_down()
            self.sim.command("fault hangup")
            time.sleep(0.2)
            self.line_up()
        elif kind == "silent":
            self.line_down()
            self.sim.command("silent on")
            time.sleep(spell)
            self.sim.command("silent off")
            self.line_up()
        elif kind == "late":
            self.sim.command(f"fault delay {late} {self.rng.randint(1, 3)}")
        elif kind == "duplicate":
            self.sim.command(f"fault duplicate {self.rng.randint(1, 3)}")
        elif kind == "stop":
            self.line_down()
            with self.sim.lock:
                os.kill(self.sim.process.pid, signal.SIGSTOP)
                time.sleep(stall)
                os.kill(self.sim.process.pid, signal.SIGCONT)
            self.line_up()
        elif kind == "broker":
            self.broker.stop()
            time.sleep(self.rng.uniform(0.3, 2.0))
            self.start_broker()
        elif kind == "full disk":
            filler = self.state / "filler"
            fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            try:
                while os.write(fd, b"x" * 4096) > 0:
                    pass
            except OSError:
                pass  # full
            finally:
                os.close(fd)
            time.sleep(self.rng.uniform(2, 5))
            filler.unlink()
        elif kind == "krm5830d":
            self.line_down()
            self.krm5830d.stop(self.rng.choice([signal.SIGKILL, signal.SIGTERM]))
            time.sleep(0.2)
            self.start_service()
            self.line_up()
        return kind

    def faults(self) -> None:
        while not self.stopping.wait(self.rng.uniform(2, 5)):
            with self.lock:
                gentle = self.key_off_window
            began = time.time()
            kind = self.fault(gentle)
            with self.lock:
                self.fault_counts[kind] = self.fault_counts.get(kind, 0) + 1
                self.timeline.append((began, time.time(), kind))

    # ---- the driver and the alarms ----------------------------------------

    def key_off(self) -> None:
        with self.lock:
            self.key_off_window = True
        with self.sim.lock:
            self.sim.command_locked("set ignition 0")
            at = time.time()  # the MCU's delay started before its answer
        self.key_offs.append(at)
        time.sleep(KEY_OFF_HELD)
        self.sim.command("set ignition 1")
        with self.lock:
            self.key_off_window = False

    def blip(self) -> None:
        # The simulator is not stopped during a blip: its end must come on time.
        with self.sim.lock:
            at = time.time()
            self.sim.command_locked("set ignition 0")
            time.sleep(self.rng.uniform(*BLIP))
            self.sim.command_locked("set ignition 1")
            self.blips.append((at, time.time()))

    def driver(self) -> None:
        while not self.stopping.wait(self.rng.uniform(4, 8)):
            if self.rng.random() < 0.5:
                self.blip()
            else:
                self.key_off()

    def raise_alarm(self) -> bool:
        with self.lock:
            now = time.monotonic()
            if self.line_faults or now - self.line_back_at < SETTLE_AFTER:
                return False
            value = self.rng.choice(ALARM_VALUES)
            self.sim.command(f"alarm {value}")
            self.raised.append(value)
            self.last_alarm_at = time.monotonic()
        return True

    def alarms(self) -> None:
        # Over a second apart: the bridge's payload tells alarms apart by their time.
        while not self.stopping.wait(self.rng.uniform(1.1, 2.5)):
            self.raise_alarm()

    def guarded(self, work) -> None:
        try:
            work()
        except Exception as e:  # the soak's own trouble ends the run as a failure
            self.failures.append(f"{work.__name__}: {type(e).__name__}: {e}")
            self.stopping.set()

    def sample_memory(self, final: bool) -> None:
        for program in self.programs():
            kib = rss_kib(program.process.pid)
            if kib is None:
                continue
            samples = self.rss.setdefault(program.name, [])
            if final:
                samples.append((program.process.pid, kib))
            elif not samples:
                samples.append((program.process.pid, kib))

    # ---- the run and the checks -------------------------------------------

    def run(self) -> int:
        started = time.monotonic()
        try:
            self.setup()
            self.soak(started)
        except Exception as e:  # a part that did not start, or the soak's own trouble
            self.failures.append(f"{type(e).__name__}: {e}")
        finally:
            self.stop_all()
        code = self.report(time.monotonic() - started)
        if code == 0:
            shutil.rmtree(self.work, ignore_errors=True)
        return code

    def soak(self, started: float) -> None:
        threads = [threading.Thread(target=self.guarded, args=(t,), daemon=True)
                   for t in (self.faults, self.driver, self.alarms)]
        for t in threads:
            t.start()
        end = started + self.args.minutes * 60
        while time.monotonic() < end and not self.stopping.is_set():
            time.sleep(1)
            if time.monotonic() - started > min(30, self.args.minutes * 20):
                self.sample_memory(final=False)
            for program in self.programs():
                if not program.running() and program is not self.krm5830d:
                    self.failures.append(f"{program.name} ended with status {program.process.returncode} "
                                         f"during the run (see {self.work}/{program.name}.log)")
                    self.stopping.set()
        self.stopping.set()
        for t in threads:
            t.join(timeout=60)
        self.final_round()
        self.sample_memory(final=True)
        self.check()

    def final_round(self) -> None:
        """With every fault over: one more alarm and one more key-off, then the checks."""
        self.sim.command("fault clear")
        self.sim.command("silent off")
        time.sleep(SETTLE_AFTER)
        with self.lock:
            self.line_back_at = 0
        if not self.raise_alarm():
            self.failures.append("the final alarm could not be raised")
        self.key_off()
        time.sleep(8)  # the bridge's queue drained, the listeners caught up
        status = self.ctl("get", "ignition")
        if not status.startswith("OK"):
            self.failures.append(f"krm5830ctl get ignition at the end: {status.strip()}")

    def check(self) -> None:
        # Alarms: every listener got the raised ones, each once, in order.
        listener = [json.loads(l) for l in self.listener.out.snapshot()]  # type: ignore[union-attr]
        watch = [json.loads(l) for l in self.watch.out.snapshot() if l.startswith("{")]  # type: ignore[union-attr]
        mqtt_payloads = self.subscriber.out.snapshot()  # type: ignore[union-attr]
        mqtt: list[int] = []
        seen: set[str] = set()
        self.mqtt_redelivered = 0
        for payload in mqtt_payloads:
            if payload in seen:  # the same message again: QoS 1 redelivery after a broker restart
                self.mqtt_redelivered += 1
                continue
            seen.add(payload)
            mqtt.append(json.loads(payload)["value"])
        self.received = {
            "Python listener": [e["alarm"] for e in listener if "alarm" in e],
            "krm5830ctl watch": [e["value"] for e in watch if e.get("event") == "alarm"],
            "MQTT": mqtt,
        }
        for who, got in self.received.items():
            if got != self.raised:
                missing = len(self.raised) - len(got)
                first = next((i for i, (a, b) in enumerate(zip(self.raised, got)) if a != b), min(len(got), len(self.raised)))
                self.failures.append(f"{who}: {len(got)} alarms for {len(self.raised)} raised "
                                     f"({'missing' if missing > 0 else 'extra'} {abs(missing)}; first difference at "
                                     f"#{first}: raised {self.raised[first:first + 3]}, got {got[first:first + 3]})")
        # Values: no wrong one reported as a success.
        self.reads = {"ok": 0, "failed": 0, "wrong": 0}
        for line in self.reader.out.snapshot():  # type: ignore[union-attr]
            event = json.loads(line)
            if "counts" in event:
                self.reads = event["counts"]
            if "wrong" in event:
                self.failures.append(f"wrong value reported as success: {event['wrong']}: got {event['got']}, "
                                     f"truth {event['truth']}; {self.faults_near(event['at'])}")
        # The shutdown: each real key-off led to one action in time; no blip did.
        actions = [float(l) for l in self.actions.read_text().split()] if self.actions.exists() else []
        self.lateness: list[float] = []
        for off in self.key_offs:
            mine = [a for a in actions if off - 0.1 <= a <= off + KEY_OFF_HELD]
            if len(mine) != 1:
                self.failures.append(f"key-off at {off:.1f}: {len(mine)} actions during it; "
                                     f"{self.faults_near(off, 1, KEY_OFF_HELD)}")
                continue
            self.lateness.append(mine[0] - off)
            if mine[0] - off > OFF_DELAY - MARGIN + ACTION_START:
                self.failures.append(f"key-off at {off:.1f}: action {mine[0] - off:.2f} s after it, less than the "
                                     f"margin of {MARGIN} s before the MCU's cut; {self.faults_near(off, 1, KEY_OFF_HELD)}")
        stray = [a for a in actions if not any(off - 0.1 <= a <= off + KEY_OFF_HELD for off in self.key_offs)]
        for a in stray:
            self.failures.append(f"an action at {a:.1f} that no real key-off asked for (a blip?); "
                                 f"{self.faults_near(a, 8)}")
        # Every program still there.
        for program in self.programs():
            if not program.running():
                self.failures.append(f"{program.name} is not running at the end")
        # Memory: flat from the first sample to the end.
        for name, samples in self.rss.items():
            if len(samples) == 2 and samples[0][0] == samples[1][0]:
                before, after = samples[0][1], samples[1][1]
                if after > before + max(1024, before // 4):
                    self.failures.append(f"{name}: memory grew from {before} KiB to {after} KiB")

    def faults_near(self, at: float, before: float = 5, after: float = 0) -> str:
        """The faults from `before` s before `at` to `after` s after, for telling which one a failure followed."""
        near = [f"{kind} {began - at:+.2f}..{ended - at:+.2f} s" for began, ended, kind in self.timeline
                if began <= at + after and ended >= at - before]
        return "faults around it: " + (", ".join(near) if near else "none")

    def stop_all(self) -> None:
        for name in ("krm5830d", "power", "bridge", "watch", "listener", "reader", "subscriber", "broker"):
            program = getattr(self, name, None)
            if program is not None:
                program.stop()
        if hasattr(self, "sim"):
            os.kill(self.sim.process.pid, signal.SIGCONT)
            self.sim.stop()
        if getattr(self, "disk", False):
            subprocess.run(["umount", "-l", str(self.state)], check=False)

    def report(self, seconds: float) -> int:
        lines = [f"vehicle soak: {seconds / 60:.1f} min, seed {self.args.seed}, work directory {self.work}"
                 + (" (stalls and late replies beyond the protocol's limit)" if self.args.beyond_limits else "")]
        lines.append("faults: " + ", ".join(f"{k} {v}" for k, v in sorted(self.fault_counts.items())))
        if not hasattr(self, "received"):  # it ended before the checks
            lines += [f"FAILED: {f}" for f in self.failures] + ["result: FAILED"]
            sys.stdout.write("\n".join(lines) + "\n")
            return 1
        lines.append(f"ignition: {len(self.key_offs)} key-offs, {len(self.blips)} blips; actions after a key-off: "
                     + (f"{min(self.lateness):.2f}-{max(self.lateness):.2f} s (at most {OFF_DELAY - MARGIN:.0f} s)"
                        if self.lateness else "none"))
        lines.append(f"alarms raised while the line was up: {len(self.raised)}; received: "
                     + ", ".join(f"{k} {len(v)}" for k, v in self.received.items())
                     + f" (MQTT redeliveries of one message: {self.mqtt_redelivered})")
        lines.append(f"reads of known values: {self.reads['ok']} right, {self.reads['failed']} failed, "
                     f"{self.reads['wrong']} wrong")
        lines.append(f"krm5830d started {self.krm5830d.starts} times")
        lines.append("memory (VmRSS KiB, first sample -> end): " + ", ".join(
            f"{name} {s[0][1]}->{s[-1][1]}" + ("" if s[0][0] == s[-1][0] else " (restarted)")
            for name, s in self.rss.items() if s))
        lines += [f"note: {n}" for n in self.notes]
        lines += [f"FAILED: {f}" for f in self.failures]
        lines.append("result: " + ("FAILED" if self.failures else "passed"))
        text = "\n".join(lines) + "\n"
        sys.stdout.write(text)
        if self.args.report:
            Path(self.args.report).write_text(text)
        return 1 if self.failures else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build tree (bin/, lib/)")
    parser.add_argument("--source", required=True, help="the source tree (python/)")
    parser.add_argument("--minutes", type=float, default=3)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--report", help="also write the report here")
    parser.add_argument("--beyond-limits", action="store_true",
                        help="stalls and late replies past the 2 s the protocol can tell apart")
    return Soak(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
