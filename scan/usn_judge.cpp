// The per-record rules of the change journal.
#include "scan/usn_judge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/calendar.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "scan/name_matcher.hpp"

namespace corvid::scan {
namespace {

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

constexpr std::int64_t PREFETCH_LOOKBACK_SECONDS = 86'400;
constexpr std::int64_t RECENT_JAR_SECONDS = 7'200;

core::Finding deleted_finding(core::Severity severity, std::string title, std::string detail, std::int64_t time) {
  core::Finding finding = core::make_finding(severity, core::Category::deleted, std::move(title), std::move(detail));
  finding.time = time;
  return finding;
}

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

struct UsnJudge::State {
  enum Kind : std::size_t { client_file, cleaner_file, suspicious_file, renamed_client, kind_count };

  struct PendingRename {
    std::string old_name;
    std::string client;
    std::int64_t time = 0;
  };

  struct InterestingDeletion {
    std::uint64_t file_ref = 0;
    std::uint64_t parent_ref = 0;
    std::int64_t time = 0;
    std::size_t plain_before = 0;  // deletions of no interest read before this one
    std::size_t sequence = 0;      // position among the records that may give a finding
    NameExtension extension = NameExtension::none;
    NameHits hits;
    // The name in `names` (UTF-8); empty for a Prefetch deletion that names nothing.
    std::size_t name_offset = 0;
    std::size_t name_bytes = 0;
  };

  State(const signatures::Signatures& signatures, std::int64_t now_unix) : matcher(signatures), now(now_unix) {}

  std::string_view name_of(const InterestingDeletion& deletion) const {
    return std::string_view(names).substr(deletion.name_offset, deletion.name_bytes);
  }
  NameHits name_hits(std::span<const std::uint8_t> name_utf16le) const {
    // Names are nearly always ASCII, and those are matched straight from the UTF-16 units.
    if (const auto hits = matcher.lookup_ascii_utf16le(name_utf16le)) return *hits;
    return matcher.lookup(core::to_lower(core::utf8_from_utf16le(name_utf16le)));
  }
  // True when (kind, lower-cased text) is new and its kind has room left.
  bool claim(Kind kind, std::string_view text) {
    std::vector<std::string>& kind_reported = reported[kind];
    // Past the cap nothing of this kind is added, whether seen before or not, so the
    // texts need not even be lower-cased.
    if (kind_reported.size() >= USN_FINDINGS_PER_KIND) return false;
    std::string lowered = core::to_lower(text);
    if (std::ranges::find(kind_reported, lowered) != kind_reported.end()) return false;
    kind_reported.push_back(std::move(lowered));
    return true;
  }
  void add(std::size_t position, core::Finding finding, std::string_view evidence) {
    sequenced.emplace_back(position, std::move(core::with_evidence(finding, evidence)));
  }
  void judge_deletion(const InterestingDeletion& deletion);

