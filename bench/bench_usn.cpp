// The change-journal hot path against a baseline measured in the same run: parsing and
// judging a synthetic 256 MiB journal (version 2 and 3 records, deletions and renames with
// everyday names, a few of interest) against one plain pass that reads every 8-byte word
// of the same buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/volumes.hpp"
#include "scan/usn_journal.hpp"
#include "signatures/signatures.hpp"
#include "support/deleted_fixtures.hpp"

namespace {

using corvid::testing::UsnRecordRecipe;

constexpr std::int64_t NOW = 1'700'000'000;
constexpr std::size_t JOURNAL_BYTES = 256u << 20;

const corvid::signatures::Signatures& builtin() {
  static const auto signatures = corvid::signatures::builtin_signatures();
  return signatures;
}

// Read answers of 64 KiB each, back to back: 8 bytes of next position, then records.
const std::string& journal() {
  static const std::string bytes = [] {
    static const char* const everyday[] = {"chrome_{}.tmp",  "MicrosoftEdgeUpdate_{}.log", "thumbcache_{}.db",
                                           "~WRL{}.tmp",     "Cache_Data_f_{}",            "0d2609cc{}.etl",
                                           "settings{}.dat", "Preview-{}.png"};
    static const char* const of_interest[] = {"NOTEPAD.EXE-{}.pf", "sodium-fabric-{}.jar", "helper{}.dll",
                                              "setup_{}.exe",      "backup-{}.zip",        "wurst-client-{}.jar"};
    std::string out;
    out.reserve(JOURNAL_BYTES + 65'536);
    std::string answer;
    std::uint64_t n = 0;
    while (out.size() < JOURNAL_BYTES) {
      answer.assign(8, '\0');
      while (true) {
        UsnRecordRecipe recipe;
        recipe.version = n % 4 == 0 ? 3 : 2;
        // A rename's new name follows its old name, under the same file.
        recipe.file_ref = 0x0001'0000'0000'0000ULL + (n % 5 == 4 ? n - 1 : n);
        recipe.parent_ref = 0x0005'0000'0000'0000ULL + n % 977;
        recipe.filetime = corvid::testing::filetime_of(NOW - 86'400 + static_cast<std::int64_t>(n % 86'000));
        recipe.reason = n % 5 < 3 ? 0x200 : (n % 5 == 3 ? 0x1000 : 0x2000);
        const char* pattern = n % 20 == 0 ? of_interest[(n / 20) % 6] : everyday[n % 8];
        recipe.name = pattern;
        recipe.name.replace(recipe.name.find("{}"), 2, std::to_string(n % 1'000'003));
        std::string record = corvid::testing::usn_record(recipe);
        if (answer.size() + record.size() > corvid::platform::USN_READ_BUFFER_BYTES) break;
        answer += record;
        ++n;
      }
      answer.resize(corvid::platform::USN_READ_BUFFER_BYTES, '\0');
      out += answer;
    }
    return out;
  }();
  return bytes;
}

void BM_UsnPlainPassBaseline(benchmark::State& state) {
  const std::string& bytes = journal();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + at, 8);
      sum += word;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
// This machine shares its memory with others, whose load comes and goes; with repetitions
// (--benchmark_repetitions=10), the fastest of each is the figure least disturbed by it.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(BM_UsnPlainPassBaseline)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// The record walk alone, to tell parsing from judging.
void BM_UsnParseOnly(benchmark::State& state) {
  const std::string& bytes = journal();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (auto _ : state) {
    std::uint64_t reasons = 0;
    for (std::size_t at = 0; at < bytes.size(); at += corvid::platform::USN_READ_BUFFER_BYTES) {
      const std::span<const std::uint8_t> area(data + at + 8, corvid::platform::USN_READ_BUFFER_BYTES - 8);
      corvid::scan::for_each_usn_record(area, [&](const corvid::scan::UsnRecord& record) { reasons += record.reason; });
    }
    benchmark::DoNotOptimize(reasons);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_UsnParseOnly)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_UsnParseAndJudge(benchmark::State& state) {
  const std::string& bytes = journal();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::uint64_t records = 0;
  std::size_t findings = 0;
  for (auto _ : state) {
    corvid::scan::UsnJudge judge(builtin(), NOW, NOW - 30 * 86'400);
    for (std::size_t at = 0; at < bytes.size(); at += corvid::platform::USN_READ_BUFFER_BYTES) {
      const std::span<const std::uint8_t> area(data + at + 8, corvid::platform::USN_READ_BUFFER_BYTES - 8);
      corvid::scan::for_each_usn_record(area, [&](const corvid::scan::UsnRecord& record) { judge.take(record); });
    }
    judge.finish();
    records = judge.records();
    findings = judge.findings().size();
    benchmark::DoNotOptimize(findings);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["records"] = static_cast<double>(records);
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_UsnParseAndJudge)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
