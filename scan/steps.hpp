#pragma once
// The eight scan steps, in the order a run calls them.
#include "core/records.hpp"

namespace corvid::scan {

struct ScanContext;

core::StepResult scan_mods_and_packs(const ScanContext& context);
core::StepResult scan_minecraft_logs(const ScanContext& context);
core::StepResult scan_processes_and_memory(const ScanContext& context);
core::StepResult scan_prefetch(const ScanContext& context);
core::StepResult scan_registry(const ScanContext& context);
core::StepResult scan_deleted_files(const ScanContext& context);
core::StepResult scan_event_logs(const ScanContext& context);
core::StepResult scan_services_and_session(const ScanContext& context);

}  // namespace corvid::scan