  NameMatcher matcher;
  std::int64_t now;
  std::size_t sequence = 0;
  std::deque<InterestingDeletion> interesting;
  std::string names;  // the kept names back to back: one allocation now and then, not one per name
  std::array<std::vector<std::string>, kind_count> reported;
  std::unordered_map<std::uint64_t, PendingRename> pending;
  std::vector<std::int64_t> prefetch_deletions;
  std::vector<RecentJarDeletion> recent_jars;
  std::vector<std::pair<std::size_t, core::Finding>> sequenced;
  std::vector<core::Finding> findings;
};

UsnJudge::UsnJudge(const signatures::Signatures& signatures, std::int64_t now, std::int64_t cutoff)
    : state_(std::make_unique<State>(signatures, now)) {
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

UsnJudge::~UsnJudge() = default;

std::vector<core::Finding>& UsnJudge::findings() { return state_->findings; }
const std::vector<std::int64_t>& UsnJudge::prefetch_deletions() const { return state_->prefetch_deletions; }
const std::vector<RecentJarDeletion>& UsnJudge::recent_jars() const { return state_->recent_jars; }

void UsnJudge::take_deletion(const UsnRecord& record, NameExtension extension) {
  State& s = *state_;
  const std::int64_t time = core::filetime_to_unix(record.timestamp);
  const NameHits hits = s.name_hits(record.name);
  const bool named = hits.client != nullptr || hits.cleaner != nullptr ||
                     (extension != NameExtension::pf && hits.allowed == nullptr && hits.suspicious != nullptr);
  const bool recent_prefetch = extension == NameExtension::pf && s.now - time <= PREFETCH_LOOKBACK_SECONDS;
  const bool recent_jar = extension == NameExtension::jar && s.now - time <= RECENT_JAR_SECONDS;
  if (!named && !recent_prefetch && !recent_jar) {
    // It still uses up its reference: a later deletion of the same file is not judged.
    plain_deleted_refs_.push_back(record.file_ref);
    return;
  }
  // A Prefetch deletion that names nothing only counts for the mass-deletion check.
  const std::size_t name_offset = s.names.size();
  if (named || recent_jar) core::append_utf8_from_utf16le(s.names, record.name);
  s.interesting.push_back({record.file_ref, record.parent_ref, time, plain_deleted_refs_.size(), s.sequence++,
                           extension, hits, name_offset, s.names.size() - name_offset});
}

void UsnJudge::finish() {
  State& s = *state_;
  // The first deletion of no interest for each reference that also has one of interest.
  // Nearly every listed reference is of no interest, and the filter turns those away
  // before the table is probed.
  DeletedRefTable refs(s.interesting.size());
  RefFilter filter(s.interesting.size());
  std::vector<DeletedRefTable::Entry*> entry_of;  // per deletion of interest, in order
  entry_of.reserve(s.interesting.size());
  for (const State::InterestingDeletion& deletion : s.interesting) {
    entry_of.push_back(&refs.insert(deletion.file_ref));
    filter.add(deletion.file_ref);
  }
  if (!s.interesting.empty()) {
    std::uint32_t index = 0;
    plain_deleted_refs_.for_each([&](std::uint64_t ref) {
      if (filter.may_hold(ref)) {
        DeletedRefTable::Entry* entry = refs.find(ref);
        if (entry != nullptr && entry->first_plain == DeletedRefTable::never) entry->first_plain = index;
      }
      ++index;
    });
  }
  for (std::size_t i = 0; i < s.interesting.size(); ++i) {
    const State::InterestingDeletion& deletion = s.interesting[i];
    DeletedRefTable::Entry& entry = *entry_of[i];
    if (entry.first_plain < deletion.plain_before) continue;  // handled as a deletion already
    if (entry.judged) continue;
    entry.judged = true;
    s.judge_deletion(deletion);
  }
  std::ranges::stable_sort(s.sequenced, [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [position, finding] : s.sequenced) s.findings.push_back(std::move(finding));
  s.sequenced.clear();
}

void UsnJudge::State::judge_deletion(const InterestingDeletion& deletion) {
  const std::int64_t time = deletion.time;
  const std::string_view name = name_of(deletion);
  const NameHits& hits = deletion.hits;
  if (deletion.extension == NameExtension::pf && now - time <= PREFETCH_LOOKBACK_SECONDS)
    prefetch_deletions.push_back(time);
  if (deletion.extension == NameExtension::jar && now - time <= RECENT_JAR_SECONDS)
    recent_jars.push_back({std::string(name), deletion.parent_ref, time});
  if (const signatures::Client* client = hits.client) {
    if (!claim(client_file, name)) return;
    add(deletion.sequence,
        deleted_finding(client->severity, fmt::format(TITLE_DELETED_CLIENT, client->name),
                        fmt::format(DETAIL_DELETED_CLIENT, client->name, core::date_text(time)), time),
        name);
    return;
  }
  if (const std::string* cleaner = hits.cleaner) {
    if (!claim(cleaner_file, name)) return;
    add(deletion.sequence,
        deleted_finding(core::Severity::high, std::string(TITLE_DELETED_CLEANER),
                        fmt::format(DETAIL_DELETED_CLEANER, *cleaner, core::date_text(time)), time),
        name);
    return;
  }
  if (deletion.extension == NameExtension::pf) return;
  if (hits.allowed != nullptr) return;
  const std::string* word = hits.suspicious;
  if (word == nullptr) return;
  if (!claim(suspicious_file, name)) return;
  add(deletion.sequence,
      deleted_finding(core::Severity::medium, std::string(TITLE_DELETED_SUSPICIOUS),
                      fmt::format(DETAIL_DELETED_SUSPICIOUS, *word, core::date_text(time)), time),
      name);
}

void UsnJudge::take_old_name(const UsnRecord& record) {
  State& s = *state_;
  const std::int64_t time = core::filetime_to_unix(record.timestamp);
  if (s.pending.size() >= USN_MAX_PENDING_RENAMES) return;
  const signatures::Client* client = s.name_hits(record.name).client;
  if (client == nullptr) return;
  s.pending[record.file_ref] = State::PendingRename{core::utf8_from_utf16le(record.name), client->name, time};
  pending_renames_ = s.pending.size();
}

void UsnJudge::take_new_name(const UsnRecord& record) {
  State& s = *state_;
  const std::int64_t time = core::filetime_to_unix(record.timestamp);
  const auto pending = s.pending.find(record.file_ref);
  if (pending == s.pending.end()) return;
  const State::PendingRename old = std::move(pending->second);
  s.pending.erase(pending);
  pending_renames_ = s.pending.size();
  const std::string name = core::utf8_from_utf16le(record.name);
  const signatures::Client* client = s.matcher.lookup(core::to_lower(name)).client;
  if (client != nullptr && client->name == old.client) return;
  if (!s.claim(State::renamed_client, fmt::format("{}>{}", old.old_name, name))) return;
  s.add(s.sequence++,
        deleted_finding(core::Severity::high, fmt::format(TITLE_RENAMED, old.client),
                        fmt::format(DETAIL_RENAMED, old.old_name, old.client, name, core::date_text(time)), time),
        fmt::format("{} -> {}", old.old_name, name));
}

}  // namespace corvid::scan
