#!/usr/bin/env python3
"""The staff pages in headless Chromium (through chromedriver) against a running server.

Scenarios, in this order:
  pin       log in, issue a PIN in the form and read it from the page;
  scan      run the scanner with that PIN; the inbox lists the report with the console's
            verdict and score, and the report page shows the uploaded finding titles;
  shots     screenshots of the inbox and of a report with every severity at 1280x800 and
            390x844, checked by pixels (the verdict and severity colours are there, the
            page is no wider than the screen) and by geometry (every text inside its box);
  hostile   a report whose texts are markup, javascript: links and right-to-left
            overrides is shown literally, with nothing injected and no alert;
  refusals  a cross-site form post without the CSRF token and a moderator's signature
            upload are refused; an admin's rejected document shows the scanner's text.
"""
import argparse
import base64
import http.server
import json
import os
import re
import subprocess
import sys
import threading
import urllib.error
import urllib.request

from PIL import Image
from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

ADMIN = ("Kuba", "haslo-admina-1")
MODERATOR = ("Ola", "haslo-moderatora-1")
COOKIE = "corvidac_sesja"
VERDICT_COLOURS = {"clean": (0x5C, 0xDC, 0x5C), "suspicious": (0xFF, 0xC4, 0x40), "cheating": (0xFF, 0x48, 0x40)}
SEVERITY_COLOURS = {"info": (0xAA, 0xAA, 0xAA), "low": (0x64, 0xC8, 0xFF), "medium": (0xFF, 0xC4, 0x40),
                    "high": (0xFF, 0x78, 0x3C), "critical": (0xFF, 0x3C, 0x3C)}
LABELS = {"clean": "CZYSTO", "suspicious": "PODEJRZANE", "cheating": "WYKRYTO CHEATY"}
SCREENS = [(1280, 800), (390, 844)]
PAYLOADS = ["<script>alert(1)</script>", '"><img src=x onerror=alert(2)>', "javascript:alert(3)",
            '<a href="javascript:alert(4)">kliknij</a>', "\u202egnp.exe\u202c cheat.jar", "x' onmouseover='alert(5)"]


def fail(message):
    sys.exit(f"FAIL: {message}")


# Every text node's line boxes must lie within the nearest box around it, and the page must
# be no wider than the screen.
TEXT_FITS_JS = """
const problems = [];
const width = document.documentElement.clientWidth;
if (document.documentElement.scrollWidth > width)
  problems.push(`page ${document.documentElement.scrollWidth}px wide on a ${width}px screen`);
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
while (walker.nextNode()) {
  const node = walker.currentNode;
  if (!node.textContent.trim() || node.parentElement.closest('select, option, script')) continue;
  let box = node.parentElement;
  while (box.parentElement && ['inline', 'contents'].includes(getComputedStyle(box).display)) box = box.parentElement;
  const outer = box.getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(node);
  for (const line of range.getClientRects()) {
    if (line.width === 0) continue;
    if (line.left < outer.left - 1 || line.right > outer.right + 1 || line.right > width + 1)
      problems.push(`"${node.textContent.trim().slice(0, 40)}" spills out of <${box.tagName.toLowerCase()} class="${box.className}">`);
  }
}
return problems.slice(0, 10);
"""

INJECTED_JS = """
const found = [];
for (const element of document.querySelectorAll('*'))
  for (const attribute of element.attributes)
    if (attribute.name.startsWith('on')) found.push(`${element.tagName} ${attribute.name}`);
for (const image of document.querySelectorAll('img')) found.push('img ' + image.src);
for (const link of document.querySelectorAll('a[href]'))
  if (link.getAttribute('href').trim().toLowerCase().startsWith('javascript:')) found.push('a ' + link.href);
for (const script of document.querySelectorAll('script'))
  if (script.getAttribute('src') !== '/static/app.js') found.push('script ' + script.outerHTML.slice(0, 60));
return found;
"""


