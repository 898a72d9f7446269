#pragma once
// The process step with its services and clock handed in, so that it runs on recorded
// processes and a clock the caller moves.
#include "core/records.hpp"
#include "platform/processes.hpp"
#include "scan/memory_scan.hpp"
#include "signatures/signatures.hpp"

namespace corvid::scan {

core::StepResult scan_processes(const signatures::Signatures& signatures, const platform::Processes& processes,
                                const MonotonicClock& clock);

}  // namespace corvid::scan
