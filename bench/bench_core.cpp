// The text helpers sit on every step's hot path (every path and name is lower-cased
// before matching). Baseline: ASCII-only lower-casing of the same bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "core/text.hpp"
#include "signatures/signatures.hpp"

namespace {

std::string sample_paths() {
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "C:\\Users\\Łukasz\\AppData\\Roaming\\.minecraft\\mods\\Sodium-Fabric-0.5." + std::to_string(i) + ".JAR\n";
  return text;
}

void BM_AsciiLowerBaseline(benchmark::State& state) {
  const std::string text = sample_paths();
  for (auto _ : state) benchmark::DoNotOptimize(corvid::core::ascii_lower(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AsciiLowerBaseline);

void BM_UnicodeLower(benchmark::State& state) {
  const std::string text = sample_paths();
  for (auto _ : state) benchmark::DoNotOptimize(corvid::core::to_lower(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UnicodeLower);

void BM_ParseBuiltinSignatures(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvid::signatures::builtin_signatures());
}
BENCHMARK(BM_ParseBuiltinSignatures);

}  // namespace

BENCHMARK_MAIN();
