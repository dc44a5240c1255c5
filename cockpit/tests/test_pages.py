# SPDX-License-Identifier: MIT
"""Every tab's reads and sets through the real stack: chromium, cockpit-ws,
krm5830ctl session, krm5830d and the simulator, as a member of dialout."""

from __future__ import annotations

import pytest
from selenium.webdriver.common.by import By

from conftest import Cockpit, Page, Rig, browser, viewport, wait_for

# (tab, group or None, caption, simulator settings, text shown)
READS = [
    ("System 1", None, "MCU Version :", ["mcu_version 123"], "HB257K123"),
    ("System 1", None, "MCU Version :", ["mcu_version 7"], "HB257K07"),
    ("System 1", None, "Ignition :", ["ignition 0"], "OFF"),
    ("System 1", None, "Input Voltage :", ["voltage_raw 90"], "9.0 V"),
    ("System 1", None, "Input Voltage :", ["voltage_raw 480"], "48.0 V"),
    ("System 1", None, "Power Type :", ["power_type 3"], "12V"),
    ("System 1", None, "Power Type :", ["power_type 4"], "Undefined"),
    ("System 1", None, "Voltage Level :", ["startup_option 2"], "12.5V / 11.0V       25.0V / 22.0V"),
    ("System 2", None, "Time interval :", ["watchdog_timeout 255"], "255 Sec"),
    ("System 2", None, "Delay Off Time :", ["delay_byte 0x07"], "18 Hours"),
    ("System 2", None, "Delay On Time :", ["delay_byte 0x10"], "1 Min"),
    ("System 2", None, "Power Off Delay :", ["delay_byte 0x40"], "Enable"),
    ("I/O", None, "GPI1 :", ["gpi_byte 5"], "High"),
    ("I/O", None, "GPI2 :", ["gpi_byte 5"], "Low"),
    ("I/O", None, "Programmable LED1 :", ["led_byte 3"], "Undefined"),
    ("I/O", None, "Programmable LED2 :", ["led_byte 8"], "Green"),
    ("I/O", None, "Wake On Lan :", ["wol_byte 2"], "Undefined"),
    ("Module", None, "GPS :", ["gps_byte 2"], "Undefined"),
    ("Module", "SIM Card", "WWAN2 :", ["sim_byte 2"], "SIM Card 2"),
    ("Module", None, "WWAN3 Wakeup :", ["wwan_byte 0x10"], "Enable"),
    ("G-Sensor", None, "DATAX :", ["gsensor 50 0x34", "gsensor 51 0x12"], "4660"),
    ("G-Sensor", None, "DATAY :", ["gsensor 52 0xFF", "gsensor 53 0xFF"], "-1"),
]

