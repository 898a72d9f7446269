#pragma once
// The seven scan steps, in the order a run calls them.
#include "core/records.hpp"

namespace corvid::core {
struct ScanContext;
}

namespace corvid::scan {

core::StepResult scan_mods_and_packs(const core::ScanContext& context);
core::StepResult scan_minecraft_logs(const core::ScanContext& context);
core::StepResult scan_processes_and_memory(const core::ScanContext& context);
core::StepResult scan_prefetch(const core::ScanContext& context);
core::StepResult scan_registry(const core::ScanContext& context);
core::StepResult scan_deleted_files(const core::ScanContext& context);
core::StepResult scan_event_logs(const core::ScanContext& context);

}  // namespace corvid::scan