class Session:
    def __init__(self, base):
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--hide-scrollbars", "--force-device-scale-factor=1", "--window-size=1280,800"):
            options.add_argument(argument)
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.set_page_load_timeout(30)
        # A page reached by a form may still be loading when the next element is asked for.
        self.driver.implicitly_wait(5)
        self.base = base

    def open(self, path):
        self.driver.get(self.base + path)

    def css(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def all(self, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def log_in(self, who):
        self.driver.delete_all_cookies()
        self.open("/login")
        self.css("input[name=name]").send_keys(who[0])
        self.css("input[name=password]").send_keys(who[1])
        self.css("form[action='/login'] button").click()
        self.wait_for("header .who .name", who[0])

    def cookie(self):
        value = self.driver.get_cookie(COOKIE)
        if not value or not value.get("httpOnly") or value.get("sameSite") != "Strict":
            fail(f"the session cookie is {value}")
        return value["value"]

    def token(self):
        return self.css("form[action='/logout'] input[name=csrf]").get_attribute("value")

    # A request beside the browser, in its session (the API accepts the page's token).
    def request(self, path, method="GET", body=None, content_type="application/json"):
        headers = {"Cookie": f"{COOKIE}={self.cookie()}", "X-CSRF-Token": self.token()}
        if body is not None:
            headers["Content-Type"] = content_type
        request = urllib.request.Request(self.base + path, data=body, method=method, headers=headers)
        try:
            with urllib.request.urlopen(request) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    # The text of `selector` once it holds `expected` (a navigation may still be under way).
    def wait_for(self, selector, expected, seconds=10):
        import time
        deadline = time.monotonic() + seconds
        seen = ""
        while time.monotonic() < deadline:
            try:
                seen = " ".join(element.text for element in self.all(selector))
            except StaleElementReferenceException:
                continue
            if expected in seen:
                return seen
            time.sleep(0.1)
        fail(f"waited for {expected!r} in {selector}, saw {seen!r}")

    def no_alert(self):
        try:
            alert = self.driver.switch_to.alert
            fail(f"an alert fired: {alert.text}")
        except NoAlertPresentException:
            pass

    def screenshot(self, path, width, height, full=False):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
        self.driver.refresh()
        problems = self.driver.execute_script(TEXT_FITS_JS)
        if problems:
            fail(f"{os.path.basename(path)}: text does not fit: {problems}")
        params = {"format": "png"}
        if full:
            page_height = self.driver.execute_script("return document.documentElement.scrollHeight")
            params.update(captureBeyondViewport=True, clip={"x": 0, "y": 0, "width": width, "height": page_height, "scale": 1})
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", params)
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["data"]))
        image = Image.open(path).convert("RGB")
        if image.width != width:
            fail(f"{os.path.basename(path)} is {image.width}px wide, not {width}")
        return image


def colour_counts(image, colours):
    wanted = {rgb: name for name, rgb in colours.items()}
    counts = dict.fromkeys(colours, 0)
    for rgb, count in ((rgb, count) for count, rgb in image.getcolors(maxcolors=1 << 24)):
        if rgb in wanted:
            counts[wanted[rgb]] += count
    return counts


def issue_pin_in_form(browser, player):
    browser.open("/piny")
    browser.css("input[name=player]").send_keys(player)
    browser.css("form[action='/piny'] button[type=submit]").click()
    pin = browser.css("#nowy-pin").text
    if not re.fullmatch(r"\d{6}", pin):
        fail(f"the PIN form shows {pin!r}")
    # The script, served by the server itself under its policy, shows the copy button.
    if not browser.css("button.copy").is_displayed():
        fail("the copy button stays hidden: app.js did not run")
    listed = [cell.text for cell in browser.all("table.pins td[data-label=PIN]")]
    if pin not in listed:
        fail(f"the new PIN {pin} is not among the active ones {listed}")
    return pin


