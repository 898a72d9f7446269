#!/usr/bin/python3
"""Checks the console output and report file of one `--cli --offline --no-pause --json` run."""
import json
import re
import sys

stdout_path, report_path, report_arg = sys.argv[1:4]
out = open(stdout_path, "rb").read().decode("utf-8")

def fail(message):
    sys.exit(f"FAIL: {message}\n--- output ---\n{out}")

banner = "\x1b[1;31mCorvid Anti-Cheat v1.0.0\x1b[0m - skaner dla graczy CorvidSMP (tryb konsolowy)\n\n"
if not out.startswith(banner):
    fail("banner missing")

steps = ["Mody i resource packi", "Logi Minecrafta", "Procesy i pamięć gry", "Prefetch",
         "Rejestr systemu", "Kosz i usunięte pliki", "Dziennik zdarzeń"]
found = re.findall(r"  \[\.\.\] (.+?)\r  \[\x1b\[32mOK\x1b\[0m\] (.+?)  \(\d+\.\ds\)\n", out)
if [a for a, _ in found] != steps or [b for _, b in found] != steps:
    fail(f"step lines: {found}")

if "\n  Nic podejrzanego nie znaleziono.\n" not in out:
    fail("nothing-found line missing")
if "\n  Wynik: \x1b[1;32mCZYSTO\x1b[0m (punkty: 0)\n" not in out:
    fail("result line missing")
if f"  Raport zapisany: {report_arg}\n" not in out:
    fail("saved line missing")
if "Nacisnij Enter" in out:
    fail("--no-pause still paused")

text = open(report_path, "rb").read().decode("utf-8")
report = json.loads(text)
keys = list(report.keys())
if keys != ["scanner_version", "started", "duration_ms", "machine", "verdict", "score", "findings", "stats", "errors"]:
    fail(f"report keys {keys}")
if list(report["machine"].keys()) != ["os", "uptime_s", "is_admin"]:
    fail("machine keys")
# A machine without a running game: the process step says so in its one info finding.
not_running = {"severity": "info", "category": "memory", "title": "Minecraft nie byl uruchomiony",
               "detail": "Minecraft nie byl uruchomiony podczas skanu - pominieto skan pamieci. Skan pamieci "
                         "(ghost clienty wstrzykniete do gry) ma sens tylko przy wlaczonej grze."}
# Without a Windows registry the registry step says so; nothing else may go wrong.
no_registry = "Rejestr systemu: rejestr Windows niedostepny na tym systemie"
errors = [e for e in report["errors"] if e != no_registry]
if report["verdict"] != "clean" or report["score"] != 0 or report["findings"] != [not_running] or errors != []:
    fail(f"report content {report}")
if report["stats"].get("java_processes") != 0 or report["stats"].get("memory_mb_scanned") != 0 \
        or report["stats"].get("processes", 0) < 1:
    fail(f"process statistics {report['stats']}")
if report["scanner_version"] != "1.0.0" or not isinstance(report["started"], int):
    fail("version or start time")
# Two-space indentation, empty containers as [] and {}, no trailing line feed, raw UTF-8.
if json.dumps(report, indent=2, ensure_ascii=False) != text:
    fail("report layout differs from the indented form")
print(f"report ok: {report['machine']['os']}, admin={report['machine']['is_admin']}")
