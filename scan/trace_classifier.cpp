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

std::string_view strip_nuls(std::string_view text) {
  const std::size_t first = text.find_first_not_of('\0');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('\0') - first + 1);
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
  const std::string_view base = core::file_name_of(lowered);

  if (first_entry_in(signatures_.allow_names, base) != nullptr) return;

  std::string title;
  std::string reason;
  core::Severity severity = core::Severity::info;
  if (const signatures::Client* client = client_named_in(signatures_, lowered)) {
    title = client->name;
    reason = CLIENT_REASON;
    const bool recent = time.has_value() && now_ - *time <= RECENT_TRACE_S;
    severity = recent ? client->severity : core::severity_aged(client->severity);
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

  const auto merge = [&](Entry& entry) {
    entry.severity = std::max(entry.severity, severity);
    if (time && (!entry.time || *entry.time < *time)) entry.time = time;
    if (std::ranges::find(entry.sources, label) == entry.sources.end()) entry.sources.emplace_back(label);
  };
  const auto make = [&] {
    const bool gone = resolve_recorded_path(trimmed, drive_list_, device_map_, drives_) == PathPresence::gone;
    return Entry{time, title, trimmed, {std::string(label)}, std::move(reason), gone, severity};
  };
  entries_.add(title, lowered, merge, make);
}

std::vector<core::Finding> TraceClassifier::registry_findings() {
  std::vector<Entry> entries = entries_.take_in_insertion_order();
  sort_most_severe_newest_first(entries);
  std::vector<core::Finding> findings;
  findings.reserve(entries.size());
  for (Entry& entry : entries) {
    const std::string sources = join(entry.sources);
    core::Finding finding;
    finding.severity = entry.severity;
    finding.category = core::Category::registry;
    finding.detail = fmt::format(DETAIL, sources, core::file_name_of(entry.path), entry.reason);
    if (entry.time) finding.detail += TIME_KNOWN;
    if (entry.gone) finding.detail += FILE_GONE;
    finding.title = std::move(entry.title);
    finding.path = std::move(entry.path);
    finding.time = entry.time;
    findings.push_back(core::with_evidence(std::move(finding), sources));
  }
  return findings;
}

}  // namespace corvid::scan
