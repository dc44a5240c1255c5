# SPDX-License-Identifier: MIT
"""The README's examples run with the outputs they show, and pass mypy --strict with the package."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import Simulator

PYTHON_DIR = Path(__file__).resolve().parents[1]
EXAMPLES = re.findall(r"```python\n(.*?)```", (PYTHON_DIR / "README.md").read_text(), re.S)
CSV_EXAMPLE = PYTHON_DIR.parent / "examples" / "python-csv-logger" / "log_voltage_alarms.py"
MARK = "# -> "

# Uses the hints must refuse: each line is an error, or --strict reports its
# ignore as unused (an Any would let every one of them through).
MISUSE = '''
import krm5830


def misuse(mcu: krm5830.Device) -> None:
    text: str = mcu.gpo[0]  # type: ignore
    number: int = mcu.leds[0]  # type: ignore
    mcu.leds[0] = 3  # type: ignore
    mcu.gpo[0:2] = True  # type: ignore
    mcu.set_wwan(wwan5=True)  # type: ignore
    mcu.set_sim(wwan1=3)  # type: ignore
    mcu.startup_shutdown = 1.5  # type: ignore
    maybe: int = krm5830.Error("x").code  # type: ignore
    code: int = krm5830.NoReply("x", -4).code + krm5830.Refused("x", 0).code
    pair: krm5830.StartupShutdown = mcu.startup_shutdown
    mcu.startup_shutdown = 2
    colours: tuple[krm5830.LedColour | bool, ...] = mcu.leds[0:2]
    mcu.leds[2] = "green"  # type: ignore
    mcu.leds[-1] = "off"  # type: ignore
    mcu.leds[0] = True  # type: ignore
    mcu.leds[1] = "orange"
    mcu.leds[3] = True
    colour: krm5830.LedColour = mcu.leds[0]
    lit: bool = mcu.leds[2]
    wrong: bool = mcu.leds[1]  # type: ignore
    card: krm5830.SimCard = mcu.sim.wwan1
    battery: krm5830.PowerType = mcu.power_type
    slot: krm5830.SlotKind = mcu.slot_mode.cn5
    print(text, number, maybe, code, pair, colours, colour, lit, wrong, card, battery, slot)
'''


def expected_output(example: str) -> list[str]:
    return [line.split(MARK, 1)[1] for line in example.splitlines() if MARK in line]


def test_the_readme_has_examples() -> None:
    assert len(EXAMPLES) >= 3 and all(expected_output(example) for example in EXAMPLES)


@pytest.mark.parametrize("example", EXAMPLES, ids=lambda e: e.splitlines()[-1].strip()[:30])
def test_readme_examples_print_what_they_show(sim: Simulator, example: str, tmp_path: Path) -> None:
    process = subprocess.Popen([sys.executable, "-c", example], cwd=tmp_path, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        # An example waiting for alarms gets them until it ends.
        deadline = time.monotonic() + 60
        while "alarms(" in example and process.poll() is None and time.monotonic() < deadline:
            sim.command("alarm 5")
            time.sleep(0.2)
        out, err = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 0, err
    assert out.splitlines() == expected_output(example)


def test_package_and_examples_pass_mypy_strict(tmp_path: Path) -> None:
    pytest.importorskip("mypy.api")
    files = []
    for number, example in enumerate(EXAMPLES + [MISUSE]):
        files.append(tmp_path / f"example_{number}.py")
        files[-1].write_text(example)
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), str(PYTHON_DIR / "krm5830"),
         str(CSV_EXAMPLE), *map(str, files)],
        capture_output=True, text=True, timeout=600, cwd=tmp_path, env=os.environ | {"MYPYPATH": str(PYTHON_DIR)})
    assert result.returncode == 0, result.stdout + result.stderr