# (tab, group, [(selector caption, item)], button, {simulator name: value after the set},
#  [(read-out caption, text after the set)])
SETS = [
    ("System 1", "Low Battery Voltage Protection (BIOS setup support)",
     [("Voltage Level :", "12.5V / 11.5V       25.0V / 23.0V")], "Set", {"startup_option": 3},
     [("Voltage Level :", "12.5V / 11.5V       25.0V / 23.0V")]),
    ("System 2", "Power On/Off Delay Timer (BIOS setup support)",
     [("Power Off Delay :", "Enable"), ("Delay Off Time :", "5 Mins"), ("Power On Delay :", "Disable"),
      ("Delay On Time :", "1Min")], "Set", {"delay_byte": 2 | 2 << 3 | 1 << 6},
     [("Delay On Time :", "1 Min"), ("Delay Off Time :", "5 Mins"), ("Power Off Delay :", "Enable")]),
    ("System 2", "RTC Wake Up Timer (BIOS setup support)", [("RTC Wake Up :", "Enable")], "Set", {"rtc_enable": 1},
     [("RTC Wake Up :", "Enable")]),
    ("System 2", "Watchdog Timer", [("WDT :", "Enable")], "Set WDT", {"watchdog_enable": 1, "watchdog_timeout": 60},
     [("WDT :", "Enable"), ("Time interval :", "60 Sec")]),
    ("System 2", "Watchdog Timer", [("Time interval :", "255")], "Set time interval",
     {"watchdog_enable": 0, "watchdog_timeout": 255}, [("Time interval :", "255 Sec"), ("WDT :", "Disable")]),
    ("I/O", "GPO", [("GPO1 :", "High"), ("GPO2 :", "Low"), ("GPO3 :", "High"), ("GPO4 :", "Low")], "Set",
     {"gpo_byte": 0b0101}, [("GPO1 :", "High"), ("GPO2 :", "Low")]),
    ("I/O", "Programmable LED",
     [("Programmable LED1 :", "Orange"), ("Programmable LED2 :", "Green"), ("Programmable LED3 :", "ON"),
      ("Programmable LED4 :", "OFF")], "Set", {"led_byte": 1 | 2 << 2 | 1 << 4},
     [("Programmable LED1 :", "Orange"), ("Programmable LED2 :", "Green"), ("Programmable LED3 :", "ON")]),
    ("I/O", "Wake On LAN (BIOS setup support)", [("Wake On Lan :", "Enable")], "Set", {"wol_byte": 1},
     [("Wake On Lan :", "Enable")]),
    ("I/O", "External 12V", [("External 12V :", "Disable")], "Set", {"ext12v_byte": 0}, [("External 12V :", "Disable")]),
    ("Module", "WWAN (BIOS setup support)",
     [("WWAN1 (CN5) :", "Disable"), ("WWAN2 (CN14) :", "Enable"), ("WWAN3 (CN7) :", "Disable"),
      ("WWAN3 Wakeup :", "Enable"), ("WWAN4 (CN23) :", "Enable")], "Set", {"wwan_byte": 1 << 3 | 1 << 4 | 1 << 7},
     [("WWAN1 (CN5) :", "Disable"), ("WWAN3 Wakeup :", "Enable")]),
    # CN5 and CN23 carry WWAN (the factory slot mode): WiFi 2 and 3, BT2 and 3 are
    # hidden and keep their values, as do the three further WiFi flags (0x39).
    ("Module", "WiFi", [("WiFi 1 (CN1) :", "Disable")], "Set", {"wifi_byte": 0x38}, [("WiFi 1 (CN1) :", "Disable")]),
    ("Module", "Bluetooth", [("BT1 (CN1) :", "Disable")], "Set", {"bt_byte": 0}, [("BT1 (CN1) :", "Disable")]),
    ("Module", "GPS", [("GPS :", "Disable")], "Set", {"gps_byte": 0}, [("GPS :", "Disable")]),
    ("Module", "SIM Card", [("WWAN1 :", "SIM Card 2"), ("WWAN2 :", "SIM Card 1"), ("WWAN3 :", "SIM Card 2"),
                            ("WWAN4 :", "SIM Card 1")], "Select SIM Card", {"sim_byte": 0b0101},
     [("WWAN1 :", "SIM Card 2"), ("WWAN3 :", "SIM Card 2")]),
]


@pytest.mark.parametrize("tab, group, caption, settings, expected", READS,
                         ids=[f"{r[0]}-{r[2]}-{r[3][0]}" for r in READS])
def test_values_read_when_the_tab_is_first_shown(page: Page, rig: Rig, tab, group, caption, settings, expected):
    for setting in settings:
        rig.sim.command(f"set {setting}")
    page.open()
    page.tab(tab)
    page.wait_text(caption, expected, group)


@pytest.mark.parametrize("tab, group, choices, button, raw, shown", SETS, ids=[f"{s[0]}-{s[1]}-{s[3]}" for s in SETS])
def test_set_reaches_the_mcu_and_is_read_back(page: Page, rig: Rig, tab, group, choices, button, raw, shown):
    page.tab(tab)
    page.wait(lambda: page.text(shown[0][0], group) not in ("", "?"), "the first read")
    for caption, item in choices:
        page.choose(caption, item, group)
    page.button(button, group).click()
    for name, value in raw.items():
        assert wait_for(lambda: rig.sim.get(name) == value), f"{name} is {rig.sim.get(name)}, not {value}"
    for caption, text in shown:
        page.wait_text(caption, text, group)
    assert "success" in page.status().lower()


