#include "report/report_file.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"
#include "report/report_json.hpp"

namespace corvid::report {

std::expected<void, std::string> save_report(const std::filesystem::path& path, const core::ScanReport& report) {
  return platform::write_whole_file(path, report_json_pretty(report));
}

std::filesystem::path desktop_report_path(const core::ScanReport& report,
                                          const std::optional<std::filesystem::path>& userprofile) {
  const std::filesystem::path folder = userprofile ? *userprofile / "Desktop" : std::filesystem::path("Desktop");
  return folder / fmt::format("CorvidAC-raport-{}.json", report.started);
}

}  // namespace corvid::report
