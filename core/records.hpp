#pragma once
// What a scan produces: findings, what one step returns, and the whole report with its
// score and verdict.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::core {

enum class Severity : std::uint8_t { info, low, medium, high, critical };
inline constexpr std::size_t SEVERITY_COUNT = 5;

enum class Category : std::uint8_t {
  mod,
  resourcepack,
  log,
  process,
  memory,
  prefetch,
  registry,
  deleted,
  eventlog,
  system,
};

// Whether a finding's time falls in this game session or since the computer started.
enum class Session : std::uint8_t { boot, game };

std::string_view severity_name(Severity severity);        // "info" ... "critical"
std::string_view session_name(Session session);            // "boot", "game"
std::string_view category_name(Category category);         // "mod" ... "system"
std::optional<Severity> severity_from_name(std::string_view name);

// Severity steps used by the rules that weaken or strengthen evidence.
Severity severity_lower(Severity severity);   // critical->high->medium->low; low, info stay
Severity severity_higher(Severity severity);  // info->low->medium->high->critical
// An old or undated trace says a program was there once, not that it runs now: one level
// weaker, and low falls to info.
Severity severity_aged(Severity severity);

struct Finding {
  Severity severity = Severity::info;
  Category category = Category::system;
  std::string title;
  std::string detail;
  std::optional<std::string> path;
  std::optional<std::int64_t> time;
  std::optional<std::string> evidence;
  // Filled by the run once the boot and game start are known; never by a step.
  std::optional<Session> session = std::nullopt;

  bool operator==(const Finding&) const = default;
};

// The fields every rule fills; evidence goes through with_evidence.
Finding make_finding(Severity severity, Category category, std::string title, std::string detail,
                     std::optional<std::string> path = std::nullopt, std::optional<std::int64_t> time = std::nullopt);

inline constexpr std::size_t EVIDENCE_MAX_CHARS = 300;

// Sets the evidence, cut to 300 characters (not bytes) plus "..." when longer.
Finding& with_evidence(Finding& finding, std::string_view evidence);
Finding&& with_evidence(Finding&& finding, std::string_view evidence);

// Counters are kept sorted by key, byte-wise, which std::map<std::string> gives.
using Stats = std::map<std::string, std::uint64_t>;

struct StepResult {
  std::vector<Finding> findings;
  std::vector<std::string> errors;
  Stats stats;
  // The earliest start (Unix seconds) of a running Minecraft client the step found.
  std::optional<std::int64_t> game_started = std::nullopt;
};

// Adds to a named counter; a new key starts at 0, so adding 0 makes the key appear.
void add_stat(StepResult& result, std::string_view key, std::uint64_t amount);

struct MachineInfo {
  std::string os;
  std::uint64_t uptime_s = 0;
  bool is_admin = false;
  // Unix seconds, each only when known.
  std::optional<std::int64_t> boot_time = std::nullopt;
  std::optional<std::int64_t> logon_time = std::nullopt;
  std::optional<std::int64_t> game_started = std::nullopt;

  bool operator==(const MachineInfo&) const = default;
};

struct ScanReport {
  std::string scanner_version;
  std::int64_t started = 0;
  std::uint64_t duration_ms = 0;
  MachineInfo machine;
  std::string verdict;
  std::uint32_t score = 0;
  std::vector<Finding> findings;
  Stats stats;
  std::vector<std::string> errors;

  bool operator==(const ScanReport&) const = default;
};

inline constexpr std::array<std::uint32_t, SEVERITY_COUNT> SEVERITY_POINTS = {0, 5, 20, 50, 100};
inline constexpr std::uint32_t SCORE_CAP = 1000;

namespace verdict {
inline constexpr std::string_view clean = "clean";
inline constexpr std::string_view suspicious = "suspicious";
inline constexpr std::string_view cheating = "cheating";
}  // namespace verdict

struct ScoreAndVerdict {
  std::uint32_t score = 0;
  std::string_view verdict;
};
ScoreAndVerdict score_and_verdict(const std::vector<Finding>& findings);

// Ties every finding with a time to the session it falls in: at or after the game start
// "game", else at or after the boot "boot"; findings without a time stay untied.
void mark_sessions(std::vector<Finding>& findings, std::optional<std::int64_t> boot_time,
                   std::optional<std::int64_t> game_started);
// " (w tej sesji gry)", " (od uruchomienia komputera)" or nothing: what the front ends
// put after a finding's title.
std::string_view session_suffix(const Finding& finding);

// The Polish label: "CZYSTO", "PODEJRZANE" or "WYKRYTO CHEATY". Any text other than
// "suspicious" and "cheating" reads as clean.
std::string_view verdict_label(std::string_view verdict_text);

}  // namespace corvid::core
