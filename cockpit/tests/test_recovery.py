# SPDX-License-Identifier: MIT
"""The page heals by itself, without a reload: krm5830d restarted, the MCU's
line hung up, the session process gone."""

from __future__ import annotations

import os
import signal
import subprocess

from conftest import Cockpit, Page, Rig, wait_for

WATCH_LINE = """
window.krmLineLog = [document.getElementById('krm-line').textContent];
window.krmStayed = true;
new MutationObserver(() => window.krmLineLog.push(document.getElementById('krm-line').textContent))
    .observe(document.getElementById('krm-line'), {subtree: true, characterData: true, childList: true});
"""


def line_log(page: Page) -> list[str]:
    return page.js("return window.krmLineLog")


def descendants(pid: int) -> list[int]:
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True, check=True).stdout
    children: dict[int, list[int]] = {}
    for line in out.splitlines():
        child, parent = map(int, line.split())
        children.setdefault(parent, []).append(child)
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def command_of(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode()
    except OSError:
        return ""


def test_a_restarted_service_is_found_again(page: Page, rig: Rig):
    page.wait_text("Power Type :", "12V")
    page.js(WATCH_LINE)
    rig.daemon.stop()
    page.wait_line("down")
    assert page.driver.find_element("id", "krm-line-reason").get_attribute("textContent")
    rig.sim.command("set power_type 2")
    rig.sim.command("set voltage_raw 111")
    rig.daemon.start()
    page.wait_line("up")
    page.wait(lambda: "krm5830d restarted" in page.status(), "that krm5830d restarted")
    page.wait_text("Power Type :", "24V")        # the tab in view read again
    page.wait_text("Input Voltage :", "11.1 V")  # and its poll going again
    assert page.js("return window.krmStayed") is True


def test_a_hung_up_line_comes_back(page: Page, rig: Rig):
    page.wait_text("Input Voltage :", "13.8 V")
    page.js(WATCH_LINE)
    rig.sim.command("fault hangup")
    rig.sim.command("set voltage_raw 125")
    page.wait_text("Input Voltage :", "12.5 V")
    page.wait_line("up")
    rig.sim.command("alarm 1")
    page.tab("Event")
    page.wait(lambda: "Over voltage" in page.panel().get_attribute("textContent"), "the alarm after the hang-up")
    assert page.js("return window.krmStayed") is True


def test_the_session_process_is_started_again(page: Page, rig: Rig, cockpit: Cockpit):
    page.wait_text("Input Voltage :", "13.8 V")
    page.js(WATCH_LINE)
    sessions = [pid for pid in descendants(cockpit.process.pid) if "krm5830ctl session" in command_of(pid)]
    assert len(sessions) == 1
    os.kill(sessions[0], signal.SIGKILL)
    page.wait(lambda: "session ended" in page.driver.find_element("id", "krm-service").get_attribute("textContent"),
              "the session's end")
    rig.sim.command("set voltage_raw 99")
    page.wait_line("up")
    page.wait_text("Input Voltage :", "9.9 V")
    assert wait_for(lambda: len([p for p in descendants(cockpit.process.pid)
                                 if "krm5830ctl session" in command_of(p)]) == 1)
    assert page.js("return window.krmStayed") is True


def test_a_reconnect_reads_the_gsensor_tab_again_without_writing(page: Page, rig: Rig):
    page.tab("G-Sensor")
    assert wait_for(lambda: rig.sim.get("gsensor 45") == 0x0A)     # the start's one write
    rows = lambda: [r.get_attribute("textContent") for r in page.panel().find_elements("css selector", "tbody tr")]
    page.wait(lambda: len(rows()) == 31, "the register table")
    rig.sim.command("set gsensor 45 0x08")
    rig.daemon.stop()
    page.wait_line("down")
    rig.sim.command("set gsensor 56 0x9C")
    rig.daemon.start()
    page.wait_line("up")
    page.wait(lambda: any(r.startswith("56FIFO_CTL") and "9C" in r for r in rows()), "the table read again")
    assert rig.sim.get("gsensor 45") == 0x08
