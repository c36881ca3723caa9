#!/usr/bin/env python3
"""The service's web page in a real browser: Debian's Chromium, headless, driven through
chromedriver by Selenium, against `k58ctl serve --simulate --http 127.0.0.1:0` on loopback.

It loads the page and checks that it stays self-contained with a clean console, shows the
presence and what is on air, follows a change made on the text port, sets the RadioText from
the page, sends a settings file, asks for the token and refuses a wrong one, fits a phone's
width and 200 % zoom, and that a page from another origin changes nothing.

    /usr/bin/python3 tests/browser/page_test.py --k58ctl build/app/k58ctl [--screenshots DIR]

Prints one line per check and "N passed, N failed"; exits 1 when a check failed.
"""
import argparse
import contextlib
import functools
import http.server
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

STATION = "PI=21DB\r\nPTY=5\r\nDPS=ON AIR\r\nTEXT=Start\r\n"
# A second file, sent whole from the page.
SENT_FILE = "PI=C201\r\nPTY=10\r\nDPS=FROM THE FILE\r\nTEXT=Sent as a file\r\n"
# Loaded machines and sanitizer builds are slow; every wait ends as soon as its condition holds.
PATIENCE = 30
# What the page must show within this long of a change (the page asks once a second).
FOLLOW_SECONDS = 2.5

results = []


def check(name, condition, detail=""):
    results.append((name, bool(condition)))
    print(("ok    " if condition else "FAIL  ") + name + ("" if condition else ": " + detail),
          flush=True)
    return condition


