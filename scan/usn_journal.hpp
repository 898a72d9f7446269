#pragma once
// The NTFS change journal of C:: its records, the rules that turn deletions and renames
// into findings, and the analysis that reads the journal through the volume service.
#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/byte_reader.hpp"
#include "core/records.hpp"
#include "scan/name_matcher.hpp"
#include "signatures/signatures.hpp"

namespace corvid::scan {

struct ScanContext;

inline constexpr std::uint32_t USN_REASON_FILE_DELETE = 0x0000'0200;
inline constexpr std::uint32_t USN_REASON_RENAME_OLD_NAME = 0x0000'1000;
inline constexpr std::uint32_t USN_REASON_RENAME_NEW_NAME = 0x0000'2000;
inline constexpr std::uint32_t USN_MAIN_REASON_MASK = 0x0000'3200;
inline constexpr std::uint32_t USN_ALL_REASONS = 0xFFFF'FFFF;

inline constexpr std::size_t USN_MIN_RECORD_BYTES = 60;
inline constexpr std::size_t USN_V3_MIN_RECORD_BYTES = 76;

// One record as the journal stores it; the name stays raw UTF-16LE bytes so that records
// of no interest cost no decoding.
struct UsnRecord {
  std::uint16_t major_version = 0;
  std::uint64_t file_ref = 0;    // the first 8 bytes of the file's reference number
  std::uint64_t parent_ref = 0;  // the same for its folder
  std::int64_t usn = 0;
  std::uint64_t timestamp = 0;   // FILETIME
  std::uint32_t reason = 0;
  std::span<const std::uint8_t> name;
};

enum class UsnStep : std::uint8_t { record, skip, stop };

struct UsnRecordAt {
  UsnStep step = UsnStep::stop;
  std::size_t advance = 0;  // RecordLength raised to a multiple of 8 (record and skip)
  UsnRecord record;
};

// The record at `offset` of a record area. stop: fewer than 60 bytes left, a length below
// 60 or past the area. skip: another version, a version-3 record under 76 bytes, or a
// name outside the record.
inline UsnRecordAt usn_record_at(std::span<const std::uint8_t> area, std::size_t offset) {
  UsnRecordAt at;
  if (offset > area.size() || area.size() - offset < USN_MIN_RECORD_BYTES) return at;
  const core::ByteReader reader(area.subspan(offset));
  const std::uint32_t length = *reader.u32_le_at(0);
  if (length < USN_MIN_RECORD_BYTES || length > reader.size()) return at;
  at.advance = (static_cast<std::size_t>(length) + 7) & ~static_cast<std::size_t>(7);
  at.step = UsnStep::skip;
  const std::uint16_t version = *reader.u16_le_at(4);
  // Field offsets after the file reference: version 3 widens both references to 16 bytes.
  std::size_t wide = 0;
  if (version == 3) {
    if (length < USN_V3_MIN_RECORD_BYTES) return at;
    wide = 16;
  } else if (version != 2) {
    return at;
  }
  UsnRecord& r = at.record;
  r.major_version = version;
  r.file_ref = *reader.u64_le_at(8);
  r.parent_ref = *reader.u64_le_at(16 + wide / 2);
  r.usn = *reader.i64_le_at(24 + wide);
  r.timestamp = *reader.u64_le_at(32 + wide);
  r.reason = *reader.u32_le_at(40 + wide);
  const std::size_t name_length = *reader.u16_le_at(56 + wide);
  const std::size_t name_offset = *reader.u16_le_at(58 + wide);
  if (name_offset + name_length > length) return at;
  r.name = reader.bytes().subspan(name_offset, name_length);
  at.step = UsnStep::record;
  return at;
}

// Every usable record of one read answer's record area (the answer without its first 8
// bytes), in order. Each step moves at least 64 bytes forward, so the walk always ends.
template <typename Visit>
void for_each_usn_record(std::span<const std::uint8_t> area, Visit&& visit) {
  std::size_t offset = 0;
  while (true) {
    const UsnRecordAt at = usn_record_at(area, offset);
    if (at.step == UsnStep::stop) return;
    if (at.step == UsnStep::record) visit(at.record);
    offset += at.advance;
  }
}

// The same over a raw journal stream as exported from the disk ($UsnJrnl:$J): records
// start on 8-byte boundaries, and zero-filled stretches (the sparse head, the padding at
// the end of each page) are stepped over 8 bytes at a time, as is anything that does not
// hold a record.
template <typename Visit>
void for_each_raw_journal_record(std::span<const std::uint8_t> stream, Visit&& visit) {
  std::size_t offset = 0;
  while (offset < stream.size() && stream.size() - offset >= USN_MIN_RECORD_BYTES) {
    const UsnRecordAt at = usn_record_at(stream, offset);
    if (at.step == UsnStep::stop) {
      offset += 8;
      continue;
    }
    if (at.step == UsnStep::record) visit(at.record);
    offset += at.advance;
  }
}

// The extensions that make a journal record worth a closer look.
enum class NameExtension : std::uint8_t { none, pf, jar, exe, dll, zip };

// The extension of a raw UTF-16LE name among the five of interest. Compared on the raw
// units with ASCII case folding: full lower-casing maps no other character onto these
// letters, so the answer is the same and records of no interest are never decoded. Every
// extension of interest is two or three letters, so only the last four units matter (one
// load): a later dot would be among the letters compared and fail them. Setting bit 5 of
// a letter's unit lowers A-Z and turns nothing else into a lower-case letter.
inline NameExtension extension_of_interest(std::span<const std::uint8_t> name_utf16le) {
  const std::size_t units = name_utf16le.size() / 2;
  if (units < 3) return NameExtension::none;
  std::uint64_t last = 0;
  if (units >= 4) {
    std::memcpy(&last, name_utf16le.data() + 2 * (units - 4), 8);
  } else {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&last) + 2, name_utf16le.data(), 6);
  }
  static_assert(std::endian::native == std::endian::little);
  const auto four = [](char a, char b, char c, char d) {
    return static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b) << 16 | static_cast<std::uint64_t>(c) << 32 |
           static_cast<std::uint64_t>(d) << 48;
  };
  // Units: [0] the dot of a three-letter extension, [1] its first letter or the dot of
  // "pf", [2] and [3] letters either way.
  if ((last | 0x0020'0020'0000'0000ULL) >> 16 == four('.', 'p', 'f', 0)) return NameExtension::pf;
  const std::uint64_t folded = last | 0x0020'0020'0020'0000ULL;
  if (folded == four('.', 'j', 'a', 'r')) return NameExtension::jar;
  if (folded == four('.', 'e', 'x', 'e')) return NameExtension::exe;
  if (folded == four('.', 'd', 'l', 'l')) return NameExtension::dll;
  if (folded == four('.', 'z', 'i', 'p')) return NameExtension::zip;
  return NameExtension::none;
}

inline constexpr std::size_t USN_FINDINGS_PER_KIND = 25;
inline constexpr std::size_t USN_MAX_PENDING_RENAMES = 10'000;
inline constexpr std::int64_t PREFETCH_WINDOW_SECONDS = 120;
inline constexpr std::size_t PREFETCH_MASS_DELETION_ABOVE = 20;

// A list that only grows, kept in large blocks: a journal of millions of deletions is
// never copied, and reading it back streams through memory.
class RefList {
 public:
  void push_back(std::uint64_t ref) {
    if (used_ == BLOCK) {
      blocks_.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(BLOCK));
      used_ = 0;
    }
    blocks_.back()[used_++] = ref;
  }
  std::size_t size() const { return blocks_.size() * BLOCK - (BLOCK - used_); }
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t block = 0; block < blocks_.size(); ++block) {
      const std::size_t count = block + 1 == blocks_.size() ? used_ : BLOCK;
      for (std::size_t i = 0; i < count; ++i) visit(blocks_[block][i]);
    }
  }

 private:
  static constexpr std::size_t BLOCK = 8192;  // 64 KiB: under the size that malloc maps afresh each time
  std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
  std::size_t used_ = BLOCK;
};

