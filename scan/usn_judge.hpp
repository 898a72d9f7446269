#pragma once
// The per-record rules of the change journal: which deletions and renames become findings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "scan/usn_records.hpp"
#include "signatures/signatures.hpp"

namespace corvid::scan {

inline constexpr std::size_t USN_FINDINGS_PER_KIND = 25;
inline constexpr std::size_t USN_MAX_PENDING_RENAMES = 10'000;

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
  ~UsnJudge();
  UsnJudge(const UsnJudge&) = delete;
  UsnJudge& operator=(const UsnJudge&) = delete;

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
      } else if (pending_renames_ != 0) {
        take_new_name(record);
      }
    } else if ((record.reason & USN_REASON_RENAME_NEW_NAME) != 0 && pending_renames_ != 0) {
      take_new_name(record);
    }
  }
  // Judges the deletions of interest; call once, after the last record.
  void finish();

  std::uint64_t records() const { return records_; }
  // In reading order; complete after `finish`.
  std::vector<core::Finding>& findings();
  const std::vector<std::int64_t>& prefetch_deletions() const;
  const std::vector<RecentJarDeletion>& recent_jars() const;

 private:
  struct State;  // what only the rare records of interest need
  void take_deletion(const UsnRecord& record, NameExtension extension);
  void take_old_name(const UsnRecord& record);
  void take_new_name(const UsnRecord& record);

  // Records older than the look-back are skipped on their raw FILETIME: the first tick
  // whose second is not before the cutoff.
  std::uint64_t oldest_filetime_ = 0;
  bool all_too_old_ = false;  // a cutoff past the last second a FILETIME can hold
  std::uint64_t records_ = 0;
  std::size_t pending_renames_ = 0;
  // Blocks, not one growing array: a journal of millions of deletions is never copied.
  RefList plain_deleted_refs_;
  std::unique_ptr<State> state_;
};

}  // namespace corvid::scan
