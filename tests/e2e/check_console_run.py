#!/usr/bin/python3
"""Checks the console output and report file of one `--cli --offline --no-pause --json` run."""
import json
import re
import sys

import event_log_step
import unreadable_here

stdout_path, report_path, report_arg, mode = sys.argv[1:5]
out = open(stdout_path, "rb").read().decode("utf-8")

def fail(message):
    sys.exit(f"FAIL: {message}\n--- output ---\n{out}")

banner = "\x1b[1;31mCorvid Anti-Cheat v1.0.0\x1b[0m - skaner dla graczy CorvidSMP (tryb konsolowy)\n\n"
if not out.startswith(banner):
    fail("banner missing")

steps = ["Mody i resource packi", "Logi Minecrafta", "Procesy i pamięć gry", "Prefetch",
         "Rejestr systemu", "Kosz i usunięte pliki", "Dziennik zdarzeń", "Usługi i sesja"]
found = re.findall(r"  \[\.\.\] (.+?)\r  \[(.+?)\] (.+?)  \(\d+\.\ds\)\n", out)
if [a for a, _, _ in found] != steps or [b for _, _, b in found] != steps:
    fail(f"step lines: {found}")
if f"  Raport zapisany: {report_arg}\n" not in out:
    fail("saved line missing")
if "Nacisnij Enter" in out:
    fail("--no-pause still paused")

text = open(report_path, "rb").read().decode("utf-8")
report = json.loads(text)
keys = list(report.keys())
if keys != ["scanner_version", "started", "duration_ms", "machine", "verdict", "score", "findings", "stats", "errors"]:
    fail(f"report keys {keys}")
# No game runs, so no game start; the logon time needs an explorer.exe in our session.
if list(report["machine"].keys()) not in (["os", "uptime_s", "is_admin", "boot_time"],
                                          ["os", "uptime_s", "is_admin", "boot_time", "logon_time"]):
    fail(f"machine keys {list(report['machine'].keys())}")
# The boot time comes from the uptime at the start, uptime_s from the uptime at the end: they
# differ by the scan's whole seconds at most.
lag = report["started"] - report["machine"]["boot_time"] - report["machine"]["uptime_s"]
if not -(report["duration_ms"] // 1000 + 1) <= lag <= 0:
    fail(f"boot time {report['machine']}")
# A machine without a running game: the process step says so in its one info finding.
not_running = {"severity": "info", "category": "memory", "title": "Minecraft nie byl uruchomiony",
               "detail": "Minecraft nie byl uruchomiony podczas skanu - pominieto skan pamieci. Skan pamieci "
                         "(ghost clienty wstrzykniete do gry) ma sens tylko przy wlaczonej grze."}
# The event log step reports the uptime, and a restart on a machine started less than
# 30 minutes ago; the Windows logs cannot be read here.
try:
    points = event_log_step.check(report, mode)
    event_log_step.check_services(report, mode)
except AssertionError as error:
    fail(f"event log step: {error}")
own, others, _, other_errors = event_log_step.split(report)
other_errors = unreadable_here.other_errors(other_errors)
if others != [not_running] or other_errors != []:
    fail(f"report content {report}")
medium_or_higher = sum(1 for f in own if f["severity"] in ("medium", "high", "critical"))
marks = ["\x1b[32mOK\x1b[0m"] * 6 + [f"\x1b[31m{medium_or_higher} znal.\x1b[0m" if medium_or_higher else "\x1b[32mOK\x1b[0m"]
services_findings = [f for f in report["findings"] if event_log_step.services_step_finding(f)]
services_serious = sum(1 for f in services_findings if f["severity"] in ("medium", "high", "critical"))
marks.append(f"\x1b[31m{services_serious} znal.\x1b[0m" if services_serious else "\x1b[32mOK\x1b[0m")
points += sum(event_log_step.POINTS[f["severity"]] for f in services_findings)
if [m for _, m, _ in found] != marks:
    fail(f"step marks: {found}")
verdict, colour, label = ("clean", "32", "CZYSTO") if points < 20 else ("suspicious", "33", "PODEJRZANE")
if report["verdict"] != verdict or report["score"] != points:
    fail(f"verdict and score {report['verdict']} {report['score']}, expected {verdict} {points}")
if all(f["severity"] == "info" for f in report["findings"]) != ("\n  Nic podejrzanego nie znaleziono.\n" in out):
    fail("nothing-found line")
if f"\n  Wynik: \x1b[1;{colour}m{label}\x1b[0m (punkty: {points})\n" not in out:
    fail("result line missing")
if report["stats"].get("java_processes") != 0 or report["stats"].get("memory_mb_scanned") != 0 \
        or report["stats"].get("processes", 0) < 1:
    fail(f"process statistics {report['stats']}")
if report["scanner_version"] != "1.0.0" or not isinstance(report["started"], int):
    fail("version or start time")
# Two-space indentation, empty containers as [] and {}, no trailing line feed, raw UTF-8.
if json.dumps(report, indent=2, ensure_ascii=False) != text:
    fail("report layout differs from the indented form")
print(f"report ok: {report['machine']['os']}, admin={report['machine']['is_admin']}")
