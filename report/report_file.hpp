#pragma once
// The player's own copy of the report: indented JSON in a file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/records.hpp"

namespace corvid::report {

// Writes the indented report JSON, creating or replacing the file; the error is the
// system's description.
std::expected<void, std::string> save_report(const std::filesystem::path& path, const core::ScanReport& report);

// USERPROFILE\Desktop\CorvidAC-raport-{started}.json; "Desktop" relative to the current
// folder when USERPROFILE is not set.
std::filesystem::path desktop_report_path(const core::ScanReport& report,
                                          const std::optional<std::filesystem::path>& userprofile);

}  // namespace corvid::report
