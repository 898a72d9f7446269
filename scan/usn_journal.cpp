// The change journal of C:: was it wiped, and what did it see deleted or renamed.
#include "scan/usn_journal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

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
constexpr std::string_view TITLE_DELETED_CLIENT = "Usuniety plik: {}";
constexpr std::string_view DETAIL_DELETED_CLIENT = "USN Journal: plik pasujacy do {} byl na dysku C: i zostal usuniety ({}).";
constexpr std::string_view TITLE_DELETED_CLEANER = "Usuniety cleaner";
constexpr std::string_view DETAIL_DELETED_CLEANER =
    "USN Journal: usunieto plik wygladajacy na narzedzie do czyszczenia sladow ({}), {}.";
constexpr std::string_view TITLE_DELETED_SUSPICIOUS = "Usuniety podejrzany plik";
constexpr std::string_view DETAIL_DELETED_SUSPICIOUS = "USN Journal: usunieto plik z podejrzanym slowem \"{}\" ({}).";
constexpr std::string_view TITLE_RENAMED = "Zmiana nazwy cheata: {}";
constexpr std::string_view DETAIL_RENAMED =
    "USN Journal: plik \"{}\" (pasuje do {}) zostal przemianowany na \"{}\" ({}). Zmiana nazwy to typowa proba "
    "ukrycia cheata przed skanerem.";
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
constexpr std::int64_t PREFETCH_LOOKBACK_SECONDS = 86'400;
constexpr std::int64_t RECENT_JAR_SECONDS = 7'200;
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

UsnJudge::UsnJudge(const signatures::Signatures& signatures, std::int64_t now, std::int64_t cutoff)
    : matcher_(signatures), now_(now) {
  // filetime_to_unix(t) < cutoff  <=>  t / ticks < cutoff + offset  <=>  t < (cutoff + offset) * ticks
  const std::int64_t first_second = cutoff > std::numeric_limits<std::int64_t>::max() - core::SECONDS_1601_TO_1970
                                        ? std::numeric_limits<std::int64_t>::max()
                                        : cutoff + core::SECONDS_1601_TO_1970;
  if (first_second <= 0) {
    oldest_filetime_ = 0;
  } else if (static_cast<std::uint64_t>(first_second) > std::numeric_limits<std::uint64_t>::max() /
                                                            core::FILETIME_TICKS_PER_SECOND) {
    all_too_old_ = true;
  } else {
    oldest_filetime_ = static_cast<std::uint64_t>(first_second) * core::FILETIME_TICKS_PER_SECOND;
  }
}

NameHits UsnJudge::name_hits(std::span<const std::uint8_t> name) const {
  // Names are nearly always ASCII, and those are matched straight from the UTF-16 units.
  if (const auto hits = matcher_.lookup_ascii_utf16le(name)) return *hits;
  return matcher_.lookup(core::to_lower(core::utf8_from_utf16le(name)));
}

void UsnJudge::take_deletion(const UsnRecord& record, NameExtension extension) {
  const std::int64_t time = core::filetime_to_unix(record.timestamp);
  const NameHits hits = name_hits(record.name);
  const bool named = hits.client != nullptr || hits.cleaner != nullptr ||
                     (extension != NameExtension::pf && hits.allowed == nullptr && hits.suspicious != nullptr);
  const bool recent_prefetch = extension == NameExtension::pf && now_ - time <= PREFETCH_LOOKBACK_SECONDS;
  const bool recent_jar = extension == NameExtension::jar && now_ - time <= RECENT_JAR_SECONDS;
  if (!named && !recent_prefetch && !recent_jar) {
    // It still uses up its reference: a later deletion of the same file is not judged.
    plain_deleted_refs_.push_back(record.file_ref);
    return;
  }
  // Only the first deletion of a reference can be judged: a journal that repeats one
  // record must not keep a copy per repeat.
  if (!interesting_refs_.insert(record.file_ref).second) return;
  // A Prefetch deletion that names nothing only counts for the mass-deletion check.
  const std::size_t name_offset = names_.size();
  if (named || recent_jar) core::append_utf8_from_utf16le(names_, record.name);
  interesting_.push_back({record.file_ref, record.parent_ref, time, plain_deleted_refs_.size(), sequence_++,
                          extension, hits, name_offset, names_.size() - name_offset});
}

