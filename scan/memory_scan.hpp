#pragma once
// The game memory scan: walks the readable memory of each Minecraft client process in
// chunks, feeds them to the needle search, and turns the hits into findings, within one
// time budget for the run and size limits per process and region.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "platform/processes.hpp"
#include "scan/memory_search.hpp"
#include "scan/process_checks.hpp"

namespace corvid::scan {

inline constexpr std::chrono::seconds MEMORY_BUDGET{40};
inline constexpr std::uint64_t MAX_BYTES_PER_PROCESS = 3221225472;  // 3 GiB
inline constexpr std::uint64_t MAX_BYTES_PER_REGION = 536870912;    // 512 MiB
inline constexpr std::size_t CHUNK_BYTES = 1048576;

// A monotonic clock; tests hand in one they move themselves.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
MonotonicClock steady_clock_source();

struct HeuristicHit {
  std::string pattern;
  std::uint32_t count = 0;
  std::string snippet;
};

// What the memory scan keeps for the whole run.
struct MemoryRun {
  const signatures::Signatures& signatures;  // the database the needles were compiled from
  const NeedleSet& needles;
  MonotonicClock clock;
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t bytes_total = 0;
  std::vector<HeuristicHit> heuristics;
  bool scanned = false;

  MemoryRun(const signatures::Signatures& database, const NeedleSet& set, MonotonicClock clock_source)
      : signatures(database),
        needles(set), clock(std::move(clock_source)), deadline(clock() + MEMORY_BUDGET) {}
  bool past_deadline() const { return clock() >= deadline; }
};

// What one walk over a process's memory gave.
struct WalkResult {
  std::uint64_t scanned_bytes = 0;
  bool timed_out = false;
  bool truncated = false;
};

// Walks the regions of an opened process and searches every readable one.
WalkResult walk_memory(platform::ProcessMemory& memory, const MemoryRun& run, HitMap& hits);

void scan_process_memory(const platform::Processes& processes, const JavaProcess& process, MemoryRun& run,
                         core::StepResult& result);

// The end of the step: the scanned total, the heuristic finding and the nothing-scanned
// finding.
void finish_memory_scan(const MemoryRun& run, core::StepResult& result);

// The info finding when no Minecraft client is running.
core::Finding minecraft_not_running_finding();

}  // namespace corvid::scan
