#pragma once
// The search kernel of the game memory scan: the needles compiled from the signatures,
// their index, and the search of one read buffer. No OS access: the memory walker and
// `corvidac-dump memscan` feed it bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signatures/signatures.hpp"

namespace corvid::scan {

// Class paths that hacked clients share, whatever their name.
inline constexpr std::string_view HEURISTIC_PATTERNS[] = {
    "module/combat/",     "modules/combat/",    "module.combat.",     "modules.combat.",    "module/movement/",
    "modules/movement/",  "killaura.class",     "killauramodule",     "crystalaura.class",  "autocrystal.class",
    "anchoraura.class",   "aimassist.class",    "triggerbot.class",   "autototem.class",    "autoclicker.class",
    "reachmodule",        "velocitymodule",     "clickgui.class",     "clickguiscreen",     "selfdestruct.class",
    "hackedclient",       "ghostclient",
};

inline constexpr std::size_t MIN_OVERLAP_BYTES = 128;
inline constexpr std::size_t MIN_PATTERN_BYTES = 4;

enum class NeedleEncoding : std::uint8_t { ascii, utf16 };

struct Needle {
  std::vector<std::uint8_t> bytes;  // lower-case
  std::string pattern;
  std::uint64_t tag = 0;
  NeedleEncoding encoding = NeedleEncoding::ascii;
};

// How the search runs. `best` takes the fastest this processor has: with AVX-512 (VBMI)
// and every needle at least seven bytes long, the split search (below); else with AVX2 and
// every needle at least seven bytes long, eight sample positions (every fourth byte) per
// instruction; else the portable loop. `avx2` forces the AVX2 search where the processor
// has it; `portable` always samples one position at a time, at the widest stride the
// shortest needle allows.
enum class SearchKernel : std::uint8_t { best, avx2, portable };

struct SourcePattern {
  std::uint64_t tag = 0;
  std::string text;
};

// The source patterns in order: the heuristics (tags C + 0 ...), then each client's
// strings and package paths (tag = the client's index).
std::vector<SourcePattern> source_patterns(const signatures::Signatures& signatures);

// Needles with an index keyed by four-byte windows. Every needle is at least four bytes
// long, so with the shortest needle m bytes long, every occurrence covers one position
// that is a multiple of s = m - 3; only those positions are looked up, each against the
// windows at needle offsets 0 ... s - 1. The lookup key folds bit 0x20 of every byte in,
// which maps A-Z onto a-z (and a few other pairs, which the full comparison sorts out),
// so the input needs no lower-cased copy. The wide kernel samples every fourth position
// (s = 4 whatever the shortest needle) and tests eight of them per instruction.
//
// The split search samples long needles (23 bytes and more) only every 16th position,
// and finds the shorter ones by their first seven bytes at every position: four byte
// pairs hashed to seven bits each, looked up in 128-byte tables held in registers, each
// entry saying which of eight groups of needles has that pair there. A position where
// one group has all four pairs is compared with that group's needles.
class NeedleSet {
 public:
  NeedleSet() = default;
  explicit NeedleSet(std::span<const SourcePattern> patterns, std::size_t client_count,
                     SearchKernel kernel = SearchKernel::best);

  const std::vector<Needle>& needles() const { return needles_; }
  std::size_t overlap() const { return overlap_; }
  std::size_t client_count() const { return client_count_; }
  std::size_t tag_count() const { return tag_count_; }
  bool is_client_tag(std::uint64_t tag) const { return tag < client_count_; }
  bool uses_wide_kernel() const { return wide_; }
  bool uses_split_search() const { return split_; }

  struct Match {
    std::size_t position;
    std::uint32_t needle;
  };
  // Calls `on_match` for every needle occurrence starting at a position p < search_end
  // that lies wholly inside `bytes`, in order of position and then needle index. A
  // position whose four bytes are all zero starts no match.
  template <typename OnMatch>
  void search(std::span<const std::uint8_t> bytes, std::size_t search_end, OnMatch&& on_match) const;

 private:
  // One indexed window of a needle, with its folded four bytes and the four after them
  // (masked where the needle ends), so that most candidates are turned away by two
  // word compares before the byte-wise comparison.
  struct Entry {
    std::uint32_t needle;
    std::uint32_t offset;
    std::uint32_t key;
    std::uint32_t next_key;
    std::uint32_t next_mask;
  };
  static std::uint32_t key_at(const std::uint8_t* at);
  static std::uint32_t slot(std::uint32_t key) { return (key * 0x9E3779B1u) >> 16; }
  // Which of the 64 bits of a slot's follow-up mask the four bytes after a window pick.
  static std::uint32_t follow_bit(std::uint32_t next_key) { return (next_key * 0x9E3779B1u) >> 26; }
  // Sample positions from `from` on (at most `last`) whose window passes the filter, up to
  // CANDIDATE_BATCH of them into `out`; returns the position to go on from.
  static constexpr std::size_t CANDIDATE_BATCH = 256;
  std::size_t next_candidates(const std::uint8_t* data, std::size_t from, std::size_t last, std::size_t* out,
                              std::size_t& count) const;
  bool matches_at(std::span<const std::uint8_t> bytes, std::size_t position, const Needle& needle) const;
  void search_window(std::span<const std::uint8_t> bytes, std::size_t search_end, std::size_t sample,
                     std::vector<Match>& found) const;