def upload(browser, player, report):
    status, body = browser.request("/api/staff/pins", "POST", json.dumps({"player": player}).encode())
    if status != 201:
        fail(f"issuing a PIN through the API from the session answered {status} {body!r}")
    pin = json.loads(body)["pin"]
    request = urllib.request.Request(f"{browser.base}/api/ac/report?pin={pin}", data=json.dumps(report).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request) as answer:
        if answer.status != 200:
            fail(f"the upload answered {answer.status}")
    return pin


def report_with(verdict, score, findings, os_name="Windows 11 Pro"):
    return {"scanner_version": "1.0.0", "started": 1765000000, "duration_ms": 4321,
            "machine": {"os": os_name, "uptime_s": 3600, "is_admin": True, "boot_time": 1764990000},
            "verdict": verdict, "score": score, "findings": findings,
            "stats": {"jars": 12, "memory_scan_ms": 850, "prefetch_files": 140}, "errors": ["Prefetch: brak dostepu"]}


def finding(severity, title, category="mod", **extra):
    return {"severity": severity, "category": category, "title": title, "detail": f"Szczegoly: {title}", **extra}


def open_report_of(browser, pin):
    browser.open("/")
    for row in browser.all("table.reports tbody tr"):
        if row.find_element(By.CSS_SELECTOR, "td[data-label=PIN]").text == pin:
            cells = {cell.get_attribute("data-label"): cell for cell in row.find_elements(By.CSS_SELECTOR, "td")}
            summary = (cells["Werdykt"].text, cells["Punkty"].text)
            cells["Gracz"].find_element(By.CSS_SELECTOR, "a").click()
            browser.css(".banner")  # the report page has loaded
            return summary
    fail(f"the inbox has no report under PIN {pin}")


def scenario_scan(args, browser, pin):
    home = os.path.join(os.environ["E2E_TMP"], "home")
    for folder in ("AppData/Roaming", "AppData/Local"):
        os.makedirs(os.path.join(home, folder), exist_ok=True)

    def host(path):
        if os.environ.get("E2E_MODE") != "wine":
            return path
        return subprocess.run(["winepath", "-w", path], capture_output=True, text=True, check=True).stdout.strip()

    env = dict(os.environ, USERPROFILE=host(home), APPDATA=host(os.path.join(home, "AppData/Roaming")),
               LOCALAPPDATA=host(os.path.join(home, "AppData/Local")))
    command = ["--cli", "--no-pause", "--server", browser.base, pin]
    command = (["wine", args.scanner] if os.environ.get("E2E_MODE") == "wine" else [args.scanner]) + command
    run = subprocess.run(["timeout", "240"] + command, env=env, capture_output=True, stdin=subprocess.DEVNULL)
    out = run.stdout.decode("utf-8", "replace")
    if run.returncode != 0 or "Raport przyjety. Dziekujemy!" not in out:
        fail(f"the scan exited {run.returncode}:\n{out[-2000:]}\n{run.stderr.decode('utf-8', 'replace')[-500:]}")
    result = re.search(r"Wynik: \x1b\[1;\d+m([A-Z ]+)\x1b\[0m \(punkty: (\d+)\)", out)
    if not result:
        fail(f"no result line in the console:\n{out[-2000:]}")
    listed = open_report_of(browser, pin)
    if listed != result.group(1, 2):
        fail(f"the inbox says {listed}, the console {result.group(1, 2)}")
    if browser.css(".banner .verdict-big").text != result.group(1):
        fail("the report page's banner differs from the console")
    report_id = browser.driver.current_url.rsplit("/", 1)[1]
    status, raw = browser.request(f"/raport/{report_id}.json")
    uploaded = json.loads(raw)
    shown = sorted(element.get_attribute("textContent") for element in browser.all(".finding .title"))
    if status != 200 or shown != sorted(item["title"] for item in uploaded["findings"]):
        fail(f"the page shows the titles {shown}, the upload has {[item['title'] for item in uploaded['findings']]}")
    print(f"scan: {result.group(1)} {result.group(2)}, {len(shown)} findings on the page")


