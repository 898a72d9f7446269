// The game memory search is the step's hot path. Everything here is measured in one run
// against baselines over the same bytes:
// - the needle search over 1 GiB of mixed data (random bytes, text, some hits), against a
//   plain pass (memchr for a byte that never occurs), against grep -F -c -f, and against
//   Hyperscan in literal mode with the same needles, caseless (Hyperscan is a baseline
//   here only: the product cannot link it on Windows);
// - a whole scan of a stand-in game holding 2 GiB of committed memory, against reading
//   the same memory without searching it, and against the bare read-and-search loop.
#include <benchmark/benchmark.h>
#include <hs/hs.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes.hpp"
#include "scan/memory_scan.hpp"
#include "scan/processes.hpp"
#include "signatures/signatures.hpp"

namespace {

using namespace corvid;

constexpr std::size_t BUFFER_BYTES = std::size_t{1} << 30;
constexpr unsigned char ABSENT_BYTE = 0xFE;

// Random bytes (never ABSENT_BYTE), runs of ordinary text and now and then a cheat text,
// ASCII or UTF-16.
const std::vector<std::uint8_t>& mixed_gigabyte() {
  static const std::vector<std::uint8_t> buffer = [] {
    std::vector<std::uint8_t> bytes(BUFFER_BYTES);
    std::mt19937_64 random(42);
    const std::string text = "net/minecraft/client/renderer/entity/PlayerRenderer.class java/lang/String ";
    std::string wide_hit;
    for (char c : std::string("Net.WurstClient.Hacks")) wide_hit += std::string{c, '\0'};
    const std::string hits[] = {"module/combat/KillAura.class", "meteordevelopment.meteorclient", wide_hit};
    std::size_t i = 0;
    while (i < bytes.size()) {
      const std::uint64_t r = random();
      const std::string* run = nullptr;
      if (r % 1000000 == 0) {
        run = &hits[(r >> 20) % 3];
      } else if (r % 4 == 0) {
        run = &text;
      }
      if (run != nullptr && i + run->size() <= bytes.size()) {
        std::memcpy(bytes.data() + i, run->data(), run->size());
        i += run->size();
        continue;
      }
      for (int k = 0; k < 8 && i < bytes.size(); ++k, ++i) {
        const auto b = static_cast<std::uint8_t>(r >> (8 * k));
        bytes[i] = b == ABSENT_BYTE ? 0 : b;
      }
    }
    return bytes;
  }();
  return buffer;
}

void BM_PlainPassBaseline(benchmark::State& state) {
  const auto& bytes = mixed_gigabyte();
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(bytes.data(), ABSENT_BYTE, bytes.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PlainPassBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// The search as the memory walk runs it: 1 MiB chunks, each read with the overlap; the
// kernel this processor gets, the AVX2 one most processors have, and the portable one
// every processor has.
void needle_search(benchmark::State& state, scan::SearchKernel kernel) {
  const auto& bytes = mixed_gigabyte();
  const auto db = signatures::builtin_signatures();
  const scan::NeedleSet needles = scan::compile_needles(db, kernel);
  std::size_t hit_count = 0;
  for (auto _ : state) {
    scan::HitMap hits(needles.tag_count());
    for (std::size_t offset = 0; offset < bytes.size(); offset += scan::CHUNK_BYTES) {
      const std::size_t chunk = std::min(scan::CHUNK_BYTES, bytes.size() - offset);
      const std::size_t read = std::min(chunk + needles.overlap(), bytes.size() - offset);
      scan::search_read(needles, std::span(bytes).subspan(offset, read), chunk, hits);
    }
    hit_count = 0;
    for (const auto& hit : hits.hits()) hit_count += hit.count;
  }
  state.counters["hits"] = static_cast<double>(hit_count);
  state.counters["wide"] = needles.uses_wide_kernel() ? 1 : 0;
  state.counters["split"] = needles.uses_split_search() ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
void BM_NeedleSearch(benchmark::State& state) { needle_search(state, scan::SearchKernel::best); }
void BM_NeedleSearchAvx2(benchmark::State& state) { needle_search(state, scan::SearchKernel::avx2); }
void BM_NeedleSearchPortable(benchmark::State& state) { needle_search(state, scan::SearchKernel::portable); }
BENCHMARK(BM_NeedleSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NeedleSearchAvx2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NeedleSearchPortable)->Unit(benchmark::kMillisecond)->UseRealTime();

// Hyperscan over the same chunks as the memory walk reads them, with every needle (ASCII
// and UTF-16) as a caseless literal.
void BM_HyperscanBaseline(benchmark::State& state) {
  const auto& bytes = mixed_gigabyte();
  const auto db = signatures::builtin_signatures();
  const scan::NeedleSet needles = scan::compile_needles(db);
  std::vector<const char*> expressions;
  std::vector<std::size_t> lengths;
  std::vector<unsigned> flags;
  std::vector<unsigned> ids;
  for (std::size_t i = 0; i < needles.needles().size(); ++i) {
    const auto& needle = needles.needles()[i].bytes;
    expressions.push_back(reinterpret_cast<const char*>(needle.data()));
    lengths.push_back(needle.size());
    flags.push_back(HS_FLAG_CASELESS);
    ids.push_back(static_cast<unsigned>(i));
  }
  hs_database_t* database = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_lit_multi(expressions.data(), flags.data(), ids.data(), lengths.data(),
                           static_cast<unsigned>(expressions.size()), HS_MODE_BLOCK, nullptr, &database,
                           &error) != HS_SUCCESS) {
    state.SkipWithError(error != nullptr ? error->message : "hs_compile_lit_multi failed");
    hs_free_compile_error(error);
    return;
  }
  hs_scratch_t* scratch = nullptr;
  hs_alloc_scratch(database, &scratch);
  std::size_t hit_count = 0;
  const auto on_match = [](unsigned, unsigned long long, unsigned long long, unsigned, void* context) -> int {
    ++*static_cast<std::size_t*>(context);
    return 0;
  };
  for (auto _ : state) {
    hit_count = 0;
    for (std::size_t offset = 0; offset < bytes.size(); offset += scan::CHUNK_BYTES) {
      const std::size_t chunk = std::min(scan::CHUNK_BYTES, bytes.size() - offset);
      hs_scan(database, reinterpret_cast<const char*>(bytes.data() + offset), static_cast<unsigned>(chunk), 0, scratch,
              on_match, &hit_count);
    }
  }
  state.counters["hits"] = static_cast<double>(hit_count);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  hs_free_scratch(scratch);
  hs_free_database(database);
}
BENCHMARK(BM_HyperscanBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// grep over the same bytes, from a file in the page cache, with the ASCII patterns (grep
// cannot take the UTF-16 ones on its pattern lines).
void BM_GrepBaseline(benchmark::State& state) {
  const auto& bytes = mixed_gigabyte();
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("corvid-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  {
    std::ofstream data(folder / "memory.bin", std::ios::binary);
    data.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream patterns(folder / "needles.txt", std::ios::binary);
    const auto db = signatures::builtin_signatures();
    const scan::NeedleSet needles = scan::compile_needles(db);
    for (const auto& needle : needles.needles())
      if (needle.encoding == scan::NeedleEncoding::ascii) patterns << needle.pattern << '\n';
  }
  // Not to /dev/null: GNU grep notices that and stops at the first match.
  const std::string command = "LC_ALL=C grep -F -c -f '" + (folder / "needles.txt").string() + "' '" +
                              (folder / "memory.bin").string() + "' >'" + (folder / "count.txt").string() + "'";
  // grep answers 0 with a match; anything else means it did not search.
  if (std::system(command.c_str()) != 0) state.SkipWithError("grep did not run");  // also warms the cache
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("grep did not run");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_GrepBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A stand-in game named java with 2 GiB written through, started for the benchmark and
// stopped by its id afterwards.
class StandInGame {
 public:
  StandInGame() {
    folder_ = std::filesystem::temp_directory_path() / ("corvid-bench-game-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    const auto java = folder_ / "java";
    std::filesystem::copy_file(CORVID_STAND_IN, java, std::filesystem::copy_options::overwrite_existing);
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ready[1], STDOUT_FILENO);
      execl(java.c_str(), "java", "--gameDir", "/tmp/mc", "--commit-mib", "2048", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    char line[16] = {};
    (void)!read(ready[0], line, sizeof line);  // "ready" once the memory is written
    close(ready[0]);
  }
  ~StandInGame() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
  }
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

void BM_ReadGameMemoryBaseline(benchmark::State& state) {
  StandInGame game;
  std::uint64_t total = 0;
  for (auto _ : state) {
    auto memory = platform::real_processes().open_memory(static_cast<std::uint32_t>(game.pid()));
    std::vector<std::uint8_t> buffer(scan::CHUNK_BYTES);
    total = 0;
    for (std::uint64_t address = 0;;) {
      const auto region = memory->query(address);
      if (!region) break;
      if (region->state == platform::MEM_STATE_COMMIT && (region->protection & 0x66) != 0) {
        for (std::uint64_t at = 0; at < region->size; at += buffer.size()) {
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), region->size - at));
          total += memory->read(region->base + at, std::span(buffer).first(n)).transferred;
        }
      }
      address = region->base + region->size;
    }
  }
  state.counters["mb"] = static_cast<double>(total >> 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_ReadGameMemoryBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Reading and searching one after the other on one thread, as the walk does, without
// the step around it: the same regions, chunks and search. (Overlapping the two on two
// threads was tried and was slower: the search then reads each chunk from another core's
// cache instead of its own.)
void BM_ReadThenSearchGameMemoryBaseline(benchmark::State& state) {
  StandInGame game;
  const auto db = signatures::builtin_signatures();
  const scan::NeedleSet needles = scan::compile_needles(db);
  for (auto _ : state) {
    auto memory = platform::real_processes().open_memory(static_cast<std::uint32_t>(game.pid()));
    std::vector<std::uint8_t> buffer(scan::CHUNK_BYTES + needles.overlap());
    scan::HitMap hits(needles.tag_count());
    for (std::uint64_t address = 0;;) {
      const auto region = memory->query(address);
      if (!region) break;
      if (region->state == platform::MEM_STATE_COMMIT && (region->protection & 0x66) != 0) {
        for (std::uint64_t at = 0; at < region->size; at += scan::CHUNK_BYTES) {
          const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(scan::CHUNK_BYTES, region->size - at));
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), region->size - at));
          const std::size_t got = memory->read(region->base + at, std::span(buffer).first(n)).transferred;
          scan::search_read(needles, std::span<const std::uint8_t>(buffer).first(got), chunk, hits);
        }
      }
      address = region->base + region->size;
    }
    benchmark::DoNotOptimize(hits.hits().size());
  }
}
BENCHMARK(BM_ReadThenSearchGameMemoryBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole step on this machine with the stand-in running: every process listed, the
// stand-in recognised as a client and its 2 GiB searched.
void BM_ScanGameProcess(benchmark::State& state) {
  StandInGame game;
  const auto db = signatures::builtin_signatures();
  std::uint64_t scanned_mb = 0;
  for (auto _ : state) {
    const auto result = scan::scan_processes(db, platform::real_processes(), scan::steady_clock_source());
    scanned_mb = result.stats.count("memory_mb_scanned") ? result.stats.at("memory_mb_scanned") : 0;
    if (result.stats.count("memory_scan_timeout")) state.SkipWithError("the memory budget ran out");
  }
  state.counters["mb"] = static_cast<double>(scanned_mb);
}
BENCHMARK(BM_ScanGameProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
