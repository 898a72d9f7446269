#include "scan/memory_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace corvid::scan {
namespace {

using core::Category;
using core::Finding;
using core::Severity;

constexpr std::string_view SKIPPED_AFTER_DEADLINE = "przekroczono limit czasu {}s - pominieto pamiec procesu pid {}";
constexpr std::string_view NO_MEMORY_ACCESS =
    "brak dostepu do pamieci procesu {} (pid {}) - uruchom jako administrator";
constexpr std::string_view STOPPED_AT_DEADLINE = "skan pamieci pid {} przerwany po limicie {}s (przeskanowano {} MB)";
constexpr std::string_view CLIENT_IN_MEMORY_DETAIL =
    "W pamieci dzialajacego Minecrafta ({}, pid {}) znaleziono slad cheatu \"{}\" ({}, {} trafien) - klient moze "
    "byc wstrzykniety do gry.";
constexpr std::string_view HIT_EVIDENCE = "{} | {}";
constexpr std::string_view HEURISTIC_TITLE = "Wstrzykniety klient (heurystyka)";
constexpr std::string_view HEURISTIC_DETAIL =
    "W pamieci gry sa sciezki klas modulow typowe dla hacked clientow ({} roznych). Tak wyglada tez nieznany lub "
    "prywatny klient wstrzykniety do gry (np. Doomsday) - sprawdz recznie.";
constexpr std::string_view NOT_RUNNING_TITLE = "Minecraft nie byl uruchomiony";
constexpr std::string_view NOT_RUNNING_DETAIL =
    "Minecraft nie byl uruchomiony podczas skanu - pominieto skan pamieci. Skan pamieci (ghost clienty wstrzykniete "
    "do gry) ma sens tylko przy wlaczonej grze.";
constexpr std::string_view NOT_SCANNED_TITLE = "Nie przeskanowano pamieci gry";
constexpr std::string_view NOT_SCANNED_DETAIL =
    "Nie znaleziono dostepnego procesu klienta Minecrafta - pominieto skan pamieci. Skan pamieci ma sens tylko przy "
    "wlaczonej grze.";

constexpr std::uint32_t READABLE_PROTECTIONS = platform::PROT_READONLY | platform::PROT_READWRITE |
                                               platform::PROT_WRITECOPY | platform::PROT_EXECUTE_READ |
                                               platform::PROT_EXECUTE_READWRITE | platform::PROT_EXECUTE_WRITECOPY;
constexpr std::uint64_t BYTES_PER_MB = 1048576;

bool qualifies(const platform::MemoryRegion& region) {
  return region.state == platform::MEM_STATE_COMMIT &&
         (region.protection & (platform::PROT_NOACCESS | platform::PROT_GUARD)) == 0 &&
         (region.protection & READABLE_PROTECTIONS) != 0;
}

Finding info_finding(std::string_view title, std::string_view detail) {
  return core::make_finding(Severity::info, Category::memory, std::string(title), std::string(detail));
}

}  // namespace

MonotonicClock steady_clock_source() {
  return [] { return std::chrono::steady_clock::now(); };
}

WalkResult walk_memory(platform::ProcessMemory& memory, const MemoryRun& run, HitMap& hits) {
  const NeedleSet& set = run.needles;
  const std::size_t overlap = set.overlap();
  std::vector<std::uint8_t> buffer(CHUNK_BYTES + overlap, 0);
  WalkResult walk;
  std::uint64_t address = 0;
  for (;;) {
    if (run.past_deadline()) {
      walk.timed_out = true;
      break;
    }
    if (walk.scanned_bytes >= MAX_BYTES_PER_PROCESS) {
      walk.truncated = true;
      break;
    }
    const auto region = memory.query(address);
    if (!region) break;
    if (qualifies(*region)) {
      const std::uint64_t size = region->size;
      std::uint64_t scanned_part = size;
      if (size > MAX_BYTES_PER_REGION) {
        scanned_part = MAX_BYTES_PER_REGION;
        walk.truncated = true;
      }
      for (std::uint64_t offset = 0; offset < scanned_part; offset += CHUNK_BYTES) {
        if (run.past_deadline() || walk.scanned_bytes >= MAX_BYTES_PER_PROCESS) break;
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_BYTES, scanned_part - offset));
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk + overlap, size - offset));
        auto read = memory.read(region->base + offset, std::span(buffer).first(wanted));
        if (!read.ok && read.transferred == 0 && chunk < size - offset)
          read = memory.read(region->base + offset, std::span(buffer).first(chunk));
        const std::size_t got = std::min(read.transferred, buffer.size());
        if (got == 0) continue;
        walk.scanned_bytes += std::min(got, chunk);
        search_read(set, std::span<const std::uint8_t>(buffer).first(got), chunk, hits);
      }
    }
    // A size of zero or one that wraps the address space ends the walk (the query may
    // answer with a region above the address, so its base counts too).
    const std::uint64_t next = region->base + region->size;
    if (next <= address || next <= region->base) break;
    address = next;
  }
  return walk;
}

