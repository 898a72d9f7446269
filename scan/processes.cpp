// Step: running processes and game memory. Not yet implemented: it reports nothing rather than guess.
#include "core/pipeline.hpp"
#include "scan/steps.hpp"

namespace corvid::scan {

core::StepResult scan_processes_and_memory(const core::ScanContext&) { return {}; }

}  // namespace corvid::scan