struct RecentJarDeletion {
  std::string name;
  std::uint64_t parent_ref = 0;
  std::int64_t time = 0;
};

// The per-record rules: deletions of files named like clients, cleaners or with
// suspicious words, renames that hid a client's name, and what the post-processing needs
// (Prefetch deletion times, recent jar deletions).
//
// A deletion counts once per file reference. Most deletions are of no interest, so
// instead of a set probed for every one of them (a cache miss each on a large journal)
// their references are only listed, and `finish` settles the few deletions of interest
// against that list in one pass; the outcome is the same as judging in reading order.
// A name is looked up in the signature lists once, when its record is read, and only a
// deletion that could give a finding or feed the Prefetch and mods checks is kept.
class UsnJudge {
 public:
  UsnJudge(const signatures::Signatures& signatures, std::int64_t now, std::int64_t cutoff);

  // Called for every record read, so what nearly every record takes stays inline: the
  // age test on the raw time, and for a deletion the extension test.
  void take(const UsnRecord& record) {
    if (record.timestamp < oldest_filetime_ || all_too_old_) return;
    ++records_;
    if ((record.reason & USN_REASON_FILE_DELETE) != 0) {
      const NameExtension extension = extension_of_interest(record.name);
      if (extension == NameExtension::none) {
        plain_deleted_refs_.push_back(record.file_ref);
      } else {
        take_deletion(record, extension);
      }
    } else if ((record.reason & USN_REASON_RENAME_OLD_NAME) != 0) {
      if ((record.reason & USN_REASON_RENAME_NEW_NAME) == 0) {
        // Only a file with an extension of interest can have hidden a client by renaming.
        const NameExtension extension = extension_of_interest(record.name);
        if (extension != NameExtension::none && extension != NameExtension::pf) take_old_name(record);
      } else if (!pending_.empty()) {
        take_new_name(record);
      }
    } else if ((record.reason & USN_REASON_RENAME_NEW_NAME) != 0 && !pending_.empty()) {
      take_new_name(record);
    }
  }
  // Judges the deletions of interest; call once, after the last record.
  void finish();