namespace {

// The references of the deletions of interest, each with the position of its first
// deletion of no interest and whether one of its deletions was judged: open addressing
// over one array, since finish probes it up to millions of times.
class DeletedRefTable {
 public:
  static constexpr std::uint32_t never = std::numeric_limits<std::uint32_t>::max();
  // 16 bytes, so that the table of a large journal stays in the cache.
  struct Entry {
    std::uint64_t ref = 0;
    std::uint32_t first_plain = never;
    bool used = false;
    bool judged = false;
  };

  explicit DeletedRefTable(std::size_t count) {
    while ((std::size_t{1} << bits_) < count + count / 2) ++bits_;
    entries_.resize(std::size_t{1} << bits_);
  }
  Entry& insert(std::uint64_t ref) {
    std::size_t slot = home(ref);
    while (entries_[slot].used && entries_[slot].ref != ref) slot = (slot + 1) & (entries_.size() - 1);
    entries_[slot].used = true;
    entries_[slot].ref = ref;
    return entries_[slot];
  }
  Entry* find(std::uint64_t ref) {
    for (std::size_t slot = home(ref);; slot = (slot + 1) & (entries_.size() - 1)) {
      if (!entries_[slot].used) return nullptr;
      if (entries_[slot].ref == ref) return &entries_[slot];
    }
  }

