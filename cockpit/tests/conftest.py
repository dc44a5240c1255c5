# SPDX-License-Identifier: MIT
"""The page in a real browser: Debian's chromium through chromium-driver,
a real cockpit-ws serving the built page without a login, krm5830d and the
MCU simulator, all started and stopped here.

CTest passes the built programs and the page: KRM5830_SIM, KRM5830_DAEMON,
KRM5830_CTL and KRM5830_COCKPIT_SHARE (the folder holding cockpit/krm5830).
Run as root, cockpit-ws runs as `nobody`, in the group dialout or not, so
the service's two sockets decide who may set, as on a board.
"""

from __future__ import annotations

import os
import pwd
import grp
import shutil
import socket
import sys
import subprocess
import tempfile
import time
import urllib.request
from collections.abc import Iterator
from pathlib import Path

import pytest

# The simulator's process, shared with the binding's tests.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python" / "tests"))
from simulator_process import Service, Simulator  # noqa: E402
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

AS_ROOT = os.geteuid() == 0
TEST_USER = "nobody"
WAIT = 20.0     # a generous bound on anything the page shows


def built(variable: str) -> str:
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (run through ctest)")
    return path


def wait_for(condition, timeout: float = WAIT, interval: float = 0.05):
    """Polls `condition` until it gives something true; a bound, not a speed check."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            return result
        time.sleep(interval)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_process(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def smbios_table(path: Path, bios_version: bytes) -> None:
    """A type-0 SMBIOS structure whose second string is the BIOS version."""
    path.write_bytes(b"\x00\x18\x00\x00\x01\x02" + bytes(18) + b"Vendor\x00" + bios_version + b"\x00\x00")


class Rig:
    """A private folder (readable by the test user), the simulator and krm5830d."""

    def __init__(self, bios_version: bytes = b"R1.10") -> None:
        self.work = Path(tempfile.mkdtemp(prefix="krm5830-cockpit-"))
        self.work.chmod(0o755)
        self.sim = Simulator(built("KRM5830_SIM"), self.work)
        self.daemon = Service(built("KRM5830_DAEMON"), self.sim.link, self.work, read_only=True,
                             group="dialout" if AS_ROOT else None)
        self.smbios = self.work / "smbios"
        smbios_table(self.smbios, bios_version)
        self.smbios.chmod(0o644)

    def stop(self) -> None:
        self.daemon.stop()
        self.sim.stop()
        shutil.rmtree(self.work, ignore_errors=True)


class Cockpit:
    """cockpit-ws serving the built page without a login, run as the test user
    (in the group dialout when `full`) with krm5830ctl on its PATH."""

    def __init__(self, rig: Rig, full: bool = True) -> None:
        self.port = free_port()
        home = Path(tempfile.mkdtemp(prefix="home-", dir=rig.work))
        runtime = home / "run"
        runtime.mkdir(mode=0o700)
        ctl = Path(built("KRM5830_CTL"))
        share = Path(built("KRM5830_COCKPIT_SHARE"))
        if AS_ROOT:
            ctl, share = self.stage(rig.work, ctl, share)
        env = {
            "PATH": f"{ctl.parent}:/usr/bin:/bin",
            "LD_LIBRARY_PATH": str(ctl.parent.parent / "lib"),
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_DATA_DIRS": f"{share}:/usr/share",
            "KRM5830_PORT": str(rig.daemon.socket),
            "KRM5830_SMBIOS_TABLE": str(rig.smbios),
            "LANG": "C.UTF-8",
        }
        argv = ["/usr/lib/cockpit/cockpit-ws", "--no-tls", "--local-session=cockpit-bridge",
                "-p", str(self.port), "-a", "127.0.0.1"]
        if AS_ROOT:
            user = pwd.getpwnam(TEST_USER)
            for path in (home, runtime):
                os.chown(path, user.pw_uid, user.pw_gid)
            groups = f"--groups={grp.getgrnam('dialout').gr_gid}" if full else "--clear-groups"
            argv = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", groups, "--"] + argv
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.url = f"http://127.0.0.1:{self.port}/cockpit/@localhost/krm5830/index.html"
        if not wait_for(self._serving):
            self.stop()
            raise RuntimeError("cockpit-ws did not serve the page")

    @staticmethod
    def stage(work: Path, ctl: Path, share: Path) -> tuple[Path, Path]:
        """krm5830ctl, its library and the page copied where the test user can
        read them, whatever the build tree's own permissions."""
        stage = work / "stage"
        if not stage.exists():
            (stage / "bin").mkdir(parents=True)
            shutil.copy2(ctl, stage / "bin")
            shutil.copytree(ctl.parent.parent / "lib", stage / "lib", symlinks=True,
                            ignore=lambda folder, names: [n for n in names if not n.startswith("libKRM5830.so")])
            shutil.copytree(share / "cockpit" / "krm5830", stage / "share" / "cockpit" / "krm5830")
            for path in [stage, *stage.rglob("*")]:
                if not path.is_symlink():
                    path.chmod(0o755 if path.is_dir() or os.access(path, os.X_OK) else 0o644)
        return stage / "bin" / ctl.name, stage / "share"

    def _serving(self) -> bool:
        if self.process.poll() is not None:
            raise RuntimeError(f"cockpit-ws ended with status {self.process.returncode}")
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/cockpit/@localhost/manifests.json", timeout=5):
                return True
        except OSError:
            return False

    def stop(self) -> None:
        stop_process(self.process)


