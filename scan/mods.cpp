// Step: game folders, mods and resource packs. Not yet implemented: it reports nothing rather than guess.
#include "core/pipeline.hpp"
#include "scan/steps.hpp"

namespace corvid::scan {

core::StepResult scan_mods_and_packs(const core::ScanContext&) { return {}; }

}  // namespace corvid::scan
