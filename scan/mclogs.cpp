// Step: game logs and crash reports. Not yet implemented: it reports nothing rather than guess.
#include "core/pipeline.hpp"
#include "scan/steps.hpp"

namespace corvid::scan {

core::StepResult scan_minecraft_logs(const core::ScanContext&) { return {}; }

}  // namespace corvid::scan
