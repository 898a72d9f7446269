#pragma once
// Where the player's own copy of the report goes.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/records.hpp"

namespace corvid::report {

// USERPROFILE\Desktop\CorvidAC-raport-{started}.json; "Desktop" relative to the current
// folder when USERPROFILE is not set.
std::filesystem::path desktop_report_path(const core::ScanReport& report,
                                          const std::optional<std::filesystem::path>& userprofile);

}  // namespace corvid::report