def scenario_shots(browser, shots):
    for verdict, score, player in (("clean", 0, "Czysty_Gracz"), ("suspicious", 25, "Ktos_Podejrzany")):
        upload(browser, player, report_with(verdict, score, [finding("medium", "Nieznany mod z rzadka nazwa")] if score else []))
    every = [finding(severity, title, category, path=path, time=1764999000, evidence=evidence)
             for severity, title, category, path, evidence in (
                 ("critical", "Klient cheatow w folderze mods", "mod", "C:\\Users\\Gracz\\AppData\\Roaming\\.minecraft\\mods\\wurst-client-7.41.jar",
                  "net/wurstclient/hacks/XRayHack.class"),
                 ("high", "Uruchomiono narzedzie czyszczace", "prefetch", "C:\\Windows\\Prefetch\\CLEANER.EXE-1A2B3C4D.pf", "cleaner.exe"),
                 ("medium", "Podejrzana paczka zasobow", "resourcepack", "C:\\Users\\Gracz\\AppData\\Roaming\\.minecraft\\resourcepacks\\xray_ultimate.zip", "xray"),
                 ("low", "Usuniety plik .jar", "deleted", "C:\\$Recycle.Bin\\S-1-5-21\\$R1X2Y3Z.jar", "meteor"),
                 ("info", "Dziennik zdarzen wyczyszczony dawno temu", "eventlog", "Security", "EventID 1102"))]
    pin = upload(browser, "Wielki_Cheater", report_with("cheating", 275, every))
    open_report_of(browser, pin)
    report_path = browser.driver.current_url[len(browser.base):]
    for width, height in SCREENS:
        browser.open("/")
        image = browser.screenshot(os.path.join(shots, f"inbox-{width}.png"), width, height, full=True)
        counts = colour_counts(image, VERDICT_COLOURS)
        if min(counts.values()) < 40:
            fail(f"inbox at {width}x{height}: verdict colour pixels {counts}")
        browser.open(report_path)
        image = browser.screenshot(os.path.join(shots, f"report-{width}.png"), width, height, full=True)
        counts = colour_counts(image, SEVERITY_COLOURS)
        if min(counts.values()) < 40 or colour_counts(image, VERDICT_COLOURS)["cheating"] < 40:
            fail(f"report at {width}x{height}: severity colour pixels {counts}")
        # The first screen as a viewer sees it, for the README.
        browser.open("/")
        browser.screenshot(os.path.join(shots, f"inbox-{width}-screen.png"), width, height)
        browser.open(report_path)
        browser.screenshot(os.path.join(shots, f"report-{width}-screen.png"), width, height)
    browser.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    print("shots: verdict and severity colours present, text inside its boxes at " +
          ", ".join(f"{w}x{h}" for w, h in SCREENS))


def scenario_hostile(browser):
    findings = [finding("critical" if index == 0 else "high", payload, path=payload, evidence=payload)
                for index, payload in enumerate(PAYLOADS)]
    for item, payload in zip(findings, PAYLOADS):
        item["detail"] = payload
        item["session"] = payload
    report = report_with("cheating", 300, findings, os_name=PAYLOADS[1])
    report["errors"] = PAYLOADS
    report["stats"] = {PAYLOADS[0]: 1}
    pin = upload(browser, "Zly_Gracz", report)
    browser.open("/")
    browser.no_alert()
    top = [cell for cell in browser.all("td.top-title bdi")
           if cell.get_attribute("textContent") == PAYLOADS[0] and cell.get_attribute("title") == PAYLOADS[0]]
    if not top:
        fail("the inbox does not show the strongest finding's title literally in text and attribute")
    open_report_of(browser, pin)
    browser.no_alert()
    injected = browser.driver.execute_script(INJECTED_JS)
    if injected:
        fail(f"elements or attributes were injected: {injected}")
    for selector in (".finding .title", ".finding .detail bdi", ".finding .path bdi", ".finding .evidence bdi",
                     ".finding .session bdi", "ul.errors bdi"):
        shown = sorted(element.get_attribute("textContent") for element in browser.all(selector))
        if shown != sorted(PAYLOADS):
            fail(f"{selector} shows {shown}")
    facts = [element.get_attribute("textContent") for element in browser.all("dl.facts dd bdi")]
    if PAYLOADS[1] not in facts:
        fail(f"the machine facts show {facts}")
    print(f"hostile: {len(PAYLOADS)} payloads shown literally in 6 places, nothing injected, no alert")