def test_selectors_follow_the_values_read_so_a_set_changes_only_what_was_changed(page: Page, rig: Rig):
    rig.sim.command("set wwan_byte 0xAA")     # WWAN1, 2, 3 and 4 on, the wake-up line off
    page.open()
    page.tab("Module")
    group = "WWAN (BIOS setup support)"
    page.wait_text("WWAN3 Wakeup :", "Disable", group)
    assert [page.selector(c, group).first_selected_option.text
            for c in ("WWAN1 (CN5) :", "WWAN4 (CN23) :", "WWAN3 Wakeup :")] == ["Enable", "Enable", "Disable"]
    page.choose("WWAN3 Wakeup :", "Enable", group)
    page.button("Set", group).click()
    assert wait_for(lambda: rig.sim.get("wwan_byte") == 0xAA | 0x10)
    page.wait_text("WWAN3 Wakeup :", "Enable", group)


def test_a_set_sends_only_what_was_changed_so_another_programs_change_survives(page: Page, rig: Rig):
    rig.sim.command("set delay_byte 0x41")    # off delay on, off time 1 (code), on time code 0
    page.open()
    page.tab("System 2")
    group = "Power On/Off Delay Timer (BIOS setup support)"
    page.wait_text("Power Off Delay :", "Enable", group)
    rig.sim.command("set delay_byte 0x47")    # another program: off time 18 hours
    page.choose("Delay On Time :", "1Min", group)
    page.button("Set", group).click()
    assert wait_for(lambda: rig.sim.get("delay_byte") == 0x47 | 2 << 3), f"delay byte {rig.sim.get('delay_byte'):#x}"
    page.wait_text("Delay Off Time :", "18 Hours", group)

    # Nothing changed: nothing is sent, and the read-outs show the MCU's values.
    rig.sim.command("set delay_byte 0x40")
    page.button("Set", group).click()
    page.wait(lambda: "nothing was sent" in page.status().lower(), "that nothing was sent")
    page.wait(lambda: page.text("Delay Off Time :", group) not in ("18 Hours", "?"), "the MCU's off time read again")
    assert rig.sim.get("delay_byte") == 0x40


def test_set_stays_off_until_the_feature_was_read_and_a_failed_read_writes_nothing(page: Page, rig: Rig):
    rig.sim.command("set gpo_byte 0")
    page.open()
    rig.sim.command("silent on")
    try:
        page.tab("I/O")
        page.wait_text("GPO1 :", "?", "GPO")
        button = page.button("Set", "GPO")
        assert not button.is_enabled()
        reason = page.driver.find_element(By.ID, button.get_attribute("aria-describedby"))
        assert reason.is_displayed() and "not read" in reason.text.lower()
    finally:
        rig.sim.command("silent off")
    page.wait(lambda: page.button("Set", "GPO").is_enabled(), "the GPO Set on after a read")
    page.wait_text("GPO1 :", "Low", "GPO")
    assert rig.sim.get("gpo_byte") == 0


# (slot_mode_byte: CN5 in bit 0, CN23 in bit 3; 0 WWAN, 1 WiFi/Bluetooth), rows shown, rows hidden
SLOTS = [
    (0x00, ["WWAN1 (CN5) :", "WWAN4 (CN23) :", "WWAN1 :", "WWAN4 :"],
     ["WiFi 3 (CN5) :", "BT3 (CN5) :", "WiFi 2 (CN23) :", "BT2 (CN23) :"]),
    (0x01, ["WiFi 3 (CN5) :", "BT3 (CN5) :", "WWAN4 (CN23) :", "WWAN4 :"],
     ["WWAN1 (CN5) :", "WWAN1 :", "WiFi 2 (CN23) :", "BT2 (CN23) :"]),
    (0x09, ["WiFi 3 (CN5) :", "BT3 (CN5) :", "WiFi 2 (CN23) :", "BT2 (CN23) :", "WWAN2 :", "WWAN3 :"],
     ["WWAN1 (CN5) :", "WWAN1 :", "WWAN4 (CN23) :", "WWAN4 :"]),
]


@pytest.mark.parametrize("slots, shown, hidden", SLOTS, ids=[f"slot-mode-{s[0]:#04x}" for s in SLOTS])
def test_module_rows_follow_what_the_shared_connectors_carry(page: Page, rig: Rig, slots, shown, hidden):
    rig.sim.command(f"set slot_mode_byte {slots}")
    page.open()
    page.tab("Module")

    def row_shown(caption: str) -> bool:
        return page.js("return !arguments[0].closest('.krm-row').hidden", page.readout(caption))

    page.wait(lambda: all(not row_shown(c) for c in hidden), f"{hidden} hidden")
    assert all(row_shown(c) for c in shown)


