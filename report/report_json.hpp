#pragma once
// The report leaves the program as JSON: indented in the file, compact in the upload.
// Key order, the omission of absent members and the escaping are fixed, because the
// server and the staff's tools read them.
#include <string>

#include "core/records.hpp"

namespace corvid::report {

std::string report_json_pretty(const core::ScanReport& report);
std::string report_json_compact(const core::ScanReport& report);
// One finding as the report writes it, compact (the staff's inspector prints it).
std::string finding_json_compact(const core::Finding& finding);

}  // namespace corvid::report
