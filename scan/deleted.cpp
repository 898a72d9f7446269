// Step: files moved to the Recycle Bin on every drive, then the change journal of C:,
// which needs administrator rights.
#include "scan/context.hpp"
#include "scan/recycle_bin.hpp"
#include "scan/steps.hpp"
#include "scan/usn_journal.hpp"

namespace corvid::scan {

namespace {
constexpr std::string_view ERROR_NOT_ADMIN = "USN wymaga administratora";
}

core::StepResult scan_deleted_files(const scan::ScanContext& context) {
  core::StepResult result;
  const std::vector<std::filesystem::path> roots = recycle_bin_roots();
  scan_recycle_bins(context.signatures, context.started, roots, result);
  if (context.is_admin)
    analyse_usn_journal(context, result);
  else
    result.errors.emplace_back(ERROR_NOT_ADMIN);
  return result;
}

}  // namespace corvid::scan