class Serve:
    """`k58ctl serve` on the simulated encoder, its log read as it comes."""

    def __init__(self, k58ctl, station, options):
        self.lines = []
        self.lock = threading.Lock()
        self.process = subprocess.Popen(
            [k58ctl, "serve", station, "--simulate", "--listen", "127.0.0.1:0", "--http",
             "127.0.0.1:0", *options],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
        threading.Thread(target=self._read, daemon=True).start()
        self.port = int(self.wait_for(r"Listening on 127\.0\.0\.1:(\d+)").group(1))
        self.http_port = int(self.wait_for(r"HTTP on 127\.0\.0\.1:(\d+)").group(1))
        self.wait_for(r"^Verification PASSED")
        self.origin = f"http://127.0.0.1:{self.http_port}"

    def _read(self):
        for line in self.process.stderr:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def wait_for(self, pattern, since=0):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            with self.lock:
                for line in self.lines[since:]:
                    match = re.search(pattern, line)
                    if match:
                        return match
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("k58ctl serve never logged " + pattern + ":\n" + "\n".join(self.lines))

    def log(self):
        with self.lock:
            return list(self.lines)

    def show(self, token=None):
        """The settings in force, as GET /show answers them."""
        request = urllib.request.Request(self.origin + "/show")
        if token:
            request.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.read().decode("utf-8", "replace")

    def text_command(self, line):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as connection:
            connection.sendall(line.encode() + b"\r\n")
            return connection.makefile("rb").readline().decode().strip()

    def stop(self):
        """Stops the service (SIGTERM); whether it ended cleanly, with no sanitizer's report."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        time.sleep(0.2)  # the last lines of its log
        reports = [line for line in self.log()
                   if "Sanitizer" in line or "runtime error" in line]
        return self.process.returncode == 0 and not reports


def start_browser(user_data_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("CHROMIUM", "/usr/bin/chromium")
    # The machine's network is closed: nothing in the background may try to reach out.
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--disable-default-apps", "--disable-extensions",
                     "--user-data-dir=" + user_data_dir, "--window-size=1280,900",
                     "--lang=en-GB"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver_path = os.environ.get("CHROMEDRIVER", "/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=DriverService(driver_path), options=options)
    driver.set_page_load_timeout(PATIENCE)
    return driver


def wait_text(driver, element_id, pattern, seconds=PATIENCE):
    """Waits until the element's text matches; the text it ended with."""
    last = [""]

    def matches(_):
        last[0] = driver.find_element(By.ID, element_id).text
        return re.search(pattern, last[0]) is not None

    try:
        WebDriverWait(driver, seconds, poll_frequency=0.05).until(matches)
        return True, last[0]
    except TimeoutException:
        return False, last[0]


def console_errors(driver, allowed=()):
    return [entry["message"] for entry in driver.get_log("browser")
            if entry["level"] == "SEVERE"
            and not any(re.search(pattern, entry["message"]) for pattern in allowed)]


def fits_width(driver, width):
    driver.set_window_size(width, 900)
    time.sleep(0.3)
    return driver.execute_script(
        "return document.documentElement.scrollWidth <= document.documentElement.clientWidth")


def open_page(driver, serve):
    driver.get(serve.origin + "/")


def onair_requests(driver):
    return driver.execute_script("return performance.getEntriesByType('resource')"
                                 ".filter(e => e.name.endsWith('/onair')).length")


def test_page(driver, serve, screenshots):
    open_page(driver, serve)
    driver.execute_script("performance.setResourceTimingBufferSize(100000)")
    check("the title names confK58", "confK58" in driver.title, driver.title)
    check("the language is declared",
          driver.execute_script("return document.documentElement.lang") == "en")
    ok, text = wait_text(driver, "presence", r"^K58 present$")
    check("the presence in the window's words", ok, text)
    ok, text = wait_text(driver, "rt", r"^\[Start\] \(A/B 0\)$")
    check("the RadioText on air", ok, text)
    check("PI, PTY and flags as the preview gives them",
          driver.find_element(By.ID, "pi").text == "21DB"
          and driver.find_element(By.ID, "pty").text == "5 EDUCATION"
          and driver.find_element(By.ID, "ms").text == "SPEECH"
          and driver.find_element(By.ID, "af").text == "none",
          driver.find_element(By.ID, "pi").text + " / " + driver.find_element(By.ID, "pty").text)
    check("the PS frames", [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#ps-frames li")]
          == ["[ ON AIR ]"])
    ok, text = wait_text(driver, "last-result", r"^Verification PASSED ,completed in \d+ msec\.$")
    check("the last upload's result", ok, text)
    ok, text = wait_text(driver, "rt-source", r"^settings file")
    check("where the RadioText came from", ok, text)

    unlabelled = driver.execute_script(
        "return [...document.querySelectorAll('input, select, button')]"
        ".filter(e => e.tagName !== 'BUTTON' ? e.labels.length === 0 : !e.textContent.trim())"
        ".map(e => e.id || e.outerHTML)")
    check("every input labelled", not unlabelled, str(unlabelled))
    outside = driver.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)"
        ".filter(n => !n.startsWith(location.origin + '/'))")
    check("nothing loaded from elsewhere", not outside, str(outside))

    # A change on the text port shows without a reload.
    before = driver.execute_script("window.k58Marker = 1; return 1")
    check("the text port takes RT=", serve.text_command("RT=From the text port") == "+")
    ok, text = wait_text(driver, "rt", r"^\[From the text port", FOLLOW_SECONDS)
    check("follows the text port within 2 s", ok, text)
    ok, text = wait_text(driver, "rt-source", r"^text port \(tcp 127\.0\.0\.1:\d+\)", FOLLOW_SECONDS)
    check("names the text port as the RadioText's source", ok, text)
    check("without a reload", driver.execute_script("return window.k58Marker") == before)

    # The RadioText from the page: the keyboard alone (focus by Tab order, Enter sends).
    field = driver.find_element(By.ID, "rt-input")
    field.click()
    field.send_keys("From the page" + Keys.ENTER)
    ok, text = wait_text(driver, "live-result", r"Verification PASSED ,completed in \d+ msec\.")
    check("Enter sends the RadioText and the upload's result shows", ok, text)
    check("the service holds the page's RadioText", "TEXT=From the page\r\n" in serve.show())
    ok, text = wait_text(driver, "rt-source", r"^HTTP \(http 127\.0\.0\.1:\d+\)", FOLLOW_SECONDS)
    check("names HTTP as the RadioText's source", ok, text)

    errors = console_errors(driver)
    check("no error in the console", not errors, str(errors))

    # A refusal's words, and nothing changed.
    # A tab cannot be typed into the field, but may be pasted.
    field = driver.find_element(By.ID, "ps-input")
    driver.execute_script("arguments[0].value = 'BAD\\tPS'", field)
    field.send_keys(Keys.ENTER)
    ok, text = wait_text(driver, "live-result", r"^Refused: .*control byte")
    check("a refused PS shows the refusal's words", ok, text)
    shown = serve.show()
    check("a refused PS changes nothing", "DPS=ON AIR\r\n" in shown, shown)

    if driver.find_elements(By.ID, "file"):
        test_send_file(driver, serve)

    # Sending asks once at once, but never starts a second round of polls.
    before = onair_requests(driver)
    time.sleep(4)
    polls = onair_requests(driver) - before
    check("still one request a second after sending", 3 <= polls <= 5, f"{polls} in 4 s")

    errors = console_errors(driver, allowed=(r"/set - .*status of 400",))
    check("no error in the console but the refused PS's 400", not errors, str(errors))

    for width, name in ((1280, "desktop"), (390, "phone")):
        fits = fits_width(driver, width)
        check(f"no sideways scrolling at {name} width ({width} px)", fits)
        if screenshots:
            driver.save_screenshot(str(screenshots / f"page-{name}.png"))
    # 200 % zoom of a 1280 px window lays out as 640 CSS pixels.
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 640, "height": 900, "deviceScaleFactor": 2, "mobile": False})
    time.sleep(0.3)
    check("no sideways scrolling at 200 % zoom", driver.execute_script(
        "return document.documentElement.scrollWidth <= document.documentElement.clientWidth"))
    if screenshots:
        driver.save_screenshot(str(screenshots / "page-zoom200.png"))
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    driver.set_window_size(1280, 900)


