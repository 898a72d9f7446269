#pragma once
// The search kernel of the game memory scan: the needles compiled from the signatures,
// their index, and the search of one read buffer. No OS access: the memory walker and
// `corvidac-dump memscan` feed it bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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
  NeedleSet();
  explicit NeedleSet(std::span<const SourcePattern> patterns, std::size_t client_count,
                     SearchKernel kernel = SearchKernel::best);

  const std::vector<Needle>& needles() const;
  std::size_t overlap() const;
  std::size_t client_count() const;
  std::size_t tag_count() const;
  bool uses_wide_kernel() const;
  bool uses_split_search() const;

  struct Match {
    std::size_t position;
    std::uint32_t needle;
  };
  // Every needle occurrence starting at a position p < search_end that lies wholly inside
  // `bytes`, in order of position and then needle index, in `found` (replacing what it held). A position
  // whose four bytes are all zero starts no match.
  void search(std::span<const std::uint8_t> bytes, std::size_t search_end, std::vector<Match>& found) const;
  // The same, handing each match to `on_match`.
  template <typename OnMatch>
  void search(std::span<const std::uint8_t> bytes, std::size_t search_end, OnMatch&& on_match) const {
    std::vector<Match> found;
    search(bytes, search_end, found);
    for (const Match& match : found) on_match(match);
  }

 private:
  struct Index;  // the compiled tables of the kernel in use; shared by copies
  std::shared_ptr<const Index> index_;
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

}  // namespace corvid::scan
