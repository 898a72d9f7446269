// The change journal of C:: was it wiped, and what did it see deleted or renamed.
#include "scan/usn_journal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <span>

#include "scan/context.hpp"
#include "core/text.hpp"
#include "core/calendar.hpp"
#include "core/time.hpp"
#include "platform/volumes.hpp"
#include "scan/recycle_bin.hpp"

namespace corvid::scan {

namespace {

constexpr std::string_view ERROR_OPEN = "USN: nie mozna otworzyc woluminu C: (blad {})";
constexpr std::string_view ERROR_QUERY = "USN: FSCTL_QUERY_USN_JOURNAL nie powiodl sie (blad {})";
constexpr std::string_view ERROR_LIMIT = "USN: przekroczono limit czasu/rekordow - przeczytano tylko czesc dziennika";
constexpr std::string_view ERROR_READ = "USN: odczyt przerwany (blad {})";

constexpr std::string_view TITLE_JOURNAL_GONE = "USN Journal usuniety/zresetowany";
constexpr std::string_view DETAIL_JOURNAL_MISSING =
    "Dziennik zmian plikow (USN Journal) na dysku C: nie istnieje lub jest wlasnie usuwany. Windows tworzy go "
    "domyslnie - jego brak zwykle oznacza celowe usuniecie (fsutil usn deletejournal), co zaciera historie "
    "usunietych plikow.";
constexpr std::string_view DETAIL_JOURNAL_RECREATED =
    "Dziennik zmian plikow (USN Journal) na C: zostal utworzony na nowo niedawno ({}), choc komputer dziala "
    "dluzej niz 3 h. To typowy sposob zacierania historii usunietych plikow.";
constexpr std::string_view TITLE_JOURNAL_YOUNG = "USN Journal utworzony niedawno";
constexpr std::string_view DETAIL_JOURNAL_YOUNG =
    "Dziennik zmian plikow na C: istnieje dopiero od {} - historia usunietych plikow jest krotka (moze to byc "
    "swieza instalacja Windows albo reset dziennika).";
constexpr std::string_view TITLE_PREFETCH = "Czyszczenie Prefetch";
constexpr std::string_view DETAIL_PREFETCH =
    "W ciagu ostatnich 24 h usunieto naraz {} plikow .pf z Prefetch (okolo {}). Windows sam tak nie robi - to "
    "typowe dla cleanerow zacierajacych historie uruchomien.";
constexpr std::string_view TITLE_MODS = "Usuniete mody tuz przed skanem";
constexpr std::string_view DETAIL_MODS =
    "W ostatnich 2 h usunieto {} plik(ow) .jar z folderow mods - ktos mogl sprzatac przed skanem (albo launcher "
    "aktualizowal mody).";
constexpr std::string_view STAT_RECORDS = "usn_records";

constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::int64_t JOURNAL_RECENT_SECONDS = 10'800;
constexpr std::int64_t JOURNAL_YOUNG_SECONDS = 604'800;
constexpr std::uint64_t LONG_UPTIME_MS = 10'800'000;
// Journal identities at or below this are not creation times (before November 2004).
constexpr std::uint64_t PLAUSIBLE_JOURNAL_ID = 127'444'736'009'999'999ULL;
constexpr std::size_t MODS_EVIDENCE_NAMES = 10;

core::Finding deleted_finding(core::Severity severity, std::string title, std::string detail) {
  return core::make_finding(severity, core::Category::deleted, std::move(title), std::move(detail));
}

std::int64_t saturating_cutoff(std::int64_t now, std::uint64_t lookback_days) {
  const std::uint64_t days = std::max<std::uint64_t>(lookback_days, 1);
  const std::int64_t span_limit = std::numeric_limits<std::int64_t>::max() / SECONDS_PER_DAY;
  const std::int64_t window = days > static_cast<std::uint64_t>(span_limit)
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : static_cast<std::int64_t>(days) * SECONDS_PER_DAY;
  if (now < std::numeric_limits<std::int64_t>::min() + window) return std::numeric_limits<std::int64_t>::min();
  return now - window;
}

// A journal created recently on a computer that has run longer than that.
std::optional<core::Finding> journal_age_finding(const platform::UsnJournalInfo& info, std::uint64_t uptime_ms,
                                                 std::optional<std::int64_t> first_record_time, std::int64_t now) {
  const std::uint64_t id = info.journal_id;
  const std::int64_t created = core::filetime_to_unix(id);
  const bool valid = id > PLAUSIBLE_JOURNAL_ID && created <= now + SECONDS_PER_DAY;
  const bool recent = valid && now - created < JOURNAL_RECENT_SECONDS;
  const bool long_uptime = uptime_ms >= LONG_UPTIME_MS;
  bool recreated = false;
  std::optional<std::int64_t> when;
  if (info.first_usn != 0) {
    recreated = recent && long_uptime;
    when = created;
  } else {
    const bool young_first_record = first_record_time && now - *first_record_time < JOURNAL_RECENT_SECONDS;
    recreated = long_uptime && (recent || young_first_record);
    when = valid ? std::optional<std::int64_t>(created) : first_record_time;
  }
  if (recreated && when) {
    core::Finding finding = deleted_finding(core::Severity::high, std::string(TITLE_JOURNAL_GONE),
                                            fmt::format(DETAIL_JOURNAL_RECREATED, core::date_text(*when)));
    finding.path = "C:";
    finding.time = *when;
    return std::move(
        core::with_evidence(finding, fmt::format("UsnJournalID={:#x} FirstUsn={}", id, info.first_usn)));
  }
  if (valid && now - created < JOURNAL_YOUNG_SECONDS) {
    core::Finding finding = deleted_finding(core::Severity::low, std::string(TITLE_JOURNAL_YOUNG),
                                            fmt::format(DETAIL_JOURNAL_YOUNG, core::date_text(created)));
    finding.path = "C:";
    finding.time = created;
    return finding;
  }
  return std::nullopt;
}

bool is_mods_folder(std::string_view folder) {
  const std::string lowered = core::to_lower(folder);
  return lowered.ends_with("\\mods") || core::contains(lowered, "\\mods\\");
}

}  // namespace

PrefetchBurst densest_prefetch_window(std::vector<std::int64_t> times) {
  std::sort(times.begin(), times.end());
  PrefetchBurst best;
  std::size_t end = 0;
  for (std::size_t begin = 0; begin < times.size(); ++begin) {
    end = std::max(end, begin);
    while (end < times.size() && times[end] - times[begin] <= PREFETCH_WINDOW_SECONDS) ++end;
    if (end - begin > best.count) best = {end - begin, times[begin]};
  }
  return best;
}

namespace {

// Opens C: and asks for its journal. A journal that is missing or being deleted is a
// finding; any other failure an error. Nothing more can be read in either case.
struct OpenJournal {
  std::unique_ptr<platform::Volume> volume;
  platform::UsnJournalInfo info;
};
std::optional<OpenJournal> open_journal(const scan::ScanContext& context, core::StepResult& result) {
  auto opened = context.services->volumes.open_volume('C');
  if (!opened) {
    result.errors.push_back(fmt::format(ERROR_OPEN, opened.error()));
    return std::nullopt;
  }
  const auto queried = (*opened)->query_usn_journal();
  if (queried) return OpenJournal{std::move(*opened), *queried};
  const std::uint32_t code = queried.error();
  if (code == platform::ERROR_CODE_JOURNAL_DELETE_IN_PROGRESS || code == platform::ERROR_CODE_JOURNAL_NOT_ACTIVE) {
    core::Finding finding =
        deleted_finding(core::Severity::high, std::string(TITLE_JOURNAL_GONE), std::string(DETAIL_JOURNAL_MISSING));
    finding.path = "C:";
    result.findings.push_back(std::move(core::with_evidence(finding, fmt::format("blad {}", code))));
  } else {
    result.errors.push_back(fmt::format(ERROR_QUERY, code));
  }
  return std::nullopt;
}

std::span<const std::uint8_t> record_area(const std::vector<std::uint8_t>& buffer, std::size_t returned) {
  return std::span<const std::uint8_t>(buffer).subspan(8, std::min(returned, buffer.size()) - 8);
}

// The time of the oldest record of any kind, for a journal whose identity says nothing.
std::optional<std::int64_t> first_record_time(platform::Volume& volume, const platform::UsnJournalInfo& info,
                                              std::vector<std::uint8_t>& buffer) {
  std::optional<std::int64_t> first;
  const auto probe = volume.read_usn_journal({info.first_usn, USN_ALL_REASONS, info.journal_id}, buffer);
  if (probe && *probe > 8) {
    for_each_usn_record(record_area(buffer, *probe), [&](const UsnRecord& record) {
      if (!first) first = core::filetime_to_unix(record.timestamp);
    });
  }
  return first;
}

// Every deletion and rename from the first record on, within the time and record limits.
void read_journal(platform::Volume& volume, const platform::UsnJournalInfo& info, std::vector<std::uint8_t>& buffer,
                  UsnJudge& judge, const MonotonicClock& clock, core::StepResult& result) {
  const auto reading_began = clock();
  std::int64_t start = info.first_usn;
  while (true) {
    if (clock() - reading_began > USN_READ_TIME_LIMIT || judge.records() > USN_RECORD_LIMIT) {
      result.errors.emplace_back(ERROR_LIMIT);
      return;
    }
    const auto read = volume.read_usn_journal({start, USN_MAIN_REASON_MASK, info.journal_id}, buffer);
    if (!read) {
      if (read.error() != platform::ERROR_CODE_HANDLE_EOF)
        result.errors.push_back(fmt::format(ERROR_READ, read.error()));
      return;
    }
    if (*read <= 8) return;
    for_each_usn_record(record_area(buffer, *read), [&](const UsnRecord& record) { judge.take(record); });
    const std::int64_t next = *core::ByteReader(buffer).i64_le_at(0);
    if (!(start < next && next < info.next_usn)) return;
    start = next;
  }
}

// Many .pf files deleted within two minutes: Windows never does that, cleaners do.
std::optional<core::Finding> prefetch_cleaning_finding(const std::vector<std::int64_t>& prefetch_deletions) {
  const PrefetchBurst burst = densest_prefetch_window(prefetch_deletions);
  if (burst.count <= PREFETCH_MASS_DELETION_ABOVE) return std::nullopt;
  core::Finding finding = deleted_finding(core::Severity::high, std::string(TITLE_PREFETCH),
                                          fmt::format(DETAIL_PREFETCH, burst.count, core::date_text(burst.start)));
  finding.path = "C:\\Windows\\Prefetch";
  finding.time = burst.start;
  return finding;
}

// Jars deleted from a mods folder in the last two hours. Parents are looked up once each.
std::optional<core::Finding> deleted_mods_finding(platform::Volume& volume,
                                                  const std::vector<RecentJarDeletion>& recent_jars) {
  std::map<std::uint64_t, std::optional<std::string>> parent_folders;
  std::vector<const RecentJarDeletion*> deleted_mods;
  for (const RecentJarDeletion& jar : recent_jars) {
    auto cached = parent_folders.find(jar.parent_ref);
    if (cached == parent_folders.end())
      cached = parent_folders.emplace(jar.parent_ref, volume.folder_path_by_id(jar.parent_ref)).first;
    if (!cached->second || !is_mods_folder(*cached->second)) continue;
    const bool listed = std::ranges::any_of(deleted_mods, [&](const RecentJarDeletion* kept) { return kept->name == jar.name; });
    if (!listed) deleted_mods.push_back(&jar);
  }
  if (deleted_mods.empty()) return std::nullopt;
  core::Finding finding =
      deleted_finding(core::Severity::low, std::string(TITLE_MODS), fmt::format(DETAIL_MODS, deleted_mods.size()));
  std::int64_t latest = deleted_mods.front()->time;
  std::string names;
  for (std::size_t i = 0; i < deleted_mods.size(); ++i) {
    latest = std::max(latest, deleted_mods[i]->time);
    if (i < MODS_EVIDENCE_NAMES) names += (i == 0 ? "" : ", ") + deleted_mods[i]->name;
  }
  finding.time = latest;
  return std::move(core::with_evidence(finding, names));
}

}  // namespace

void analyse_usn_journal(const scan::ScanContext& context, core::StepResult& result, const MonotonicClock& clock) {
  std::optional<OpenJournal> journal = open_journal(context, result);
  if (!journal) return;
  platform::Volume& volume = *journal->volume;
  const std::int64_t now = context.started;
  std::vector<std::uint8_t> buffer(platform::USN_READ_BUFFER_BYTES);

  const std::optional<std::int64_t> first_time = first_record_time(volume, journal->info, buffer);
  if (auto finding = journal_age_finding(journal->info, context.services->system.tick_count_ms(), first_time, now))
    result.findings.push_back(std::move(*finding));

  UsnJudge judge(context.signatures, now, saturating_cutoff(now, context.lookback_days));
  read_journal(volume, journal->info, buffer, judge, clock, result);
  judge.finish();
  for (core::Finding& finding : judge.findings()) result.findings.push_back(std::move(finding));
  if (auto finding = prefetch_cleaning_finding(judge.prefetch_deletions())) result.findings.push_back(std::move(*finding));
  if (auto finding = deleted_mods_finding(volume, judge.recent_jars())) result.findings.push_back(std::move(*finding));
  add_stat(result, STAT_RECORDS, judge.records());
}

}  // namespace corvid::scan