class AttackerPage(http.server.BaseHTTPRequestHandler):
    target = ""

    def do_GET(self):
        page = (f'<!DOCTYPE html><html><body onload="document.forms[0].submit()">'
                f'<form method="post" action="{self.target}/piny"><input name="player" value="Ofiara_CSRF">'
                f'<input name="ttl" value="30"></form></body></html>').encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def log_message(self, *args):
        pass


def scenario_refusals(browser):
    AttackerPage.target = browser.base
    attacker = http.server.ThreadingHTTPServer(("127.0.0.1", 0), AttackerPage)
    threading.Thread(target=attacker.serve_forever, daemon=True).start()
    try:
        browser.driver.get(f"http://127.0.0.1:{attacker.server_address[1]}/")
        browser.wait_for("main", "Formularz wygasl")
    finally:
        attacker.shutdown()
    browser.open("/piny")
    if "Ofiara_CSRF" in browser.css("main").text:
        fail("the cross-site post issued a PIN")

    browser.log_in(MODERATOR)
    browser.open("/sygnatury")
    if browser.driver.execute_script("return document.querySelector('input[name=dokument]') !== null"):
        fail("a moderator is offered the signature upload")
    # The moderator's own page, with the form the server does not offer added to it.
    browser.driver.execute_script("""
      const form = document.createElement('form');
      form.method = 'post'; form.action = '/sygnatury'; form.enctype = 'multipart/form-data';
      for (const [name, value] of [['csrf', arguments[0]], ['dokument', '{"version":50,"clients":[]}']]) {
        const field = document.createElement('textarea'); field.name = name; field.value = value; form.append(field);
      }
      document.body.append(form); form.submit();""", browser.token())
    browser.wait_for("main h1", "Brak uprawnien")
    status, _ = browser.request("/api/staff/signatures", "PUT", b'{"version":50,"clients":[]}')
    if status != 403:
        fail(f"a moderator's upload through the API answered {status}")

    browser.log_in(ADMIN)
    folder = os.environ["E2E_TMP"]
    for name, document, expected in (("zly.json", '{"clients":[]}', "missing field `version`"),
                                     ("dobry.json", '{"version":9,"clients":[{"name":"Nowy","severity":"high"}]}', "Opublikowano wersje 9.")):
        path = os.path.join(folder, name)
        with open(path, "w") as out:
            out.write(document)
        browser.open("/sygnatury")
        browser.css("input[name=dokument]").send_keys(path)
        browser.css("form[action='/sygnatury'] button").click()
        browser.wait_for("main p", expected)
    if browser.css(".big").text != "9":
        fail("the current version is not 9 after publishing")
    print("refusals: cross-site post and moderator upload refused; the mapping's error shown")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", required=True)
    parser.add_argument("--scanner", required=True)
    parser.add_argument("--scenarios", default="all")
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    browser = Session(f"http://127.0.0.1:{args.port}")
    try:
        browser.log_in(ADMIN)
        pin = issue_pin_in_form(browser, "Gracz_Skanu")
        print(f"pin: issued {pin} in the form")
        scenario_scan(args, browser, pin)
        if args.scenarios == "all":
            scenario_shots(browser, args.shots)
            scenario_hostile(browser)
            scenario_refusals(browser)
    finally:
        browser.driver.quit()


if __name__ == "__main__":
    main()