void scan_process_memory(const platform::Processes& processes, const JavaProcess& process, MemoryRun& run,
                         core::StepResult& result) {
  const auto budget_s = MEMORY_BUDGET.count();
  if (run.past_deadline()) {
    result.errors.push_back(fmt::format(SKIPPED_AFTER_DEADLINE, budget_s, process.pid));
    return;
  }
  std::unique_ptr<platform::ProcessMemory> memory = processes.open_memory(process.pid);
  if (!memory) {
    result.errors.push_back(fmt::format(NO_MEMORY_ACCESS, process.exe_name, process.pid));
    return;
  }
  const auto started = run.clock();
  HitMap hits(run.needles.tag_count());
  const WalkResult walk = walk_memory(*memory, run, hits);
  memory.reset();  // the process handle closes here, before the next process

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(run.clock() - started);
  core::add_stat(result, "memory_scan_ms", static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)));
  if (walk.timed_out) {
    result.errors.push_back(fmt::format(STOPPED_AT_DEADLINE, process.pid, budget_s, walk.scanned_bytes / BYTES_PER_MB));
    core::add_stat(result, "memory_scan_timeout", 1);
  }
  if (walk.truncated) core::add_stat(result, "memory_scan_truncated", 1);

  const std::string path = path_text(process);
  for (const MemoryHit& hit : hits.hits()) {
    const Needle& needle = run.needles.needles()[hit.needle];
    if (needle.tag < run.signatures.clients.size()) {
      const signatures::Client& client = run.signatures.clients[needle.tag];
      Finding finding;
      finding.severity = client.severity;
      finding.category = Category::memory;
      finding.title = client.name;
      finding.detail = fmt::format(CLIENT_IN_MEMORY_DETAIL, process.exe_name, process.pid, client.name,
                                   needle.encoding == NeedleEncoding::ascii ? "ASCII" : "UTF-16", hit.count);
      finding.path = path;
      result.findings.push_back(core::with_evidence(std::move(finding), fmt::format(HIT_EVIDENCE, needle.pattern, hit.snippet)));
    } else {
      run.heuristics.push_back({needle.pattern, hit.count, hit.snippet});
    }
  }
  run.bytes_total += walk.scanned_bytes;
  run.scanned = true;
}

void finish_memory_scan(const MemoryRun& run, core::StepResult& result) {
  core::add_stat(result, "memory_mb_scanned", run.bytes_total / BYTES_PER_MB);
  if (!run.heuristics.empty()) {
    std::vector<HeuristicHit> distinct = run.heuristics;
    std::stable_sort(distinct.begin(), distinct.end(),
                     [](const HeuristicHit& a, const HeuristicHit& b) { return a.pattern < b.pattern; });
    distinct.erase(std::unique(distinct.begin(), distinct.end(),
                               [](const HeuristicHit& a, const HeuristicHit& b) { return a.pattern == b.pattern; }),
                   distinct.end());
    std::string patterns;
    for (const HeuristicHit& hit : distinct) patterns += (patterns.empty() ? "" : ", ") + hit.pattern;
    Finding finding;
    const std::size_t count = distinct.size();
    finding.severity = count == 1 ? Severity::low : count == 2 ? Severity::medium : Severity::high;
    finding.category = Category::memory;
    finding.title = std::string(HEURISTIC_TITLE);
    finding.detail = fmt::format(HEURISTIC_DETAIL, count);
    result.findings.push_back(
        core::with_evidence(std::move(finding), fmt::format(HIT_EVIDENCE, patterns, distinct.front().snippet)));
  }
  if (!run.scanned) result.findings.push_back(info_finding(NOT_SCANNED_TITLE, NOT_SCANNED_DETAIL));
}

Finding minecraft_not_running_finding() { return info_finding(NOT_RUNNING_TITLE, NOT_RUNNING_DETAIL); }

}  // namespace corvid::scan
