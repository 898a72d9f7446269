#include "scan/trace_classifier.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "scan/signature_lookup.hpp"

namespace corvid::scan {
namespace {

constexpr std::string_view CLIENT_REASON = "pasuje do znanego klienta/cheata";
constexpr std::string_view CLEANER_TITLE = "Narzedzie czyszczace ({})";
constexpr std::string_view CLEANER_REASON = "program do czyszczenia sladow / omijania skanu";
constexpr std::string_view SUSPICIOUS_TITLE = "Podejrzana nazwa pliku ({})";
constexpr std::string_view SUSPICIOUS_REASON = "nazwa pliku zawiera \"{}\"";
constexpr std::string_view DETAIL = "Rejestr ({}): {} - {}.";
constexpr std::string_view TIME_KNOWN = " Znany czas ostatniego uruchomienia.";
constexpr std::string_view FILE_GONE = " Plik juz nie istnieje.";

std::string_view base_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view strip_nuls(std::string_view text) {
  const std::size_t first = text.find_first_not_of('\0');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('\0') - first + 1);
}

// An old or undated trace only says the program was there once, not that it runs now;
// unlike the general one-step weakening, low falls to info here.
core::Severity aged(core::Severity severity) {
  return severity <= core::Severity::low ? core::Severity::info : core::severity_lower(severity);
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += ", ";
    joined += part;
  }
  return joined;
}

}  // namespace

TraceClassifier::TraceClassifier(const signatures::Signatures& signatures, std::int64_t now,
                                 const DriveList& drive_list, const DeviceMap& device_map,
                                 const platform::Drives& drives)
    : signatures_(signatures), now_(now), drive_list_(drive_list), device_map_(device_map), drives_(drives) {}

void TraceClassifier::classify_trace(std::string_view label, std::string_view path,
                                     std::optional<std::int64_t> time) {
  const std::string valid = core::sanitize_utf8(path);
  const std::string trimmed(strip_nuls(core::trim_unicode_space(valid)));
  const std::string lowered = core::to_lower(trimmed);
  const std::string_view base = base_name(lowered);

  if (first_entry_in(signatures_.allow_names, base) != nullptr) return;

  std::string title;
  std::string reason;
  core::Severity severity = core::Severity::info;
  if (const signatures::Client* client = client_named_in(signatures_, lowered)) {
    title = client->name;
    reason = CLIENT_REASON;
    const bool recent = time.has_value() && now_ - *time <= RECENT_TRACE_S;
    severity = recent ? client->severity : aged(client->severity);
  } else if (const std::string* cleaner = first_entry_in(signatures_.cleaners, lowered)) {
    title = fmt::format(CLEANER_TITLE, *cleaner);
    reason = CLEANER_REASON;
    severity = core::Severity::medium;
  } else {
    if (base.size() < 4 || !(base.ends_with(".jar") || base.ends_with(".exe"))) return;
    const std::string* word = first_entry_in(signatures_.suspicious_words, base);
    if (word == nullptr) return;
    title = fmt::format(SUSPICIOUS_TITLE, *word);
    reason = fmt::format(SUSPICIOUS_REASON, *word);
    severity = core::Severity::low;
  }

  auto key = std::make_pair(title, lowered);
  if (auto found = index_.find(key); found != index_.end()) {
    Entry& entry = entries_[found->second];
    entry.severity = std::max(entry.severity, severity);
    if (time && (!entry.time || *entry.time < *time)) entry.time = time;
    if (std::ranges::find(entry.sources, label) == entry.sources.end()) entry.sources.emplace_back(label);
    return;
  }
  const bool gone = resolve_recorded_path(trimmed, drive_list_, device_map_, drives_) == PathPresence::gone;
  index_.emplace(std::move(key), entries_.size());
  entries_.push_back(Entry{time, std::move(title), trimmed, {std::string(label)}, std::move(reason), gone, severity});
}

std::vector<core::Finding> TraceClassifier::registry_findings() {
  std::ranges::stable_sort(entries_, [](const Entry& a, const Entry& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
    return a.time.has_value() && *a.time > *b.time;
  });
  std::vector<core::Finding> findings;
  findings.reserve(entries_.size());
  for (Entry& entry : entries_) {
    const std::string sources = join(entry.sources);
    core::Finding finding;
    finding.severity = entry.severity;
    finding.category = core::Category::registry;
    finding.detail = fmt::format(DETAIL, sources, base_name(entry.path), entry.reason);
    if (entry.time) finding.detail += TIME_KNOWN;
    if (entry.gone) finding.detail += FILE_GONE;
    finding.title = std::move(entry.title);
    finding.path = std::move(entry.path);
    finding.time = entry.time;
    findings.push_back(core::with_evidence(std::move(finding), sources));
  }
  entries_.clear();
  index_.clear();
  return findings;
}

}  // namespace corvid::scan
