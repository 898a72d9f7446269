#pragma once
// An uploaded report is checked against the records the scanner writes it from: every
// member the scanner always writes must be there with its type, severities, categories
// and the verdict must be known names. Members a newer scanner may add are skipped.
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "server/store.hpp"

namespace corvid::server {

inline constexpr std::string_view REPORT_ERROR_PREFIX = "Niepoprawny raport: ";

// The report, or "Niepoprawny raport: ..." saying what is wrong.
Result<core::ScanReport> read_report(std::string_view json);
ReportSummary summarize(const core::ScanReport& report);

}  // namespace corvid::server