def browser(width: int = 1280, height: int = 800) -> webdriver.Chrome:
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                     f"--window-size={width},{height}", "--hide-scrollbars", "--force-device-scale-factor=1"):
        options.add_argument(argument)
    if AS_ROOT:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(options=options, service=DriverService("/usr/bin/chromedriver"))
    viewport(driver, width, height)
    return driver


def viewport(driver: webdriver.Chrome, width: int, height: int) -> None:
    """The page's own area exactly width x height CSS pixels, a phone's with touch."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})


class Page:
    """The KRM5830 page in one browser, found by what a user sees: tabs,
    group titles, captions."""

    def __init__(self, driver: webdriver.Chrome, url: str) -> None:
        self.driver = driver
        self.url = url

    def open(self) -> "Page":
        self.driver.get(self.url)
        self.wait(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "[role=tab]")) == 7, "the seven tabs")
        self.wait_line("up")
        return self

    def wait(self, condition, what: str, timeout: float = WAIT):
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05,
                                 ignored_exceptions=(WebDriverException,)).until(lambda _: condition())
        except Exception as error:
            raise AssertionError(f"the page never showed {what}") from error

    def js(self, script: str, *args):
        return self.driver.execute_script(script, *args)

    def tab(self, name: str) -> None:
        tab = self.driver.find_element(By.XPATH, f"//button[@role='tab'][normalize-space()='{name}']")
        self.js("arguments[0].scrollIntoView({block: 'nearest', inline: 'center', behavior: 'instant'})", tab)
        tab.click()
        self.wait(lambda: self.panel().is_displayed(), f"the {name} tab")

    def panel(self):
        return self.driver.find_element(By.CSS_SELECTOR, "[role=tabpanel]:not([hidden])")

    def group(self, title: str):
        return self.panel().find_element(
            By.XPATH, f".//section[@role='group'][.//h2[normalize-space()={xpath_text(title)}] or @aria-label={xpath_text(title)}]")

    def readout(self, caption: str, group: str | None = None):
        scope = self.group(group) if group else self.panel()
        label = scope.find_element(By.XPATH, f".//*[normalize-space()={xpath_text(caption)}][@id]")
        return scope.find_element(By.XPATH, f".//output[@aria-labelledby='{label.get_attribute('id')}']")

    def text(self, caption: str, group: str | None = None) -> str:
        return self.readout(caption, group).get_attribute("textContent")

    def wait_text(self, caption: str, expected: str, group: str | None = None) -> None:
        self.wait(lambda: self.text(caption, group) == expected, f"{caption} {expected!r} (last: {self.text(caption, group)!r})")

    def selector(self, caption: str, group: str | None = None) -> Select:
        scope = self.group(group) if group else self.panel()
        return Select(scope.find_element(By.XPATH, f".//select[@aria-label={xpath_text(caption)}]"))

    def choose(self, caption: str, item: str, group: str | None = None) -> None:
        """Picks the item whose text is exactly `item` (blanks count)."""
        select = self.selector(caption, group)._el
        index = self.js("return [...arguments[0].options].findIndex(o => o.textContent === arguments[1])", select, item)
        assert index >= 0, f"{caption} has no item {item!r}"
        Select(select).select_by_index(index)

    def button(self, caption: str, group: str | None = None):
        scope = self.group(group) if group else self.driver
        return scope.find_element(By.XPATH, f".//button[normalize-space()={xpath_text(caption)}]")

    def status(self) -> str:
        return self.driver.find_element(By.ID, "krm-status").get_attribute("textContent")

    def line_state(self) -> str:
        return self.driver.find_element(By.ID, "krm-line").get_attribute("textContent")

    def wait_line(self, state: str, timeout: float = WAIT) -> None:
        self.wait(lambda: self.line_state() == f"Line: {state}", f"the line {state}", timeout)

    def modal_button(self, caption: str):
        return self.wait(lambda: self.driver.find_element(
            By.XPATH, f"//div[@role='dialog']//button[normalize-space()={xpath_text(caption)}]"), f"the {caption} button")


def xpath_text(text: str) -> str:
    if "'" not in text:
        return f"'{text}'"
    return "concat(" + ", \"'\", ".join(f"'{part}'" for part in text.split("'")) + ")"


@pytest.fixture(scope="module")
def rig() -> Iterator[Rig]:
    r = Rig()
    yield r
    r.stop()


@pytest.fixture(scope="module")
def cockpit(rig: Rig) -> Iterator[Cockpit]:
    c = Cockpit(rig, full=True)
    yield c
    c.stop()


@pytest.fixture(scope="module")
def driver() -> Iterator[webdriver.Chrome]:
    d = browser()
    yield d
    d.quit()


@pytest.fixture
def page(driver: webdriver.Chrome, cockpit: Cockpit, rig: Rig) -> Page:
    """The page opened afresh on the simulator's factory state."""
    rig.sim.command("reset")
    return Page(driver, cockpit.url).open()