def test_wake_up_time_sets_the_alarm_and_the_mcu_clock(page: Page, rig: Rig):
    page.tab("System 2")
    group = "RTC Wake Up Timer (BIOS setup support)"
    for caption, item in (("Hour :", "7"), ("Min :", "8"), ("Sec :", "9")):
        page.choose(caption, item, group)
    page.group(group).find_element(By.CSS_SELECTOR, "[data-fields=time] button").click()
    assert wait_for(lambda: (rig.sim.get("alarm_h"), rig.sim.get("alarm_m"), rig.sim.get("alarm_s")) == (7, 8, 9))
    page.wait_text("Hour :", "7", group)
    page.wait_text("Sec :", "9", group)


def test_refused_set_reports_failure_and_keeps_the_read_out(page: Page, rig: Rig):
    page.tab("Module")
    page.wait_text("GPS :", "Enable")
    rig.sim.command("fault ack 0 1")
    page.selector("GPS :").select_by_visible_text("Disable")
    page.button("Set", "GPS").click()
    page.wait(lambda: "failed" in page.status().lower(), "the failure")
    assert page.status().startswith("Set GPS Control failed!!! (")
    assert rig.sim.get("gps_byte") == 1
    assert page.text("GPS :") == "Enable"


def test_polled_values_follow_the_mcu_while_shown(page: Page, rig: Rig):
    page.wait_text("Ignition :", "ON")
    rig.sim.command("set ignition 0")
    rig.sim.command("set voltage_raw 135")
    page.wait_text("Ignition :", "OFF")
    page.wait_text("Input Voltage :", "13.5 V")
    page.tab("I/O")
    page.wait_text("GPI4 :", "Low")
    rig.sim.command("set gpi_byte 8")
    page.wait_text("GPI4 :", "High")


def test_get_reads_again(page: Page, rig: Rig):
    page.wait_text("Power Type :", "12V")
    rig.sim.command("set power_type 2")
    page.button("Get", "Power Type").click()
    page.wait_text("Power Type :", "24V")


def test_no_requests_while_the_browser_hides_the_page(page: Page, rig: Rig):
    page.tab("Monitor")         # the busiest poll: 10 requests a second
    assert wait_for(lambda: rig.sim.frames() > 0)
    page.js("Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => 'hidden'});"
            "document.dispatchEvent(new Event('visibilitychange'));")
    page.driver.implicitly_wait(0)
    wait_for(lambda: False, timeout=0.5)     # a request already on its way
    before = rig.sim.frames()
    wait_for(lambda: False, timeout=1.5)
    assert rig.sim.frames() == before
    page.js("delete document.visibilityState; document.dispatchEvent(new Event('visibilitychange'));")
    assert wait_for(lambda: rig.sim.frames() > before)


def test_gsensor_register_read_write_and_table(page: Page, rig: Rig):
    page.tab("G-Sensor")
    # The start sequence writes 0A into POWER_CTL, as the utility does.
    assert wait_for(lambda: rig.sim.get("gsensor 45") == 0x0A)
    page.wait(lambda: len(page.panel().find_elements(By.CSS_SELECTOR, "tbody tr")) == 31, "the register table")
    page.wait(lambda: page.status() == "Get all Gsensor Data Success.", "the refresh's report")
    register = page.selector("G-Sensor Reg Index :")
    register.select_by_visible_text("29 : THRESH_TAP")
    box = page.panel().find_element(By.XPATH, ".//input[@aria-label='Ex : 0xFF or FF']")
    for typed, written in (("0x7F", 0x7F), ("1FF", 0xFF), ("F ", 0xF0), ("ABCDEF01", 0xF0)):
        box.clear()
        box.send_keys(typed)
        page.button("Write G-Sensor Data").click()
        assert wait_for(lambda: rig.sim.get("gsensor 29") == written), typed
    rig.sim.command("set gsensor 29 0x42")
    page.button("Read G-Sensor Data").click()
    page.wait(lambda: page.panel().find_element(By.CSS_SELECTOR, "output[aria-label='G-Sensor data']")
              .get_attribute("textContent") == "42 ", "the register's value")
    rig.sim.command("set gsensor 56 0x9C")
    page.button("Refresh").click()
    page.wait(lambda: any(row.get_attribute("textContent").startswith("56FIFO_CTL") and "9C" in row.get_attribute("textContent")
                          for row in page.panel().find_elements(By.CSS_SELECTOR, "tbody tr")), "FIFO_CTL's value")


