// Step: event logs. Not yet implemented: it reports nothing rather than guess.
#include "core/pipeline.hpp"
#include "scan/steps.hpp"

namespace corvid::scan {

core::StepResult scan_event_logs(const core::ScanContext&) { return {}; }

}  // namespace corvid::scan
