#!/usr/bin/python3
"""Checks the findings of a whole run while the stand-in game and tools were running.

Under Wine the prefix runs nothing else, so the findings must be exactly these. Natively
the machine may run other programs: there the findings about the stand-ins, and the
memory findings, must be exactly these."""
import json
import sys

import unreadable_here

mode, report_path, game = sys.argv[1:4]
report = json.load(open(report_path, encoding="utf-8"))
sep = "\\" if mode == "wine" else "/"
java = "javaw.exe" if mode == "wine" else "java"
agent = "C:\\tools\\evil-agent.jar" if mode == "wine" else f"{game}/tools/evil-agent.jar"


def fail(message):
    sys.exit(f"FAIL: {message}\n--- report ---\n{json.dumps(report, indent=1, ensure_ascii=False)}")


def in_game(finding):
    path = finding.get("path", "")
    return path.lower().startswith(game.lower() + sep) or path == agent


# The event log step's uptime finding has whole runs of its own.
findings = [f for f in report["findings"] if f["category"] != "system"]
if mode != "wine":
    findings = [f for f in findings if in_game(f) or f["category"] == "memory"]
summary = sorted((f["severity"], f["category"], f["title"]) for f in findings)
expected = sorted([
    ("critical", "process", "Wurst Client"),
    ("medium", "process", "Narzedzie do czyszczenia sladow"),
    ("high", "process", "Nieznany -javaagent w Minecrafcie"),
    ("critical", "memory", "Wurst Client"),
    ("critical", "memory", "Meteor Client"),
    ("medium", "memory", "Wstrzykniety klient (heurystyka)"),
] + ([("medium", "memory", "DLL wstrzykniety z folderu tymczasowego")] if mode == "wine" else []))
if summary != expected:
    fail(f"findings {summary}")

by_title = {(f["category"], f["title"]): f for f in findings}
tool = by_title[("process", "Wurst Client")]
if tool["path"].lower() != f"{game}{sep}Wurst-Client.exe".lower() or not tool["evidence"].startswith("pid "):
    fail("the Wurst-Client.exe finding")
if not tool["detail"].startswith("Uruchomiony proces Wurst-Client.exe pasuje"):
    fail("the Wurst-Client.exe detail")
cleaner = by_title[("process", "Narzedzie do czyszczenia sladow")]
if not cleaner["evidence"].endswith(", dopasowanie: ccleaner"):
    fail("the cleaner evidence")
unknown_agent = by_title[("process", "Nieznany -javaagent w Minecrafcie")]
if unknown_agent["path"] != agent or "(evil-agent.jar)" not in unknown_agent["detail"]:
    fail("the agent finding")
if unknown_agent["evidence"] != f"-javaagent:{agent}":
    fail("the agent evidence")
wurst = by_title[("memory", "Wurst Client")]
if f"Minecrafta ({java}, pid " not in wurst["detail"] or not wurst["evidence"].startswith("net.wurstclient.hacks | "):
    fail("the Wurst memory finding")
meteor = by_title[("memory", "Meteor Client")]
if "(UTF-16, " not in meteor["detail"] or not meteor["evidence"].startswith("meteordevelopment/meteorclient | "):
    fail("the Meteor memory finding")
heuristic = by_title[("memory", "Wstrzykniety klient (heurystyka)")]
if "(2 roznych)" not in heuristic["detail"] or not heuristic["evidence"].startswith("clickgui.class, module/combat/ | "):
    fail("the heuristic finding")
if mode == "wine":
    injected = by_title[("memory", "DLL wstrzykniety z folderu tymczasowego")]
    if injected["evidence"].lower() != "corvid-test-inject.dll" or "\\temp\\" not in injected["path"].lower():
        fail("the injected library finding")
    if unreadable_here.other_errors(report["errors"]):
        fail("errors")
# The stand-in game started during this boot and before the scan; every finding with a
# time at or after its start is tied to the game session, the others at or after the boot
# to the boot.
machine = report["machine"]
game_started = machine.get("game_started")
if game_started is None or not machine["boot_time"] <= game_started <= report["started"] + 1:
    fail(f"game start {machine}")
for finding in report["findings"]:
    time = finding.get("time")
    expected = None if time is None else "game" if time >= game_started else "boot" if time >= machine["boot_time"] else None
    if finding.get("session") != expected:
        fail(f"session of {finding}")
stats = report["stats"]
if stats.get("java_processes", 0) < 1 or "memory_mb_scanned" not in stats or stats.get("memory_scan_timeout"):
    fail(f"statistics {stats}")
print(f"{mode}: {len(report['findings'])} findings, {stats.get('processes')} processes, "
      f"{stats.get('memory_mb_scanned')} MB scanned in {stats.get('memory_scan_ms')} ms")
