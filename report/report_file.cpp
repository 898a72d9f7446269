#include "report/report_file.hpp"

#include <fmt/format.h>


namespace corvid::report {

std::filesystem::path desktop_report_path(const core::ScanReport& report,
                                          const std::optional<std::filesystem::path>& userprofile) {
  const std::filesystem::path folder = userprofile ? *userprofile / "Desktop" : std::filesystem::path("Desktop");
  return folder / fmt::format("CorvidAC-raport-{}.json", report.started);
}

}  // namespace corvid::report
