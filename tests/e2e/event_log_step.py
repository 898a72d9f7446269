"""The event log step's part of a whole run's report, for the whole-run checks.

The step always reports the uptime (category system), and a restart finding when the
computer started less than 30 minutes ago, which a fresh test machine may have done. The
logs themselves cannot be read natively (no Windows logs) nor under Wine (its EvtQuery
fails without setting an error), so each log gives an error text instead of findings."""
import re

STEP_PREFIX = "Dziennik zdarzeń: "
POINTS = {"info": 0, "low": 5, "medium": 20, "high": 50, "critical": 100}
UNAVAILABLE = {
    "linux": "dzienniki zdarzen Windows sa niedostepne w tym systemie",
    "wine": "zapytanie nie powiodlo sie, system nie podal przyczyny",
}


def services_step_finding(finding):
    return finding["category"] == "system" and finding["title"].startswith(("Usluga ", "Sterownik "))


def split(report):
    """(the step's findings, the other findings, the step's errors, the other errors)"""
    own = [f for f in report["findings"] if f["category"] in ("system", "eventlog") and not services_step_finding(f)]
    others = [f for f in report["findings"] if f["category"] not in ("system", "eventlog")]
    own_errors = [e for e in report["errors"] if e.startswith(STEP_PREFIX)]
    other_errors = [e for e in report["errors"] if not e.startswith(STEP_PREFIX)]
    return own, others, own_errors, other_errors


def check(report, mode):
    """Checks the step's findings, errors and statistics; returns its findings' points."""
    own, _, own_errors, _ = split(report)
    started = report["started"]
    uptime = [f for f in own if f["title"] == "Czas pracy systemu"]
    if len(uptime) != 1:
        raise AssertionError(f"one uptime finding expected: {own}")
    uptime = uptime[0]
    match = re.fullmatch(r"Komputer dziala od (\d+) min\.", uptime["detail"])
    # The uptime is read again in the step, so its start may fall a second before the
    # report's boot time; at or after it, the finding is tied to the boot.
    keys = {"severity", "category", "title", "detail", "time"}
    boot_time = report["machine"]["boot_time"]
    if uptime["time"] >= boot_time:
        keys.add("session")
    if not match or uptime["severity"] != "info" or set(uptime) != keys or uptime.get("session", "boot") != "boot":
        raise AssertionError(f"uptime finding {uptime}")
    minutes = int(match.group(1))
    up_s = started - uptime["time"]
    if not minutes * 60 <= up_s < (minutes + 1) * 60 or up_s > report["machine"]["uptime_s"] + 1:
        raise AssertionError(f"uptime {minutes} min, start {uptime['time']}, scan {started}, "
                             f"machine uptime {report['machine']['uptime_s']} s")
    expected_restart = []
    if minutes < 10:
        expected_restart = [{"severity": "medium", "category": "system", "title": "Restart tuz przed skanem",
                             "detail": f"Komputer zostal uruchomiony {minutes} min przed skanem - restart czysci "
                                       "pamiec procesow i czesc sladow."}]
    elif minutes < 30:
        expected_restart = [{"severity": "low", "category": "system", "title": "Niedawny restart",
                             "detail": f"Komputer zostal uruchomiony {minutes} min przed skanem."}]
    restart = [f for f in own if f is not uptime]
    if restart != expected_restart:
        raise AssertionError(f"restart findings {restart}, expected {expected_restart}")
    security = (f"dziennik Security: Security: {UNAVAILABLE[mode]}" if report["machine"]["is_admin"]
                else "dziennik Security wymaga administratora")
    expected_errors = [f"{STEP_PREFIX}dziennik System: System: {UNAVAILABLE[mode]}", STEP_PREFIX + security]
    if own_errors != expected_errors:
        raise AssertionError(f"errors {own_errors}, expected {expected_errors}")
    if "events" in report["stats"] or "boots" in report["stats"]:
        raise AssertionError(f"log statistics without a log: {report['stats']}")
    return sum(POINTS[f["severity"]] for f in own)


SERVICES_PREFIX = "Usługi i sesja: "
NO_SERVICE_MANAGER = "menedzer uslug Windows niedostepny na tym systemie"


def check_services(report, mode):
    """The services step: natively no service manager; under Wine none of the five exist.
    Neither can read the logs."""
    errors = [e[len(SERVICES_PREFIX):] for e in report["errors"] if e.startswith(SERVICES_PREFIX)]
    expected = [NO_SERVICE_MANAGER] if mode == "linux" else []
    security = (f"dziennik Security: Security: {UNAVAILABLE[mode]}" if report["machine"]["is_admin"]
                else "dziennik Security wymaga administratora")
    expected += [f"dziennik System: System: {UNAVAILABLE[mode]}", security,
                 f"dziennik Application: Application: {UNAVAILABLE[mode]}"]
    if errors != expected:
        raise AssertionError(f"services errors {errors}, expected {expected}")
    services = report["stats"].get("services")
    if services != (0 if mode == "linux" else 5):
        raise AssertionError(f"services statistic {services}")
    check_wine_event_log_service([f for f in report["findings"] if services_step_finding(f)], report, mode)


WINE_EVENT_LOG_STOPPED = "Usluga EventLog zatrzymana"


def check_wine_event_log_service(findings, report, mode):
    """Wine runs an EventLog service, started with the prefix, long after the host's boot
    (whose uptime Wine reports): the step sees it restarted, or stopped when it has not started
    yet. Nothing else natively."""
    boot_time = report["machine"]["boot_time"]
    expected = []
    restarted = [f for f in findings if f["title"] == "Usluga EventLog uruchomiona ponownie"]
    # Right after the prefix's wineserver starts, its EventLog service may not run yet.
    stopped = [f for f in findings if f["title"] == WINE_EVENT_LOG_STOPPED]
    if stopped and (mode != "wine" or restarted or len(stopped) > 1 or stopped[0]["severity"] != "high"
                    or stopped[0]["category"] != "system"):
        raise AssertionError(f"EventLog stopped {stopped}")
    if mode == "wine" and restarted:
        f = restarted[0]
        minutes = (f["time"] - boot_time) // 60
        expected = [{"severity": "high", "category": "system", "title": "Usluga EventLog uruchomiona ponownie",
                     "detail": f"Proces uslugi EventLog wystartowal {minutes} min po uruchomieniu komputera - "
                               "ponowny start czysci to, co usluga trzymala w pamieci.",
                     "time": f["time"], "evidence": f["evidence"], "session": "boot"}]
        if f["time"] - boot_time <= 600 or not f["evidence"].startswith("EventLog: pid "):
            raise AssertionError(f"EventLog restart {f}")
    others = [f for f in findings if f not in restarted and f not in stopped]
    if restarted != expected or (mode == "linux" and others):
        raise AssertionError(f"service findings {findings}")
    return others
