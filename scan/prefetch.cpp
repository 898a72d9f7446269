// Step: Prefetch. Not yet implemented: it reports nothing rather than guess.
#include "core/pipeline.hpp"
#include "scan/steps.hpp"

namespace corvid::scan {

core::StepResult scan_prefetch(const core::ScanContext&) { return {}; }

}  // namespace corvid::scan
