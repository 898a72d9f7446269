#pragma once
// The search kernel of the game memory scan: the needles compiled from the signatures,
// their index, and the search of one read buffer. No OS access: the memory walker and
// `corvidac-dump memscan` feed it bytes.
#include <algorithm>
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
// so the input needs no lower-cased copy.
class NeedleSet {
 public:
  NeedleSet() = default;
  explicit NeedleSet(std::span<const SourcePattern> patterns, std::size_t client_count);

  const std::vector<Needle>& needles() const { return needles_; }
  std::size_t overlap() const { return overlap_; }
  std::size_t client_count() const { return client_count_; }
  std::size_t tag_count() const { return tag_count_; }
  bool is_client_tag(std::uint64_t tag) const { return tag < client_count_; }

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
  bool matches_at(std::span<const std::uint8_t> bytes, std::size_t position, const Needle& needle) const;
  void search_window(std::span<const std::uint8_t> bytes, std::size_t search_end, std::size_t sample,
                     std::vector<Match>& found) const;

  std::vector<Needle> needles_;
  std::size_t overlap_ = MIN_OVERLAP_BYTES;
  std::size_t client_count_ = 0;
  std::size_t tag_count_ = 0;
  std::size_t stride_ = 1;
  std::vector<std::uint64_t> filter_;         // 65536 bits
  std::vector<std::uint32_t> bucket_start_;  // 65537 offsets into entries_
  std::vector<Entry> entries_;
};

NeedleSet compile_needles(const signatures::Signatures& signatures);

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
  // Samples q with q + 4 <= n that can hold offset j of a match at p = q - j < search_end.
  const std::size_t last_sample = std::min(bytes.size() - 4, search_end + stride_ - 2);
  const std::uint8_t* data = bytes.data();
  const std::uint64_t* filter = filter_.data();
  std::vector<Match> found;
  for (std::size_t q = 0; q <= last_sample; q += stride_) {
    const std::uint32_t s = slot(key_at(data + q));
    if ((filter[s >> 6] >> (s & 63) & 1) == 0) continue;
    search_window(bytes, search_end, q, found);
    for (const Match& m : found) on_match(m);
  }
}

}  // namespace corvid::scan