 private:
  std::size_t home(std::uint64_t ref) const {
    return static_cast<std::size_t>((ref * 0x9E37'79B9'7F4A'7C15ULL) >> (64 - bits_));
  }
  unsigned bits_ = 4;
  std::vector<Entry> entries_;
};

// Turns away references that are surely not in the table: two bits per reference in one
// 64-bit word, about 32 bits per reference, so that under 1% get through by chance.
class RefFilter {
 public:
  explicit RefFilter(std::size_t count) {
    while (bits_ < 18 && (std::size_t{64} << bits_) < 32 * count) ++bits_;
    words_.resize(std::size_t{1} << bits_);
  }
  void add(std::uint64_t ref) {
    const std::uint64_t hash = ref * 0xC2B2'AE3D'27D4'EB4FULL;
    words_[hash >> (64 - bits_)] |= mask(hash);
  }
  bool may_hold(std::uint64_t ref) const {
    const std::uint64_t hash = ref * 0xC2B2'AE3D'27D4'EB4FULL;
    return (words_[hash >> (64 - bits_)] & mask(hash)) == mask(hash);
  }

 private:
  // The word comes from the top bits; the two bit positions from the well-mixed middle.
  static std::uint64_t mask(std::uint64_t hash) {
    return std::uint64_t{1} << (hash >> 20 & 63) | std::uint64_t{1} << (hash >> 26 & 63);
  }
  unsigned bits_ = 10;
  std::vector<std::uint64_t> words_;
};

}  // namespace

void UsnJudge::finish() {
  // The first deletion of no interest for each reference that also has one of interest.
  // Nearly every listed reference is of no interest, and the filter turns those away
  // before the table is probed.
  DeletedRefTable refs(interesting_.size());
  RefFilter filter(interesting_.size());
  std::vector<DeletedRefTable::Entry*> entry_of;  // per deletion of interest, in order
  entry_of.reserve(interesting_.size());
  for (const InterestingDeletion& deletion : interesting_) {
    entry_of.push_back(&refs.insert(deletion.file_ref));
    filter.add(deletion.file_ref);
  }
  if (!interesting_.empty()) {
    std::uint32_t index = 0;
    plain_deleted_refs_.for_each([&](std::uint64_t ref) {
      if (filter.may_hold(ref)) {
        DeletedRefTable::Entry* entry = refs.find(ref);
        if (entry != nullptr && entry->first_plain == DeletedRefTable::never) entry->first_plain = index;
      }
      ++index;
    });
  }
  for (std::size_t i = 0; i < interesting_.size(); ++i) {
    const InterestingDeletion& deletion = interesting_[i];
    DeletedRefTable::Entry& entry = *entry_of[i];
    if (entry.first_plain < deletion.plain_before) continue;  // handled as a deletion already
    if (entry.judged) continue;
    entry.judged = true;
    judge_deletion(deletion);
  }
  std::stable_sort(sequenced_.begin(), sequenced_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [sequence, finding] : sequenced_) findings_.push_back(std::move(finding));
  sequenced_.clear();
}

void UsnJudge::judge_deletion(const InterestingDeletion& deletion) {
  const std::int64_t time = deletion.time;
  const std::string_view name = name_of(deletion);
  const NameHits& hits = deletion.hits;
  if (deletion.extension == NameExtension::pf && now_ - time <= PREFETCH_LOOKBACK_SECONDS)
    prefetch_deletions_.push_back(time);
  if (deletion.extension == NameExtension::jar && now_ - time <= RECENT_JAR_SECONDS)
    recent_jars_.push_back({std::string(name), deletion.parent_ref, time});
  if (const signatures::Client* client = hits.client) {
    if (!claim(client_file, name)) return;
    core::Finding finding =
        deleted_finding(client->severity, fmt::format(TITLE_DELETED_CLIENT, client->name),
                        fmt::format(DETAIL_DELETED_CLIENT, client->name, core::date_text(time)));
    finding.time = time;
    add(deletion.sequence, std::move(finding), name);
    return;
  }
  if (const std::string* cleaner = hits.cleaner) {
    const std::string cleaner_word = *cleaner;
    if (!claim(cleaner_file, name)) return;
    const std::string detail = fmt::format(DETAIL_DELETED_CLEANER, cleaner_word, core::date_text(time));
    core::Finding finding = deleted_finding(core::Severity::high, std::string(TITLE_DELETED_CLEANER), detail);
    finding.time = time;
    add(deletion.sequence, std::move(finding), name);
    return;
  }
  if (deletion.extension == NameExtension::pf) return;
  if (hits.allowed != nullptr) return;
  const std::string* word = hits.suspicious;
  if (word == nullptr) return;
  const std::string suspicious_word = *word;
  if (!claim(suspicious_file, name)) return;
  const std::string detail = fmt::format(DETAIL_DELETED_SUSPICIOUS, suspicious_word, core::date_text(time));
  core::Finding finding = deleted_finding(core::Severity::medium, std::string(TITLE_DELETED_SUSPICIOUS), detail);
  finding.time = time;
  add(deletion.sequence, std::move(finding), name);
}

void UsnJudge::take_old_name(const UsnRecord& record) {
  const std::int64_t time = core::filetime_to_unix(record.timestamp);
  if (pending_.size() >= USN_MAX_PENDING_RENAMES) return;
  const signatures::Client* client = name_hits(record.name).client;
  if (client == nullptr) return;
  pending_[record.file_ref] = PendingRename{core::utf8_from_utf16le(record.name), client->name, time};
}

void UsnJudge::take_new_name(const UsnRecord& record) {
  const std::int64_t time = core::filetime_to_unix(record.timestamp);
  const auto pending = pending_.find(record.file_ref);
  if (pending == pending_.end()) return;
  const PendingRename old = std::move(pending->second);
  pending_.erase(pending);
  const std::string name = core::utf8_from_utf16le(record.name);
  const std::string lowered = core::to_lower(name);
  const signatures::Client* client = matcher_.lookup(lowered).client;
  if (client != nullptr && client->name == old.client) return;
  if (!claim(renamed_client, fmt::format("{}>{}", old.old_name, name))) return;
  core::Finding finding =
      deleted_finding(core::Severity::high, fmt::format(TITLE_RENAMED, old.client),
                      fmt::format(DETAIL_RENAMED, old.old_name, old.client, name, core::date_text(time)));
  finding.time = time;
  add(sequence_++, std::move(finding), fmt::format("{} -> {}", old.old_name, name));
}

bool UsnJudge::claim(Kind kind, std::string_view text) {
  std::vector<std::string>& reported = reported_[kind];
  // Past the cap nothing of this kind is added, whether seen before or not, so the
  // texts need not even be lower-cased.
  if (reported.size() >= USN_FINDINGS_PER_KIND) return false;
  std::string lowered = core::to_lower(text);
  if (std::find(reported.begin(), reported.end(), lowered) != reported.end()) return false;
  reported.push_back(std::move(lowered));
  return true;
}

void UsnJudge::add(std::size_t sequence, core::Finding finding, std::string_view evidence) {
  sequenced_.emplace_back(sequence, std::move(core::with_evidence(finding, evidence)));
}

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

void analyse_usn_journal(const scan::ScanContext& context, core::StepResult& result, const MonotonicClock& clock) {
  auto opened = context.services->volumes.open_volume('C');
  if (!opened) {
    result.errors.push_back(fmt::format(ERROR_OPEN, opened.error()));
    return;
  }
  platform::Volume& volume = **opened;
  const auto queried = volume.query_usn_journal();
  if (!queried) {
    const std::uint32_t code = queried.error();
    if (code == platform::ERROR_CODE_JOURNAL_DELETE_IN_PROGRESS || code == platform::ERROR_CODE_JOURNAL_NOT_ACTIVE) {
      core::Finding finding = deleted_finding(core::Severity::high, std::string(TITLE_JOURNAL_GONE),
                                              std::string(DETAIL_JOURNAL_MISSING));
      finding.path = "C:";
      result.findings.push_back(std::move(core::with_evidence(finding, fmt::format("blad {}", code))));
    } else {
      result.errors.push_back(fmt::format(ERROR_QUERY, code));
    }
    return;
  }
  const platform::UsnJournalInfo& info = *queried;
  const std::uint64_t uptime_ms = context.services->system.tick_count_ms();
  const std::int64_t now = context.started;
  std::vector<std::uint8_t> buffer(platform::USN_READ_BUFFER_BYTES);
  const auto area_of = [&](std::size_t returned) {
    return std::span<const std::uint8_t>(buffer).subspan(8, std::min(returned, buffer.size()) - 8);
  };

  // The probe: the time of the oldest record of any kind, for a journal whose identity
  // says nothing.
  std::optional<std::int64_t> first_record_time;
  const auto probe = volume.read_usn_journal({info.first_usn, USN_ALL_REASONS, info.journal_id}, buffer);
  if (probe && *probe > 8) {
    for_each_usn_record(area_of(*probe), [&](const UsnRecord& record) {
      if (!first_record_time) first_record_time = core::filetime_to_unix(record.timestamp);
    });
  }
  if (auto finding = journal_age_finding(info, uptime_ms, first_record_time, now))
    result.findings.push_back(std::move(*finding));

  UsnJudge judge(context.signatures, now, saturating_cutoff(now, context.lookback_days));
  const auto reading_began = clock();
  std::int64_t start = info.first_usn;
  while (true) {
    if (clock() - reading_began > USN_READ_TIME_LIMIT || judge.records() > USN_RECORD_LIMIT) {
      result.errors.emplace_back(ERROR_LIMIT);
      break;
    }
    const auto read = volume.read_usn_journal({start, USN_MAIN_REASON_MASK, info.journal_id}, buffer);
    if (!read) {
      if (read.error() != platform::ERROR_CODE_HANDLE_EOF)
        result.errors.push_back(fmt::format(ERROR_READ, read.error()));
      break;
    }
    if (*read <= 8) break;
    for_each_usn_record(area_of(*read), [&](const UsnRecord& record) { judge.take(record); });
    const std::int64_t next = *core::ByteReader(buffer).i64_le_at(0);
    if (!(start < next && next < info.next_usn)) break;
    start = next;
  }

  judge.finish();
  std::vector<core::Finding>& findings = judge.findings();
  for (core::Finding& finding : findings) result.findings.push_back(std::move(finding));

  const PrefetchBurst burst = densest_prefetch_window(judge.prefetch_deletions());
  if (burst.count > PREFETCH_MASS_DELETION_ABOVE) {
    core::Finding finding = deleted_finding(core::Severity::high, std::string(TITLE_PREFETCH),
                                            fmt::format(DETAIL_PREFETCH, burst.count, core::date_text(burst.start)));
    finding.path = "C:\\Windows\\Prefetch";
    finding.time = burst.start;
    result.findings.push_back(std::move(finding));
  }

  // Parents are looked up once each, and only for jars deleted in the last two hours.
  std::map<std::uint64_t, std::optional<std::string>> parent_folders;
  std::vector<const RecentJarDeletion*> deleted_mods;
  for (const RecentJarDeletion& jar : judge.recent_jars()) {
    auto cached = parent_folders.find(jar.parent_ref);
    if (cached == parent_folders.end())
      cached = parent_folders.emplace(jar.parent_ref, volume.folder_path_by_id(jar.parent_ref)).first;
    if (!cached->second || !is_mods_folder(*cached->second)) continue;
    const bool listed = std::any_of(deleted_mods.begin(), deleted_mods.end(),
                                    [&](const RecentJarDeletion* kept) { return kept->name == jar.name; });
    if (!listed) deleted_mods.push_back(&jar);
  }
  if (!deleted_mods.empty()) {
    core::Finding finding = deleted_finding(core::Severity::low, std::string(TITLE_MODS),
                                            fmt::format(DETAIL_MODS, deleted_mods.size()));
    std::int64_t latest = deleted_mods.front()->time;
    std::string names;
    for (std::size_t i = 0; i < deleted_mods.size(); ++i) {
      latest = std::max(latest, deleted_mods[i]->time);
      if (i < MODS_EVIDENCE_NAMES) names += (i == 0 ? "" : ", ") + deleted_mods[i]->name;
    }
    finding.time = latest;
    result.findings.push_back(std::move(core::with_evidence(finding, names)));
  }

  add_stat(result, STAT_RECORDS, judge.records());
}

}  // namespace corvid::scan
