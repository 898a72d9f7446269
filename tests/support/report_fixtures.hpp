#pragma once
// A report as the scanner writes it, with every member filled and the edges a reader must
// take: every severity and category, optional members present and absent, control
// characters, the largest counters, a negative time.
#include "core/records.hpp"

namespace corvid::testing {

inline core::ScanReport full_report() {
  core::ScanReport report;
  report.scanner_version = "1.0.0";
  report.started = -5;
  report.duration_ms = 18446744073709551615ULL;
  report.machine = {"Windows 10 Home", 12, false};
  report.verdict = "cheating";
  report.score = 1000;
  // Every severity and category, with and without the optional members.
  for (int i = 0; i < 10; ++i) {
    core::Finding finding{static_cast<core::Severity>(i % 5), static_cast<core::Category>(i), "Tytuł \"\t\x1b",
                          "Szczegół", {}, {}, {}};
    if (i % 2 == 0) finding.path = "C:\\Users\\gracz\\mods\\x.jar";
    if (i % 3 == 0) finding.time = -1;
    if (i % 4 == 0) core::with_evidence(finding, "net.wurstclient");
    report.findings.push_back(finding);
  }
  report.stats = {{"jars", 0}, {"usn_records", 18446744073709551615ULL}};
  report.errors = {"Prefetch: brak", "Rejestr systemu: nic"};
  return report;
}

}  // namespace corvid::testing
