#!/usr/bin/env python3
"""A person's path through the agent in a real browser.

Headless Chromium, driven through WebDriver, opens the start page, chooses
each of the three network tests, submits its form toward 127.0.0.1 (the agent
tests itself) and waits until the results page shows the final results; then
submits a form with a wrong value and finds the red message. Every page is
saved as a screenshot under the build folder.

The forms find the remote agent on the candidate ports, so the agent runs on
the first candidate base: as root the test moves into a private network
namespace of its own first, where that base is free.

Exit codes: 0 passed, 1 failed, 77 skipped (what it needs is not installed).
"""
import argparse
import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
PRIVATE_MARK = "VELMO_BROWSER_TEST_PRIVATE_NETWORK"
CANDIDATE_BASES = [4044, 4047, 4051, 5170, 5174, 5556, 6260, 6264, 6268, 6272]
SETTINGS_KEY = "registry/HKEY_LOCAL_MACHINE/Software/QuintavelSoftware/velmo/agent"
FINAL_TIMEOUT_S = 90
PAGE_TIMEOUT_S = 20
RED_MESSAGES = "font[color='#FF0000']"


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def enter_private_network():
    """Re-runs this script in a new network namespace when allowed; True inside one."""
    if os.environ.get(PRIVATE_MARK) == "1":
        bring_loopback_up()
        return True
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    if subprocess.run(["unshare", "-n", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        return False
    os.environ[PRIVATE_MARK] = "1"
    os.execvp("unshare", ["unshare", "-n", "--", sys.executable] + sys.argv)


def bring_loopback_up():
    siocgifflags, siocsifflags, iff_up, iff_running = 0x8913, 0x8914, 0x1, 0x40
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH14x", b"lo", flags | iff_up | iff_running))


def port_free(port, kind):
    with socket.socket(socket.AF_INET, kind) as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_candidate_base():
    for base in CANDIDATE_BASES:
        tcp = all(port_free(p, socket.SOCK_STREAM) for p in (base, base + 1))
        udp = all(port_free(p, socket.SOCK_DGRAM) for p in (base + 2, base + 3))
        if tcp and udp:
            return base
    return None


def wait_for_port(port, timeout_s):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


class Agent:
    """A velmoagent in a private copy of the program folder, on one base."""

    def __init__(self, build, base):
        self.folder = tempfile.mkdtemp(prefix="velmo-browser-")
        shutil.copy2(os.path.join(build, "velmoagent"), self.folder)
        shutil.copytree(os.path.join(build, "htdocs"), os.path.join(self.folder, "htdocs"))
        state = os.path.join(self.folder, "state")
        settings = os.path.join(state, SETTINGS_KEY)
        os.makedirs(settings)
        for name, port in (("controlPort", base), ("serverTcpPort", base + 1),
                           ("streamDestinationUdpPort", base + 2), ("reflectorUdpPort", base + 3)):
            with open(os.path.join(settings, name), "w") as f:
                f.write(str(port))
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELMOAGENT_")}
        env["VELMOAGENT_ROOT"] = state
        self.log = open(os.path.join(self.folder, "console.txt"), "w")
        self.process = subprocess.Popen([os.path.join(self.folder, "velmoagent"), "-console"],
                                        stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT, env=env)
        self.port = base

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class BrowserTest:
    def __init__(self, driver, url, shots):
        self.driver = driver
        self.url = url
        self.shots = shots
        self.failures = []

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(self.shots, name + ".png"))

    def wait_for_page(self, found):
        """Waits until the page that a click asked for shows what it should."""
        from selenium.webdriver.support.ui import WebDriverWait
        try:
            WebDriverWait(self.driver, PAGE_TIMEOUT_S).until(lambda driver: found(driver))
            return True
        except Exception:
            return False

    def wait_for_element(self, by, value):
        return self.wait_for_page(lambda driver: driver.find_elements(by, value))

    def check(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            self.failures.append(what)

    def open_form(self, test_type, prefix):
        from selenium.webdriver.common.by import By
        self.driver.get(self.url + "/")
        self.check(self.driver.title == "Welcome to Velmo", prefix + ": the start page opens")
        self.shot(prefix + "-1-start")
        self.driver.find_element(By.LINK_TEXT, "Start a new test").click()
        self.check(self.wait_for_page(lambda driver: driver.title == "Velmo Test Start Page"),
                   prefix + ": the test-choice page opens")
        self.driver.find_element(By.CSS_SELECTOR, "input[name='testType'][value='%s']" % test_type).click()
        self.shot(prefix + "-2-choice")
        self.driver.find_element(By.NAME, "next").click()
        self.check(self.wait_for_element(By.NAME, "run"), prefix + ": a test form opens")

    def fill(self, values):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import Select
        for name, value in values.items():
            element = self.driver.find_element(By.NAME, name)
            if element.tag_name == "select":
                Select(element).select_by_visible_text(value)
            elif element.get_attribute("type") == "radio":
                self.driver.find_element(By.CSS_SELECTOR, "input[name='%s'][value='%s']" % (name, value)).click()
            else:
                element.clear()
                element.send_keys(value)

    def run_to_the_end(self, test_type, title, values, prefix):
        from selenium.webdriver.common.by import By
        self.open_form(test_type, prefix)
        self.check(self.driver.title == title, prefix + ": the form page opens (" + self.driver.title + ")")
        self.fill(dict(values, remoteComputer="127.0.0.1"))
        self.shot(prefix + "-3-form")
        self.driver.find_element(By.NAME, "run").click()
        deadline = time.monotonic() + FINAL_TIMEOUT_S
        done = False
        while time.monotonic() < deadline and not done:
            try:
                done = "/results?id=" in self.driver.current_url and "Run same test again" in self.driver.page_source
            except Exception:  # the page is being replaced by its refresh
                done = False
            if not done:
                time.sleep(0.5)
        self.check("/results?id=" in self.driver.current_url, prefix + ": the browser lands on the results page")
        self.check(done, prefix + ": the results page shows the final results")
        self.shot(prefix + "-4-results")

    def wrong_value(self):
        from selenium.webdriver.common.by import By
        self.open_form("Bandwidth Copy Speed", "wrong")
        self.fill({"remoteComputer": "127.0.0.1", "timeLimit": "soon"})
        self.driver.find_element(By.NAME, "run").click()
        self.wait_for_element(By.CSS_SELECTOR, RED_MESSAGES)
        red = self.driver.find_elements(By.CSS_SELECTOR, RED_MESSAGES)
        text = red[0].text if red else ""
        self.check("Please enter number for the time limit." in text, "wrong: the red message names the field")
        self.check(self.driver.find_element(By.NAME, "timeLimit").get_attribute("value") == "soon",
                   "wrong: the form keeps the value entered")
        self.shot("wrong-1-message")
        # The test-choice page remembers the test chosen last.
        self.driver.get(self.url + "/firstpage")
        self.wait_for_element(By.NAME, "testType")
        chosen = self.driver.find_element(By.CSS_SELECTOR, "input[name='testType'][value='Bandwidth Copy Speed']")
        self.check(chosen.is_selected(), "wrong: the test-choice page marks the last test chosen")


def make_driver(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=1100,1000"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build folder with velmoagent and htdocs")
    args = parser.parse_args()
    try:
        import selenium  # noqa: F401
    except ImportError:
        skip("python3-selenium is not installed")
    for program, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(program, os.X_OK):
            skip(package + " is not installed (" + program + ")")

    private = enter_private_network()
    print("network: " + ("a private namespace of its own" if private else "shared with the machine"))
    base = free_candidate_base()
    if base is None:
        print("FAIL no candidate base is free")
        return 1
    shots = os.path.join(os.path.abspath(args.build), "browser-screenshots")
    os.makedirs(shots, exist_ok=True)
    agent = Agent(os.path.abspath(args.build), base)
    profile = tempfile.mkdtemp(prefix="velmo-chromium-")
    driver = None
    try:
        if not wait_for_port(base, 15):
            print("FAIL the agent did not start on port %d" % base)
            return 1
        print("agent on base %d; screenshots in %s" % (base, shots))
        driver = make_driver(profile)
        driver.set_page_load_timeout(30)
        test = BrowserTest(driver, "http://127.0.0.1:%d" % base, shots)
        test.run_to_the_end("Response Time", "Velmo Response Time Test",
                            {"testSize": "100", "pause": "50", "repeatCount": "5", "timeLimit": "3",
                             "refreshInterval": "1"}, "response")
        test.run_to_the_end("Bandwidth Copy Speed", "Bandwidth Test",
                            {"testSize": "100", "testSizeUnits": "K Bytes", "timeLimit": "3", "reportInterval": "1",
                             "refreshInterval": "1"}, "bandwidth")
        test.run_to_the_end("Streaming Audio & Video", "Velmo Streaming Data Performance Test",
                            {"StreamTypeOption": "voip", "timeLimit": "2", "reportInterval": "1",
                             "refreshInterval": "1"}, "streaming")
        test.wrong_value()
        print("browser checks failing: %d" % len(test.failures))
        return 1 if test.failures else 0
    finally:
        if driver:
            driver.quit()
        agent.stop()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