  std::vector<Needle> needles_;
  std::size_t overlap_ = MIN_OVERLAP_BYTES;
  std::size_t client_count_ = 0;
  std::size_t tag_count_ = 0;
  std::size_t stride_ = 1;
  bool wide_ = false;
  std::vector<std::uint64_t> filter_;  // 65536 bits, one per slot: some entry lives there
  // The occupied slots numbered densely in slot order: slot s is number rank_[s / 64] plus
  // the set filter bits below it in its word.
  std::vector<std::uint32_t> rank_;
  std::vector<std::uint32_t> bucket_start_;  // per occupied slot, then the end: offsets into entries_
  // Per occupied slot, the follow_bit of every entry's next four bytes (all bits for an
  // entry whose needle ends sooner): a window whose follow-up bit is clear skips the
  // bucket. Common prefixes such as "net/" pass the first filter; this turns them away.
  std::vector<std::uint64_t> follow_;
  // The wide kernel's own tables: a filter over the eight bytes of every window that has
  // eight, and the four-byte windows of needles that end sooner (compared directly, or in
  // a slot filter of their own when there are many).
  void build_wide_tables();
  std::vector<std::uint64_t> pair_filter_;
  std::vector<std::uint32_t> short_keys_;
  std::vector<std::uint64_t> short_filter_;
  std::vector<Entry> entries_;

  // The split search's own tables: the needles under the long-needle length in eight
  // groups, and per byte pair of the first seven bytes which groups have it there.
  static constexpr std::size_t PREFIX_GROUPS = 8;
  static constexpr std::size_t PREFIX_BYTES = 7;
  void build_prefix_tables(std::span<const std::uint32_t> short_needles);
  std::uint8_t prefix_groups_at(const std::uint8_t* at) const;
  void check_prefix_candidate(std::span<const std::uint8_t> bytes, std::size_t position, std::uint8_t groups,
                              std::vector<Match>& found) const;
  void search_split(std::span<const std::uint8_t> bytes, std::size_t search_end, std::vector<Match>& found) const;
  bool split_ = false;
  std::vector<std::uint64_t> window_filter_;  // the long needles' eight-byte windows
  std::array<std::array<std::uint8_t, 128>, 4> prefix_tables_{};
  std::array<std::vector<std::uint32_t>, PREFIX_GROUPS> prefix_groups_;
};

NeedleSet compile_needles(const signatures::Signatures& signatures, SearchKernel kernel = SearchKernel::best);

struct MemoryHit {
  std::string snippet;
  std::uint32_t needle = 0;
  std::uint32_t count = 0;
};

// Hits of one process, one per tag, in the order the tags were first hit.
class HitMap {
 public:
  explicit HitMap(std::size_t tag_count) : slot_by_tag_(tag_count, -1) {}
  void record(const NeedleSet& set, std::span<const std::uint8_t> bytes, std::size_t position,
              std::uint32_t needle_index);
  const std::vector<MemoryHit>& hits() const { return hits_; }
  std::uint64_t tag_of(const NeedleSet& set, const MemoryHit& hit) const { return set.needles()[hit.needle].tag; }

 private:
  std::vector<std::int32_t> slot_by_tag_;
  std::vector<MemoryHit> hits_;
};

// The readable context around a hit: 20 bytes either side for ASCII, 40 bytes either
// side and every second byte for UTF-16; bytes outside 32..126 become ".".
std::string hit_snippet(std::span<const std::uint8_t> bytes, std::size_t position, const Needle& needle);

// Searches one read of n bytes whose first `chunk_length` positions belong to it (the
// rest is the overlap into the next chunk).
void search_read(const NeedleSet& set, std::span<const std::uint8_t> bytes, std::size_t chunk_length, HitMap& hits);

// ---- implementation of the template ----

inline std::uint32_t NeedleSet::key_at(const std::uint8_t* at) {
  return (static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
          static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24) |
         0x20202020u;
}

template <typename OnMatch>
void NeedleSet::search(std::span<const std::uint8_t> bytes, std::size_t search_end, OnMatch&& on_match) const {
  if (needles_.empty() || bytes.size() < MIN_PATTERN_BYTES) return;
  if (search_end > bytes.size() - 3) search_end = bytes.size() - 3;
  if (search_end == 0) return;
  if (split_) {
    std::vector<Match> found;
    search_split(bytes, search_end, found);
    for (const Match& m : found) on_match(m);
    return;
  }
  // Samples q with q + 4 <= n that can hold offset j of a match at p = q - j < search_end.
  const std::size_t last_sample = std::min(bytes.size() - 4, search_end + stride_ - 2);
  std::size_t candidates[CANDIDATE_BATCH];
  std::vector<Match> found;
  for (std::size_t q = 0; q <= last_sample;) {
    std::size_t count = 0;
    q = next_candidates(bytes.data(), q, last_sample, candidates, count);
    for (std::size_t i = 0; i < count; ++i) {
      search_window(bytes, search_end, candidates[i], found);
      for (const Match& m : found) on_match(m);
    }
  }
}

}  // namespace corvid::scan
