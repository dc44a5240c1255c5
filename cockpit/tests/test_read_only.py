# SPDX-License-Identifier: MIT
"""A user outside the group dialout: krm5830d's full-access socket turns the
session away, it takes the read-only one, and the page shows every value and
alarm with the Set controls disabled and the reason in view."""

from __future__ import annotations

from collections.abc import Iterator

import pytest
from selenium.webdriver.common.by import By

from conftest import AS_ROOT, Cockpit, Page, Rig, wait_for

pytestmark = pytest.mark.skipif(not AS_ROOT, reason="needs root to run cockpit-ws as another user")


@pytest.fixture(scope="module")
def cockpit(rig: Rig) -> Iterator[Cockpit]:
    c = Cockpit(rig, full=False)
    yield c
    c.stop()


def test_values_and_alarms_shown_nothing_settable(page: Page, rig: Rig):
    assert "read-only" in page.driver.find_element(By.ID, "krm-service").get_attribute("textContent")
    reason = page.driver.find_element(By.ID, "krm-read-only")
    assert reason.is_displayed() and "dialout" in reason.get_attribute("textContent")
    page.wait_text("Input Voltage :", "13.8 V")
    for tab, caption, text in (("System 2", "Time interval :", "60 Sec"), ("I/O", "Programmable LED1 :", "Green"),
                               ("Module", "GPS :", "Enable")):
        page.tab(tab)
        page.wait_text(caption, text)
        controls = [c for c in page.panel().find_elements(By.CSS_SELECTOR, "select, button")
                    if c.accessible_name != "Get"]     # reading again is for everyone
        assert controls and all(not c.is_enabled() for c in controls)
        assert all(c.get_attribute("aria-describedby") == "krm-read-only" for c in controls)
    for caption in ("Load Default", "Save"):
        assert not page.button(caption).is_enabled()
    rig.sim.command("alarm 8")
    page.tab("Event")
    page.wait(lambda: "Lower temperature" in page.panel().find_element(By.CSS_SELECTOR, "[role=log]").get_attribute("textContent"),
              "the alarm")


def test_a_forced_set_is_refused_and_changes_nothing(page: Page, rig: Rig):
    page.tab("Module")
    page.wait_text("GPS :", "Enable")
    group = page.group("GPS")
    page.js("arguments[0].querySelectorAll('select, button').forEach(e => e.disabled = false)", group)
    page.choose("GPS :", "Disable", "GPS")
    page.button("Set", "GPS").click()
    page.wait(lambda: "failed" in page.status().lower(), "the refusal")
    assert "read-only" in page.status()
    assert rig.sim.get("gps_byte") == 1
    page.wait_text("GPS :", "Enable")
