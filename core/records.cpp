#include "core/records.hpp"

#include "core/text.hpp"

namespace corvid::core {
namespace {

constexpr std::array<std::string_view, SEVERITY_COUNT> SEVERITY_NAMES = {
    "info", "low", "medium", "high", "critical"};
constexpr std::array<std::string_view, 10> CATEGORY_NAMES = {
    "mod",      "resourcepack", "log",     "process",  "memory",
    "prefetch", "registry",     "deleted", "eventlog", "system"};

constexpr std::size_t index_of(Severity s) { return static_cast<std::size_t>(s); }

// Texts of up to 31 bytes hold at most 31 characters, so they never need counting.
constexpr std::size_t NEVER_CUT_BYTES = 31;

}  // namespace

std::string_view severity_name(Severity s) { return SEVERITY_NAMES[index_of(s)]; }
std::string_view category_name(Category c) { return CATEGORY_NAMES[static_cast<std::size_t>(c)]; }
std::string_view session_name(Session session) { return session == Session::game ? "game" : "boot"; }

std::optional<Severity> severity_from_name(std::string_view name) {
  for (std::size_t i = 0; i < SEVERITY_NAMES.size(); ++i)
    if (SEVERITY_NAMES[i] == name) return static_cast<Severity>(i);
  return std::nullopt;
}

Severity severity_lower(Severity s) {
  switch (s) {
    case Severity::critical: return Severity::high;
    case Severity::high: return Severity::medium;
    case Severity::medium: return Severity::low;
    default: return s;
  }
}

Severity severity_aged(Severity s) { return s <= Severity::low ? Severity::info : severity_lower(s); }

Severity severity_higher(Severity s) {
  switch (s) {
    case Severity::info: return Severity::low;
    case Severity::low: return Severity::medium;
    case Severity::medium: return Severity::high;
    default: return Severity::critical;
  }
}

Finding make_finding(Severity severity, Category category, std::string title, std::string detail,
                     std::optional<std::string> path, std::optional<std::int64_t> time) {
  return Finding{severity, category, std::move(title), std::move(detail), std::move(path), time, std::nullopt};
}

Finding& with_evidence(Finding& finding, std::string_view evidence) {
  if (evidence.size() <= NEVER_CUT_BYTES || utf8_length(evidence) <= EVIDENCE_MAX_CHARS) {
    finding.evidence = std::string(evidence);
  } else {
    std::string cut(utf8_prefix_chars(evidence, EVIDENCE_MAX_CHARS));
    cut += "...";
    finding.evidence = std::move(cut);
  }
  return finding;
}

Finding&& with_evidence(Finding&& finding, std::string_view evidence) {
  with_evidence(finding, evidence);
  return std::move(finding);
}

void add_stat(StepResult& result, std::string_view key, std::uint64_t amount) {
  auto it = result.stats.find(std::string(key));
  if (it == result.stats.end()) {
    result.stats.emplace(std::string(key), amount);
  } else {
    it->second += amount;
  }
}

ScoreAndVerdict score_and_verdict(const std::vector<Finding>& findings) {
  std::uint32_t sum = 0;
  bool any_critical = false;
  for (const Finding& f : findings) {
    sum += SEVERITY_POINTS[index_of(f.severity)];
    any_critical = any_critical || f.severity == Severity::critical;
  }
  ScoreAndVerdict out;
  if (any_critical || sum >= 100) {
    out.verdict = verdict::cheating;
  } else if (sum >= 20) {
    out.verdict = verdict::suspicious;
  } else {
    out.verdict = verdict::clean;
  }
  out.score = sum < SCORE_CAP ? sum : SCORE_CAP;
  return out;
}

std::string_view verdict_label(std::string_view verdict_text) {
  if (verdict_text == verdict::suspicious) return "PODEJRZANE";
  if (verdict_text == verdict::cheating) return "WYKRYTO CHEATY";
  return "CZYSTO";
}

void mark_sessions(std::vector<Finding>& findings, std::optional<std::int64_t> boot_time,
                   std::optional<std::int64_t> game_started) {
  for (Finding& finding : findings) {
    if (!finding.time) continue;
    if (game_started && *finding.time >= *game_started) {
      finding.session = Session::game;
    } else if (boot_time && *finding.time >= *boot_time) {
      finding.session = Session::boot;
    }
  }
}

std::string_view session_suffix(const Finding& finding) {
  if (!finding.session) return {};
  return *finding.session == Session::game ? " (w tej sesji gry)" : " (od uruchomienia komputera)";
}

}  // namespace corvid::core