def test_send_file(driver, serve):
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "other.trq"
        path.write_bytes(SENT_FILE.encode())
        driver.find_element(By.ID, "file").send_keys(str(path))
        driver.find_element(By.ID, "send-file").click()
        ok, text = wait_text(driver, "file-result", r"Verification PASSED ,completed in \d+ msec\.")
        check("a settings file sent from the page passes", ok, text)
    shown = serve.show()
    check("the service holds the file's settings",
          "PI=C201\r\n" in shown and "TEXT=Sent as a file\r\n" in shown, shown)
    ok, text = wait_text(driver, "rt", r"^\[Sent as a file", FOLLOW_SECONDS)
    check("the page shows the file's RadioText", ok, text)
    ok, text = wait_text(driver, "rt-source", r"^settings file \(http 127\.0\.0\.1:\d+\)",
                         FOLLOW_SECONDS)
    check("names the file sent as the RadioText's source", ok, text)


def test_hostile_page(driver, serve):
    """A page of another origin tries every way a browser lets it reach the service."""
    target = serve.origin
    hostile = f"""<!doctype html><html lang="en"><head><title>hostile</title></head><body>
<form id="f" method="post" action="{target}/set" target="sink">
<input name="rt" value="Hostile form"></form><iframe name="sink"></iframe>
<script>
const body = () => new URLSearchParams({{rt: 'Hostile fetch'}});
const tries = [
  fetch('{target}/set', {{method: 'POST', mode: 'no-cors', body: body()}}).catch(() => 0),
  fetch('{target}/set?rt=Hostile+get', {{mode: 'no-cors'}}).catch(() => 0),
  fetch('{target}/set', {{method: 'POST', body: JSON.stringify({{rt: 'Hostile json'}}),
                          headers: {{'Content-Type': 'application/json'}}}}).catch(() => 0),
  fetch('{target}/onair', {{method: 'POST'}}).then(r => r.text()).then(t => document.title =
      'read ' + t.slice(0, 20), () => 0),
];
navigator.sendBeacon('{target}/set', body());
document.getElementById('f').submit();
Promise.all(tries).then(() => setTimeout(() => {{
  if (!document.title.startsWith('read')) document.title = 'done';
}}, 1500));
</script></body></html>"""
    with tempfile.TemporaryDirectory() as folder:
        pathlib.Path(folder, "index.html").write_text(hostile)
        handler = functools.partial(QuietHandler, directory=folder)
        with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
            threading.Thread(target=server.serve_forever, daemon=True).start()
            since = len(serve.log())
            driver.get(f"http://127.0.0.1:{server.server_address[1]}/")
            try:
                WebDriverWait(driver, PATIENCE).until(
                    lambda d: d.title == "done" or d.title.startswith("read"))
            except TimeoutException:
                pass
            check("a page of another origin cannot read the service", driver.title == "done",
                  driver.title)
            time.sleep(1.0)
            server.shutdown()
    shown = serve.show()
    check("a page of another origin changes nothing", "Hostile" not in shown, shown)
    # The first refusal of an address is logged in full, the rest counted: this runs first.
    refused = [line for line in serve.log()[since:] if "web page" in line]
    check("its requests are refused as a web page's", refused, "\n".join(serve.log()[since:]))
    driver.get_log("browser")  # its own console's errors are its own


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def test_token(driver, serve):
    open_page(driver, serve)
    section = driver.find_element(By.ID, "token-section")
    WebDriverWait(driver, PATIENCE).until(lambda d: section.is_displayed())
    check("asks for the token", section.is_displayed())
    field = driver.find_element(By.ID, "token")
    check("the token field has the focus", driver.switch_to.active_element == field)
    field.send_keys("wrong" + Keys.ENTER)
    ok, text = wait_text(driver, "token-message", r"token was refused")
    check("a wrong token is refused with a message naming the token", ok, text)
    check("a wrong token changes nothing", "TEXT=Start\r\n" in serve.show("s3cret"))
    driver.find_element(By.ID, "token").send_keys("s3cret" + Keys.ENTER)
    ok, text = wait_text(driver, "presence", r"^K58 present$")
    check("the right token is taken", ok, text)
    driver.find_element(By.ID, "rt-input").send_keys("With the token" + Keys.ENTER)
    ok, text = wait_text(driver, "live-result", r"Verification PASSED")
    check("sets the RadioText with the token", ok, text)
    check("the service holds it", "TEXT=With the token\r\n" in serve.show("s3cret"))
    stored = driver.execute_script(
        "return [sessionStorage.getItem('k58-token'), localStorage.length, document.cookie,"
        " location.href]")
    check("the token is kept for the tab only", stored[0] == "s3cret" and stored[1] == 0
          and stored[2] == "" and "s3cret" not in stored[3], str(stored))
    # A wrong token in the tab later: refused, named, nothing changed.
    driver.execute_script("sessionStorage.setItem('k58-token', 'stale'); location.reload()")
    driver.find_element(By.ID, "rt-input").send_keys("Stale" + Keys.ENTER)
    ok, text = wait_text(driver, "token-message", r"token was refused")
    check("a stale token is refused with a message naming the token", ok, text)
    check("a stale token changes nothing", "TEXT=With the token\r\n" in serve.show("s3cret"))
    errors = console_errors(driver, allowed=(r"status of 401",))
    check("no error in the console but the refused token's 401", not errors, str(errors))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--k58ctl", required=True)
    parser.add_argument("--screenshots", type=pathlib.Path)
    args = parser.parse_args()
    if args.screenshots:
        args.screenshots.mkdir(parents=True, exist_ok=True)
    with contextlib.ExitStack() as stack:
        folder = pathlib.Path(stack.enter_context(tempfile.TemporaryDirectory()))
        station = folder / "station.trq"
        station.write_bytes(STATION.encode())
        driver = start_browser(str(folder / "profile"))
        stack.callback(driver.quit)
        serve = Serve(args.k58ctl, str(station), [])
        stack.callback(serve.stop)
        test_hostile_page(driver, serve)
        test_page(driver, serve, args.screenshots)
        driver.get("about:blank")  # no page left asking a service that has gone
        driver.get_log("browser")
        check("the service ends cleanly", serve.stop(), "\n".join(serve.log()[-20:]))
        shutil.copy(station, folder / "token.trq")
        guarded = Serve(args.k58ctl, str(folder / "token.trq"), ["--http-token", "s3cret"])
        stack.callback(guarded.stop)
        test_token(driver, guarded)
        check("the service with a token ends cleanly", guarded.stop(),
              "\n".join(guarded.log()[-20:]))
    failed = sum(1 for _, ok in results if not ok)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
