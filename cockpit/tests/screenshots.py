# SPDX-License-Identifier: MIT
"""Screenshots of every tab at a phone's and a laptop's width, on the
simulator, for docs/screenshots/ (each as tall as its page).

usage: KRM5830_SIM=... KRM5830_DAEMON=... KRM5830_CTL=... KRM5830_COCKPIT_SHARE=... \
       python3 cockpit/tests/screenshots.py docs/screenshots
"""

from __future__ import annotations

import sys
import time
from pathlib import Path

from selenium.webdriver.common.by import By

from conftest import Cockpit, Page, Rig, browser, viewport

TABS = ["System 1", "System 2", "I/O", "Module", "G-Sensor", "Event", "Monitor"]
SIZES = [(390, 844), (1280, 800)]


def settled(page: Page) -> bool:
    outputs = page.panel().find_elements(By.CSS_SELECTOR, "output")
    return all(o.get_attribute("textContent") not in ("",) for o in outputs)


def main(folder: Path) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    rig = Rig(bios_version=b"R1.10")
    cockpit = Cockpit(rig)
    try:
        for width, height in SIZES:
            driver = browser(width, height)
            try:
                page = Page(driver, cockpit.url).open()
                rig.sim.command("alarm 5")
                rig.sim.command("alarm 10")
                for tab in TABS:
                    page.tab(tab)
                    page.wait(lambda: settled(page), f"{tab} read")
                    time.sleep(4 if tab == "Monitor" else 0.5)
                    full = page.js("return document.documentElement.scrollHeight")
                    viewport(driver, width, max(height, full))
                    time.sleep(0.3)
                    name = tab.lower().replace(" ", "").replace("/", "").replace("-", "")
                    driver.save_screenshot(str(folder / f"cockpit-{name}-{width}x{height}.png"))
                    viewport(driver, width, height)
            finally:
                driver.quit()
    finally:
        cockpit.stop()
        rig.stop()


if __name__ == "__main__":
    main(Path(sys.argv[1] if len(sys.argv) > 1 else "docs/screenshots"))
