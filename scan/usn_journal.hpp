#pragma once
// The NTFS change journal of C:: the analysis that reads it through the volume service
// and turns what the judge saw into findings.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/records.hpp"
#include "scan/usn_judge.hpp"
#include "scan/usn_records.hpp"

namespace corvid::scan {

struct ScanContext;

inline constexpr std::int64_t PREFETCH_WINDOW_SECONDS = 120;
inline constexpr std::size_t PREFETCH_MASS_DELETION_ABOVE = 20;

struct PrefetchBurst {
  std::size_t count = 0;
  std::int64_t start = 0;
};
// The window [t, t + 120] holding the most deletion times (the earliest on ties).
PrefetchBurst densest_prefetch_window(std::vector<std::int64_t> times);

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::seconds USN_READ_TIME_LIMIT{20};
inline constexpr std::uint64_t USN_RECORD_LIMIT = 5'000'000;

// Reads the journal of C: through the context's volume service and appends findings, the
// "usn_records" statistic and error texts to the step result.
void analyse_usn_journal(const ScanContext& context, core::StepResult& result,
                         const MonotonicClock& clock = std::chrono::steady_clock::now);

}  // namespace corvid::scan