def test_load_default_asks_first_then_restores_and_rereads(page: Page, rig: Rig):
    rig.sim.command("set watchdog_timeout 77")
    page.tab("System 2")
    page.wait_text("Time interval :", "77 Sec")
    page.button("Load Default").click()
    page.modal_button("Cancel").click()
    assert rig.sim.get("watchdog_timeout") == 77
    page.button("Load Default").click()
    page.modal_button("Load Default").click()
    page.modal_button("OK").click()
    assert wait_for(lambda: rig.sim.get("watchdog_timeout") != 77)
    page.wait(lambda: page.text("Time interval :") != "77 Sec", "the values read again")
    assert page.status() == "Load Default Success."


def test_save_stores_the_settings(page: Page, rig: Rig):
    page.button("Save").click()
    dialog = page.modal_button("OK").find_element(By.XPATH, "ancestor::div[@role='dialog']")
    assert "The following settings have been saved" in dialog.get_attribute("textContent")
    page.modal_button("OK").click()
    assert page.status() == "Update Flash Success."


def test_alarms_are_listed_in_bit_order_newest_last(page: Page, rig: Rig):
    rig.sim.command("alarm 5")       # over voltage and over temperature
    rig.sim.command("alarm 16")      # bit 4: no text, no line
    rig.sim.command("alarm 2")
    page.tab("Event")
    lines = lambda: [e.get_attribute("textContent") for e in page.panel().find_elements(By.CSS_SELECTOR, "[role=log] li")]
    page.wait(lambda: len(lines()) == 3, "three alarm lines")
    assert [line.split(" ==> ")[1] for line in lines()] == ["Over voltage", "Over temperature", "Lower voltage"]
    assert all(len(line.split(" ==> ")[0]) == len("2024/03/05 14:07:09:045") for line in lines())


def test_every_control_is_named_by_its_caption_and_nothing_fails(page: Page):
    page.driver.get_log("browser")
    for tab in ("System 1", "System 2", "I/O", "Module", "G-Sensor", "Event", "Monitor"):
        page.tab(tab)
        for control in page.panel().find_elements(By.CSS_SELECTOR, "select, input, button, output"):
            if not control.is_displayed():
                continue     # a Module row the connectors do not carry
            name = control.accessible_name
            assert name and name.strip() == name, f"{tab}: a {control.tag_name} without a name"
            label = control.get_attribute("aria-label") or control.get_attribute("textContent")
            labelled_by = control.get_attribute("aria-labelledby")
            if labelled_by:
                label = page.driver.find_element(By.ID, labelled_by).get_attribute("textContent")
            if control.tag_name != "output":
                assert name == label.strip(), f"{tab}: {control.tag_name} named {name!r}, caption {label!r}"
    # No script error, no refusal by Cockpit's content-security policy, nothing missing.
    assert [e for e in page.driver.get_log("browser") if e["level"] == "SEVERE"] == []


@pytest.mark.parametrize("size", [(390, 844), (1280, 800)], ids=["phone", "laptop"])
def test_fits_phone_and_laptop_without_sideways_scrolling(page: Page, size):
    viewport(page.driver, *size)
    try:
        for tab in ("System 1", "System 2", "I/O", "Module", "G-Sensor", "Event", "Monitor"):
            page.tab(tab)
            overflow = page.js("return document.documentElement.scrollWidth - document.documentElement.clientWidth")
            assert overflow <= 0, f"{tab} at {size}: {overflow} px wider than the window"
    finally:
        viewport(page.driver, 1280, 800)


def test_bios_text_is_shown_as_text_never_as_markup():
    hostile = b"<img src=x onerror=window.x=1>"
    rig = Rig(bios_version=hostile)
    cockpit = Cockpit(rig)
    driver = browser()
    try:
        page = Page(driver, cockpit.url).open()
        page.wait_text("BIOS Version :", hostile.decode())
        assert driver.find_elements(By.TAG_NAME, "img") == []
        assert page.js("return window.x") is None
    finally:
        driver.quit()
        cockpit.stop()
        rig.stop()
