# SPDX-License-Identifier: MIT
"""The Cockpit page's figures in headless chromium on the simulator, through
cockpit-ws, krm5830ctl session and krm5830d (the test rig of cockpit/tests):

- open: from navigation start to every System 1 value shown (p50, p90);
- alarm: from the simulator's control command to its line in the Event list (p50, p99);
- idle: the session process's CPU while the page shows the Event tab (no polls);
- hidden: requests on the line in 10 s while the browser hides the Monitor tab.

usage: KRM5830_SIM=... KRM5830_DAEMON=... KRM5830_CTL=... KRM5830_COCKPIT_SHARE=... \
       python3 bench/cockpit/page_figures.py [--runs N]
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "cockpit" / "tests"))

from conftest import Cockpit, Page, Rig, browser, wait_for  # noqa: E402
from test_recovery import command_of, descendants  # noqa: E402

ALL_SHOWN = """
const done = arguments[arguments.length - 1];
const check = () => {
    const panel = document.querySelector('[role=tabpanel]:not([hidden])');
    const outputs = panel ? [...panel.querySelectorAll('output')] : [];
    if (outputs.length && outputs.every(o => o.textContent !== '' && o.textContent !== '?'))
        done(performance.now());
    else
        requestAnimationFrame(check);
};
check();
"""

WATCH_EVENTS = """
window.krmEventTimes = [];
new MutationObserver(records => { for (const r of records) for (const n of r.addedNodes) window.krmEventTimes.push(Date.now()); })
    .observe(document.querySelector('[role=log]'), {childList: true});
"""


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--alarms", type=int, default=200)
    parser.add_argument("--idle-seconds", type=float, default=30)
    args = parser.parse_args()
    rig = Rig()
    cockpit = Cockpit(rig)
    driver = browser()
    try:
        page = Page(driver, cockpit.url)
        driver.set_script_timeout(30)
        opens = []
        for _ in range(args.runs):
            driver.get("about:blank")
            driver.get(cockpit.url)
            opens.append(driver.execute_async_script(ALL_SHOWN))
        print(f"open to every System 1 value shown: p50 {percentile(opens, 50):.0f} ms, "
              f"p90 {percentile(opens, 90):.0f} ms, max {max(opens):.0f} ms ({args.runs} opens)")

        page.open()
        page.tab("Event")
        page.js(WATCH_EVENTS)
        delays = []
        for i in range(args.alarms):
            sent = time.time() * 1000
            rig.sim.command("alarm 1")
            assert wait_for(lambda: page.js("return window.krmEventTimes.length") > i, 10, 0.002)
            delays.append(page.js(f"return window.krmEventTimes[{i}]") - sent)
            time.sleep(0.05)
        print(f"alarm to its Event line: p50 {percentile(delays, 50):.0f} ms, p99 {percentile(delays, 99):.0f} ms, "
              f"max {max(delays):.0f} ms ({args.alarms} alarms)")

        sessions = [p for p in descendants(cockpit.process.pid) if "krm5830ctl session" in command_of(p)]
        pid = sessions[0]
        frames = rig.sim.frames()
        before, start = cpu_seconds(pid), time.monotonic()
        time.sleep(args.idle_seconds)
        used = (cpu_seconds(pid) - before) / (time.monotonic() - start) * 100
        print(f"session process idle (Event tab): {used:.3f} % of a core over {args.idle_seconds:.0f} s, "
              f"{rig.sim.frames() - frames} requests on the line")

        page.tab("Monitor")
        time.sleep(1)
        page.js("Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => 'hidden'});"
                "document.dispatchEvent(new Event('visibilitychange'));")
        time.sleep(0.5)
        frames = rig.sim.frames()
        time.sleep(10)
        print(f"page hidden (Monitor tab): {rig.sim.frames() - frames} requests on the line in 10 s")
    finally:
        driver.quit()
        cockpit.stop()
        rig.stop()


if __name__ == "__main__":
    main()