  std::uint64_t records() const { return records_; }
  // In reading order; complete after `finish`.
  std::vector<core::Finding>& findings() { return findings_; }
  const std::vector<std::int64_t>& prefetch_deletions() const { return prefetch_deletions_; }
  const std::vector<RecentJarDeletion>& recent_jars() const { return recent_jars_; }

 private:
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
    // The name in `names_` (UTF-8); empty for a Prefetch deletion that names nothing.
    std::size_t name_offset = 0;
    std::size_t name_bytes = 0;
  };
  std::string_view name_of(const InterestingDeletion& deletion) const {
    return std::string_view(names_).substr(deletion.name_offset, deletion.name_bytes);
  }

  NameHits name_hits(std::span<const std::uint8_t> name_utf16le) const;
  void judge_deletion(const InterestingDeletion& deletion);
  void take_deletion(const UsnRecord& record, NameExtension extension);
  void take_old_name(const UsnRecord& record);
  void take_new_name(const UsnRecord& record);
  // True when (kind, lower-cased text) is new and its kind has room left.
  bool claim(Kind kind, std::string_view text);
  void add(std::size_t sequence, core::Finding finding, std::string_view evidence);

  NameMatcher matcher_;
  std::int64_t now_;
  // Records older than the look-back are skipped on their raw FILETIME: the first tick
  // whose second is not before the cutoff.
  std::uint64_t oldest_filetime_ = 0;
  bool all_too_old_ = false;  // a cutoff past the last second a FILETIME can hold
  std::uint64_t records_ = 0;
  std::size_t sequence_ = 0;
  // Blocks, not one growing array: a journal of millions of deletions is never copied.
  RefList plain_deleted_refs_;
  std::deque<InterestingDeletion> interesting_;
  std::unordered_set<std::uint64_t> interesting_refs_;
  std::string names_;  // the kept names back to back: one allocation now and then, not one per name
  std::array<std::vector<std::string>, kind_count> reported_;
  std::unordered_map<std::uint64_t, PendingRename> pending_;
  std::vector<std::int64_t> prefetch_deletions_;
  std::vector<RecentJarDeletion> recent_jars_;
  std::vector<std::pair<std::size_t, core::Finding>> sequenced_;
  std::vector<core::Finding> findings_;
};

struct PrefetchBurst {
  std::size_t count = 0;
  std::int64_t start = 0;
};
// The window [t, t + 120] holding the most deletion times (the earliest on ties).
PrefetchBurst densest_prefetch_window(std::vector<std::int64_t> times);

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::seconds USN_READ_TIME_LIMIT{20};
inline constexpr std::uint64_t USN_RECORD_LIMIT = 5'000'000;

// Reads the journal of C: through the context's volume service and appends findings, the
// "usn_records" statistic and error texts to the step result.
void analyse_usn_journal(const ScanContext& context, core::StepResult& result,
                         const MonotonicClock& clock = std::chrono::steady_clock::now);

}  // namespace corvid::scan
