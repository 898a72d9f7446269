#include "report/upload.hpp"

namespace corvid::report {

// This build has no HTTP client yet: the failure is reported, never a false success.
std::expected<std::string, std::string> upload_report(std::string_view, std::string_view, const core::ScanReport&) {
  return std::unexpected(std::string("brak klienta HTTP w tej wersji"));
}

}  // namespace corvid::report
