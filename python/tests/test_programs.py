# SPDX-License-Identifier: MIT
"""`python -m krm5830`, the CSV example and the library lookup, as real processes."""

from __future__ import annotations

import csv
import os
import re
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

import krm5830
from conftest import Simulator, built, wait_for

SOURCE = Path(__file__).resolve().parents[2]
EXAMPLE = SOURCE / "examples" / "python-csv-logger" / "log_voltage_alarms.py"


def run(*command: str, **env: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(command, capture_output=True, text=True, timeout=60, env=os.environ | env)


@pytest.mark.parametrize("setup", [
    [],
    ["set voltage_raw 276", "set power_type 2", "set led_byte 0x36", "set gpi_byte 5", "set ignition 0",
     "set startup_option 3", "set delay_byte 0x5A", "set hw_version 3", "set flash_status 1"],
    # codes without a name: shown as krm5830ctl shows them, and not a failure
    ["set gps_byte 2", "set power_type 9", "set led_byte 0x0F", "set startup_option 7", "set hw_version 40",
     "set alarm_h 25", "set alarm_s 61", "set rtc_enable 3", "set wol_byte 5", "set ext12v_byte 2",
     "set watchdog_timeout 2", "set ignition 4", "set mcu_version 7"],
])
def test_status_prints_what_krm5830ctl_prints(sim: Simulator, setup: list[str]) -> None:
    for line in setup:
        sim.command(line)
    ours = run(sys.executable, "-m", "krm5830", "status")
    theirs = run(built("KRM5830_CTL"), "status")
    assert (ours.returncode, theirs.returncode) == (0, 0), ours.stderr + theirs.stderr
    assert ours.stdout == theirs.stdout
    assert len(ours.stdout.splitlines()) == 21


def test_status_shows_bios_text_as_krm5830ctl_does(sim: Simulator, tmp_path: Path) -> None:
    # A table whose BIOS version holds an escape sequence, bytes that are not
    # UTF-8 and a C1 control: none of them may reach the terminal raw.
    version = b"1.07\x1b[2J\xff\xfe\xc2\x9bcaf\xc3\xa9"
    table = tmp_path / "smbios"
    table.write_bytes(bytes([0, 0x18, 0, 0, 1, 2]).ljust(0x18, b"\0") + b"Vendor\0" + version + b"\0\0")
    ours = run(sys.executable, "-m", "krm5830", "status", KRM5830_SMBIOS_TABLE=str(table))
    theirs = run(built("KRM5830_CTL"), "status", KRM5830_SMBIOS_TABLE=str(table))
    assert (ours.returncode, theirs.returncode) == (0, 0), ours.stderr + theirs.stderr
    assert ours.stdout.splitlines()[0].split()[1] == "bios=1.07\\x1B[2J\\xFF\\xFE\\xC2\\x9Bcaf\u00e9"
    assert ours.stdout == theirs.stdout


def test_bios_version_is_none_or_a_name() -> None:
    bios = krm5830.bios_version()
    assert bios is None or (isinstance(bios, str) and bios != "")


@pytest.mark.parametrize("fault, status", [("silent on", 4), ("fault badcount", 5)])
def test_status_fails_like_krm5830ctl(sim: Simulator, fault: str, status: int) -> None:
    sim.command(fault)
    ours = run(sys.executable, "-m", "krm5830", "status")
    assert ours.returncode == status and "krm5830:" in ours.stderr


def test_status_on_a_missing_port(tmp_path: Path) -> None:
    ours = run(sys.executable, "-m", "krm5830", "status", "--port", str(tmp_path / "none"))
    assert ours.returncode == 3 and "port" in ours.stderr and not ours.stdout


def test_library_not_found_is_a_clear_error(tmp_path: Path) -> None:
    code = "import krm5830\ntry:\n krm5830.library_version()\nexcept krm5830.LibraryNotFound as e:\n print(e)"
    result = run(sys.executable, "-c", code, KRM5830_LIBRARY=str(tmp_path / "libKRM5830.so.1"))
    assert result.returncode == 0 and "KRM5830_LIBRARY" in result.stdout, result.stderr


def test_csv_example_logs_voltage_and_alarms(sim: Simulator, tmp_path: Path) -> None:
    sim.command("set voltage_raw 125")
    output = tmp_path / "log.csv"
    logger = subprocess.Popen([sys.executable, str(EXAMPLE), "--interval", "0.2", "--output", str(output)],
                              stderr=subprocess.PIPE, text=True)
    try:
        def rows() -> list[dict[str, str]]:
            return list(csv.DictReader(output.open())) if output.exists() else []
        assert wait_for(lambda: any(r["event"] == "voltage" for r in rows()), 20)
        sim.command("alarm 5")
        assert wait_for(lambda: any(r["event"] == "alarm" for r in rows()), 20)
        logger.send_signal(signal.SIGINT)
        assert logger.wait(timeout=20) == 0, logger.stderr.read() if logger.stderr else ""
    finally:
        if logger.poll() is None:
            logger.kill()
            logger.wait()
    table = rows()
    assert {r["supply_voltage_v"] for r in table if r["event"] == "voltage"} == {"12.50"}
    assert [(r["alarm_value"], r["alarms"]) for r in table if r["event"] == "alarm"] == \
        [("5", "over_voltage over_temperature")]


def test_pip_installs_the_package_as_the_readme_shows(tmp_path: Path) -> None:
    pytest.importorskip("setuptools")
    pytest.importorskip("pip")
    project = re.search(r"project\(KRM5830 VERSION (\S+)", (SOURCE / "CMakeLists.txt").read_text())
    assert project is not None
    shutil.copytree(SOURCE / "python", tmp_path / "python", ignore=shutil.ignore_patterns("__pycache__"))
    # The README's commands as they stand, run in a fresh folder: the
    # system's pip, setuptools and wheel serve the environment, nothing is fetched.
    (commands,) = re.findall(r"```sh\n(.*?)```", (SOURCE / "python" / "README.md").read_text(), re.S)
    assert "--no-build-isolation" in commands
    # python3 is the interpreter running the tests (Debian's, under ctest).
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"} | {
        "PIP_NO_INDEX": "1", "PATH": f"{Path(sys.executable).parent}{os.pathsep}{os.environ.get('PATH', '')}"}
    for command in commands.splitlines():
        done = subprocess.run(command, shell=True, cwd=tmp_path, capture_output=True, text=True, timeout=120,
                              env=environment)
        assert done.returncode == 0, command + "\n" + done.stdout + done.stderr
    venv = tmp_path / "venv"
    code = ("import importlib.metadata, krm5830\n"
            "print(importlib.metadata.version('krm5830'), krm5830.__version__, krm5830.library_version())\n"
            "print(krm5830.__file__)")
    shown = subprocess.run([str(venv / "bin" / "python"), "-c", code], capture_output=True, text=True, timeout=60,
                           cwd=tmp_path, env=environment)
    assert shown.returncode == 0, shown.stderr
    versions, where = shown.stdout.splitlines()
    assert versions.split()[:2] == [project.group(1)] * 2
    assert where.startswith(str(venv))
