// Step: Recycle Bin and change journal. Not yet implemented: it reports nothing rather than guess.
#include "core/pipeline.hpp"
#include "scan/steps.hpp"

namespace corvid::scan {

core::StepResult scan_deleted_files(const core::ScanContext&) { return {}; }

}  // namespace corvid::scan
