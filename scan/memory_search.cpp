#include "scan/memory_search.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "core/text.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define CORVID_WIDE_KERNEL 1
#endif

namespace corvid::scan {
namespace {

constexpr std::size_t SLOTS = 65536;
constexpr std::size_t MAX_STRIDE = 16;
constexpr std::size_t ASCII_CONTEXT = 20;
constexpr std::size_t UTF16_CONTEXT = 40;

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::uint8_t lower_byte(std::uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte; }

// The wide kernel samples every fourth position: eight windows per 32-byte load.
constexpr std::size_t WIDE_STRIDE = 4;
constexpr std::uint32_t GOLDEN = 0x9E3779B1u;
constexpr std::uint32_t SECOND_GOLDEN = 0x85EBCA77u;
// The pair filter: 2^17 bits, 16 KiB, so that it stays in the first-level cache.
constexpr std::uint32_t PAIR_BITS = 17;
// Short windows are compared one by one up to this many; more get a filter of their own.
constexpr std::size_t MAX_SHORT_KEYS = 12;

std::uint32_t pair_slot(std::uint32_t key, std::uint32_t next_key) {
  return (key * GOLDEN ^ next_key * SECOND_GOLDEN) >> (32 - PAIR_BITS);
}

// Long needles are sampled every 16th position in the split search, so each needs 16
// windows of eight bytes: 23 bytes and more.
constexpr std::size_t SPLIT_STRIDE = 16;

// The split search's long-needle filter is keyed by all eight bytes of a window at once:
// one load, one multiply.
constexpr std::uint32_t WINDOW_BITS = 17;
std::uint64_t folded_window_at(const std::uint8_t* at) {
  std::uint64_t window;
  std::memcpy(&window, at, 8);
  return window | 0x2020'2020'2020'2020ULL;
}
std::uint32_t window_slot(std::uint64_t folded_window) {
  return static_cast<std::uint32_t>((folded_window * 0x9E37'79B9'7F4A'7C15ULL) >> (64 - WINDOW_BITS));
}

struct WideTables {
  const std::uint64_t* pair_filter;
  const std::uint32_t* short_keys;
  std::size_t short_key_count;
  const std::uint64_t* short_filter;  // null when the short keys are compared directly
};

#ifdef CORVID_WIDE_KERNEL
bool processor_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Eight windows at q, q + 4, ... q + 28 per round. A window passes when its eight bytes
// (folded key and the folded key after it) hit the pair filter, or when its four bytes are
// the window of a needle too short to have four more bytes after it: those are compared
// directly when there are a few (SHORT of them, held in registers; unused places hold 0,
// which no folded key equals), or looked up in their own slot filter.
template <std::size_t SHORT>
__attribute__((target("avx2"))) std::size_t wide_candidates(const WideTables& tables, const std::uint8_t* data,
                                                            std::size_t q, std::size_t last, std::size_t* out,
                                                            std::size_t capacity, std::size_t& count_out) {
  std::size_t count = count_out;  // a local, so that the stores into `out` cannot touch it
  const __m256i fold = _mm256_set1_epi32(0x20202020);
  const __m256i golden = _mm256_set1_epi32(static_cast<int>(GOLDEN));
  const __m256i second = _mm256_set1_epi32(static_cast<int>(SECOND_GOLDEN));
  const __m256i low_five = _mm256_set1_epi32(31);
  const auto* pair_words = reinterpret_cast<const int*>(tables.pair_filter);
  const auto* short_words = reinterpret_cast<const int*>(tables.short_filter);
  __m256i short_keys[SHORT > 0 ? SHORT : 1];
  for (std::size_t k = 0; k < SHORT; ++k)
    short_keys[k] = _mm256_set1_epi32(k < tables.short_key_count ? static_cast<int>(tables.short_keys[k]) : 0);
  // The second load reaches q + 35, inside the buffer because last + 4 <= its size.
  while (q + 32 <= last && count + 8 <= capacity) {
    const __m256i keys = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + q)), fold);
    const __m256i nexts = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + q + 4)), fold);
    const __m256i pair = _mm256_srli_epi32(
        _mm256_xor_si256(_mm256_mullo_epi32(keys, golden), _mm256_mullo_epi32(nexts, second)), 32 - PAIR_BITS);
    const __m256i word = _mm256_i32gather_epi32(pair_words, _mm256_srli_epi32(pair, 5), 4);
    __m256i pass = _mm256_sllv_epi32(word, _mm256_sub_epi32(low_five, _mm256_and_si256(pair, low_five)));
#pragma GCC unroll 12
    for (std::size_t k = 0; k < SHORT; ++k) pass = _mm256_or_si256(pass, _mm256_cmpeq_epi32(keys, short_keys[k]));
    if (short_words != nullptr) {
      const __m256i slots = _mm256_srli_epi32(_mm256_mullo_epi32(keys, golden), 16);
      const __m256i short_word = _mm256_i32gather_epi32(short_words, _mm256_srli_epi32(slots, 5), 4);
      pass = _mm256_or_si256(
          pass, _mm256_sllv_epi32(short_word, _mm256_sub_epi32(low_five, _mm256_and_si256(slots, low_five))));
    }
    auto mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(pass)));
    while (mask != 0) {
      out[count++] = q + WIDE_STRIDE * static_cast<std::size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
    }
    q += 8 * WIDE_STRIDE;
  }
  count_out = count;
  return q;
}

std::size_t wide_candidates_for(const WideTables& tables, const std::uint8_t* data, std::size_t q, std::size_t last,
                                std::size_t* out, std::size_t capacity, std::size_t& count) {
  static_assert(MAX_SHORT_KEYS == 12);
  const std::size_t n = tables.short_key_count;
  if (n == 0) return wide_candidates<0>(tables, data, q, last, out, capacity, count);
  if (n <= 4) return wide_candidates<4>(tables, data, q, last, out, capacity, count);
  if (n <= 8) return wide_candidates<8>(tables, data, q, last, out, capacity, count);
  return wide_candidates<12>(tables, data, q, last, out, capacity, count);
}
bool processor_has_vbmi() {
  static const bool has = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i prefix_pair_hash(__m512i first, __m512i second) {
  return _mm512_xor_si512(first, _mm512_add_epi8(second, second));
}

// The split search's candidates, 64 positions per round. Short needles: the seven folded
// bytes at each position, four pair hashes, four table lookups held in registers; the
// positions where some group has all four pairs are listed with that group mask. Long
// needles: the four sample positions of the round (every 16th, up to `last_sample`),
// each eight-byte window tested in the pair filter, listed when it passes. Reads reach
// p + 69, so a round needs p + 70 <= size.
// GCC 12's AVX-512 shift intrinsics start from an "undefined" vector it then warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

struct SplitCandidates {
  std::size_t prefix_positions[256];
  std::uint8_t prefix_groups[256];
  std::size_t prefix_count = 0;
  std::size_t long_samples[256];
  std::size_t long_count = 0;
};

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi"))) std::size_t split_candidates(
    const std::array<std::array<std::uint8_t, 128>, 4>& tables, const std::uint64_t* pair_filter,
    const std::uint8_t* data, std::size_t size, std::size_t end, std::size_t last_sample, std::size_t p,
    SplitCandidates& out) {
  constexpr std::size_t capacity = std::size(SplitCandidates{}.prefix_positions);
  const __m512i fold = _mm512_set1_epi8(0x20);
  __m512i low[4];
  __m512i high[4];
  for (std::size_t k = 0; k < 4; ++k) {
    low[k] = _mm512_loadu_si512(tables[k].data());
    high[k] = _mm512_loadu_si512(tables[k].data() + 64);
  }
  std::size_t prefix_count = out.prefix_count;
  std::size_t long_count = out.long_count;
  const __m512i window_multiplier = _mm512_set1_epi64(static_cast<long long>(0x9E37'79B9'7F4A'7C15ULL));
  const __m512i low_six = _mm512_set1_epi64(63);
  const __m512i one = _mm512_set1_epi64(1);
  std::uint8_t lanes[64];
  while (p < end && p + 70 <= size && prefix_count + 64 <= capacity && long_count + 4 <= capacity) {
    const auto folded = [&](std::size_t k) __attribute__((target("avx512f"))) {
      return _mm512_or_si512(_mm512_loadu_si512(data + p + k), fold);
    };
    const __m512i x0 = folded(0), x1 = folded(1), x2 = folded(2), x3 = folded(3), x4 = folded(4), x5 = folded(5),
                  x6 = folded(6);
    __m512i hit = _mm512_permutex2var_epi8(low[0], prefix_pair_hash(x0, x1), high[0]);
    hit = _mm512_and_si512(hit, _mm512_permutex2var_epi8(low[1], prefix_pair_hash(x2, x3), high[1]));
    hit = _mm512_and_si512(hit, _mm512_permutex2var_epi8(low[2], prefix_pair_hash(x4, x5), high[2]));
    hit = _mm512_and_si512(hit, _mm512_permutex2var_epi8(low[3], prefix_pair_hash(x5, x6), high[3]));
    if (pair_filter != nullptr) {
      // The samples p, p + 16, p + 32 and p + 48 are the even 64-bit lanes of x0.
      const __m512i slots = _mm512_srli_epi64(_mm512_mullo_epi64(x0, window_multiplier), 64 - WINDOW_BITS);
      const __m512i words = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0x55, _mm512_srli_epi64(slots, 6),
                                                        pair_filter, 8);
      auto passing = static_cast<unsigned>(
          _mm512_test_epi64_mask(_mm512_srlv_epi64(words, _mm512_and_si512(slots, low_six)), one));
      while (passing != 0) {
        const std::size_t q = p + 8 * static_cast<std::size_t>(__builtin_ctz(passing));
        if (q <= last_sample) out.long_samples[long_count++] = q;
        passing &= passing - 1;
      }
    }
    std::uint64_t mask = _mm512_test_epi8_mask(hit, hit);
    if (end - p < 64) mask &= (std::uint64_t{1} << (end - p)) - 1;
    if (mask != 0) {
      _mm512_storeu_si512(lanes, hit);
      while (mask != 0) {
        const auto lane = static_cast<std::size_t>(__builtin_ctzll(mask));
        out.prefix_positions[prefix_count] = p + lane;
        out.prefix_groups[prefix_count] = lanes[lane];
        ++prefix_count;
        mask &= mask - 1;
      }
    }
    p += 64;
  }
  out.prefix_count = prefix_count;
  out.long_count = long_count;
  return p;
}
#pragma GCC diagnostic pop
#else
bool processor_has_avx2() { return false; }
bool processor_has_vbmi() { return false; }
#endif

// The seven-bit hash of a folded byte pair; the wide loop computes the same per lane.
std::uint8_t prefix_pair_hash(std::uint8_t first, std::uint8_t second) {
  return static_cast<std::uint8_t>((first ^ static_cast<std::uint8_t>(second + second)) & 127);
}

}  // namespace

// The needles and the tables of the kernel in use.
struct NeedleSet::Index {
  Index(std::span<const SourcePattern> patterns, std::size_t client_count, SearchKernel kernel);
  Index() = default;

  void search(std::span<const std::uint8_t> bytes, std::size_t search_end, std::vector<Match>& found) const;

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
  static std::uint32_t key_at(const std::uint8_t* at) {
    return (static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
            static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24) |
           0x20202020u;
  }
  static std::uint32_t slot(std::uint32_t key) { return (key * 0x9E3779B1u) >> 16; }
  // Which of the 64 bits of a slot's follow-up mask the four bytes after a window pick.
  static std::uint32_t follow_bit(std::uint32_t next_key) { return (next_key * 0x9E3779B1u) >> 26; }

  // Building, in this order.
  void compile_needles(std::span<const SourcePattern> patterns);
  void choose_kernel(SearchKernel kernel);
  void build_slot_index();
  void build_wide_tables();
  void build_prefix_tables();
  void build_window_filter();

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
  std::size_t shortest_ = SIZE_MAX;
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
  std::vector<std::uint64_t> pair_filter_;
  std::vector<std::uint32_t> short_keys_;
  std::vector<std::uint64_t> short_filter_;
  std::vector<Entry> entries_;

  // The split search's own tables: the needles under the long-needle length in eight
  // groups, and per byte pair of the first seven bytes which groups have it there.
  static constexpr std::size_t PREFIX_GROUPS = 8;
  static constexpr std::size_t PREFIX_BYTES = 7;
  std::uint8_t prefix_groups_at(const std::uint8_t* at) const;
  void check_prefix_candidate(std::span<const std::uint8_t> bytes, std::size_t position, std::uint8_t groups,
                              std::vector<Match>& found) const;
  void search_split(std::span<const std::uint8_t> bytes, std::size_t search_end, std::vector<Match>& found) const;
  std::size_t long_needle_bytes() const;
  bool split_ = false;
  std::vector<std::uint64_t> window_filter_;  // the long needles' eight-byte windows
  std::array<std::array<std::uint8_t, 128>, 4> prefix_tables_{};
  std::array<std::vector<std::uint32_t>, PREFIX_GROUPS> prefix_groups_;
};

std::vector<SourcePattern> source_patterns(const signatures::Signatures& signatures) {
  std::vector<SourcePattern> patterns;
  const std::uint64_t client_count = signatures.clients.size();
  std::uint64_t index = 0;
  for (std::string_view text : HEURISTIC_PATTERNS) patterns.push_back({client_count + index++, std::string(text)});
  for (std::uint64_t tag = 0; tag < client_count; ++tag) {
    const signatures::Client& client = signatures.clients[tag];
    for (const std::string& text : client.strings) patterns.push_back({tag, text});
    for (const std::string& package : client.packages) {
      const std::string path = core::to_lower(trim_slashes(package));
      if (path.find('/') == std::string::npos) continue;  // "baritone/" names no class path
      std::string dotted = path;
      std::replace(dotted.begin(), dotted.end(), '/', '.');
      patterns.push_back({tag, path});
      patterns.push_back({tag, std::move(dotted)});
    }
  }
  return patterns;
}

NeedleSet::Index::Index(std::span<const SourcePattern> patterns, std::size_t client_count, SearchKernel kernel)
    : client_count_(client_count), tag_count_(client_count + std::size(HEURISTIC_PATTERNS)) {
  compile_needles(patterns);
  if (needles_.empty()) return;
  choose_kernel(kernel);
  if (split_) build_prefix_tables();
  build_slot_index();
  if (wide_) build_wide_tables();
  if (split_) build_window_filter();
}

// Each pattern lower-cased, once per tag, as ASCII and as UTF-16.
void NeedleSet::Index::compile_needles(std::span<const SourcePattern> patterns) {
  std::set<std::pair<std::uint64_t, std::string>> compiled;
  for (const SourcePattern& source : patterns) {
    std::string text = core::to_lower(core::trim_unicode_space(core::sanitize_utf8(source.text)));
    if (text.size() < MIN_PATTERN_BYTES) continue;
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 127; })) continue;
    if (!compiled.emplace(source.tag, text).second) continue;
    tag_count_ = std::max<std::size_t>(tag_count_, source.tag + 1);
    Needle ascii{std::vector<std::uint8_t>(text.begin(), text.end()), text, source.tag, NeedleEncoding::ascii};
    Needle utf16{{}, text, source.tag, NeedleEncoding::utf16};
    for (char c : text) utf16.bytes.insert(utf16.bytes.end(), {static_cast<std::uint8_t>(c), 0});
    needles_.push_back(std::move(ascii));
    needles_.push_back(std::move(utf16));
  }
  for (const Needle& needle : needles_) {
    overlap_ = std::max(overlap_, needle.bytes.size());
    shortest_ = std::min(shortest_, needle.bytes.size());
  }
}

void NeedleSet::Index::choose_kernel(SearchKernel kernel) {
  stride_ = std::min(shortest_ - 3, MAX_STRIDE);
  split_ = kernel == SearchKernel::best && shortest_ >= PREFIX_BYTES && processor_has_vbmi();
  // Denser sampling with eight windows per instruction beats sparser sampling one by one.
  wide_ = !split_ && kernel != SearchKernel::portable && stride_ >= WIDE_STRIDE && processor_has_avx2();
  if (wide_) stride_ = WIDE_STRIDE;
  if (split_) stride_ = SPLIT_STRIDE;
}

std::size_t NeedleSet::Index::long_needle_bytes() const { return SPLIT_STRIDE + PREFIX_BYTES; }

// The window at each offset 0 ... stride - 1 of every needle (in the split search, of
// every long needle), by slot.
void NeedleSet::Index::build_slot_index() {
  std::vector<std::vector<Entry>> buckets(SLOTS);
  for (std::uint32_t i = 0; i < needles_.size(); ++i) {
    const std::vector<std::uint8_t>& bytes = needles_[i].bytes;
    if (split_ && bytes.size() < long_needle_bytes()) continue;
    for (std::uint32_t offset = 0; offset < stride_; ++offset) {
      const std::uint32_t key = key_at(bytes.data() + offset);
      std::uint8_t next[4] = {};
      std::uint32_t next_mask = 0;
      for (std::size_t k = 0; k < 4 && offset + 4 + k < bytes.size(); ++k) {
        next[k] = bytes[offset + 4 + k];
        next_mask |= 0xFFu << (8 * k);
      }
      buckets[slot(key)].push_back({i, offset, key, key_at(next) & next_mask, next_mask});
    }
  }
  // Only occupied slots get a place in the per-slot tables, so that they stay a few
  // kilobytes and in cache while gigabytes stream past.
  filter_.assign(SLOTS / 64, 0);
  rank_.assign(SLOTS / 64, 0);
  for (std::size_t s = 0; s < SLOTS; ++s) {
    if (buckets[s].empty()) continue;
    filter_[s >> 6] |= std::uint64_t{1} << (s & 63);
    bucket_start_.push_back(static_cast<std::uint32_t>(entries_.size()));
    std::uint64_t follow = 0;
    for (const Entry& entry : buckets[s])
      follow |= entry.next_mask == 0xFFFFFFFFu ? std::uint64_t{1} << follow_bit(entry.next_key) : ~std::uint64_t{0};
    follow_.push_back(follow);
    entries_.insert(entries_.end(), buckets[s].begin(), buckets[s].end());
  }
  bucket_start_.push_back(static_cast<std::uint32_t>(entries_.size()));
  for (std::size_t w = 1; w < rank_.size(); ++w)
    rank_[w] = rank_[w - 1] + static_cast<std::uint32_t>(std::popcount(filter_[w - 1]));
}

// Every long needle has eight bytes from each of its first 16 offsets.
void NeedleSet::Index::build_window_filter() {
  window_filter_.assign((std::size_t{1} << WINDOW_BITS) / 64, 0);
  for (const Entry& entry : entries_) {
    const std::uint32_t h = window_slot(folded_window_at(needles_[entry.needle].bytes.data() + entry.offset));
    window_filter_[h >> 6] |= std::uint64_t{1} << (h & 63);
  }
}

void NeedleSet::Index::build_wide_tables() {
  pair_filter_.assign((std::size_t{1} << PAIR_BITS) / 64, 0);
  std::vector<std::uint32_t> short_slots;
  for (const Entry& entry : entries_) {
    if (entry.next_mask == 0xFFFFFFFFu) {
      const std::uint32_t h = pair_slot(entry.key, entry.next_key);
      pair_filter_[h >> 6] |= std::uint64_t{1} << (h & 63);
    } else if (std::find(short_keys_.begin(), short_keys_.end(), entry.key) == short_keys_.end()) {
      short_keys_.push_back(entry.key);
    }
  }
  if (short_keys_.size() > MAX_SHORT_KEYS) {
    short_filter_.assign(SLOTS / 64, 0);
    for (const std::uint32_t key : short_keys_) short_filter_[slot(key) >> 6] |= std::uint64_t{1} << (slot(key) & 63);
    short_keys_.clear();
  }
}

void NeedleSet::Index::build_prefix_tables() {
  // Needles that start alike share groups, so that fewer table bits are set.
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 0; i < needles_.size(); ++i)
    if (needles_[i].bytes.size() < long_needle_bytes()) order.push_back(i);
  const auto folded_prefix = [&](std::uint32_t needle) {
    std::array<std::uint8_t, PREFIX_BYTES> prefix{};
    for (std::size_t k = 0; k < PREFIX_BYTES; ++k) prefix[k] = needles_[needle].bytes[k] | 0x20;
    return prefix;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return folded_prefix(a) < folded_prefix(b); });
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t group = i * PREFIX_GROUPS / order.size();
    prefix_groups_[group].push_back(order[i]);
    const auto x = folded_prefix(order[i]);
    const auto bit = static_cast<std::uint8_t>(1u << group);
    prefix_tables_[0][prefix_pair_hash(x[0], x[1])] |= bit;
    prefix_tables_[1][prefix_pair_hash(x[2], x[3])] |= bit;
    prefix_tables_[2][prefix_pair_hash(x[4], x[5])] |= bit;
    prefix_tables_[3][prefix_pair_hash(x[5], x[6])] |= bit;
  }
  for (auto& group : prefix_groups_) std::sort(group.begin(), group.end());
}

std::uint8_t NeedleSet::Index::prefix_groups_at(const std::uint8_t* at) const {
  std::uint8_t x[PREFIX_BYTES];
  for (std::size_t k = 0; k < PREFIX_BYTES; ++k) x[k] = at[k] | 0x20;
  return prefix_tables_[0][prefix_pair_hash(x[0], x[1])] & prefix_tables_[1][prefix_pair_hash(x[2], x[3])] &
         prefix_tables_[2][prefix_pair_hash(x[4], x[5])] & prefix_tables_[3][prefix_pair_hash(x[5], x[6])];
}

void NeedleSet::Index::check_prefix_candidate(std::span<const std::uint8_t> bytes, std::size_t position,
                                       std::uint8_t groups, std::vector<Match>& found) const {
  for (; groups != 0; groups &= static_cast<std::uint8_t>(groups - 1)) {
    for (const std::uint32_t needle : prefix_groups_[static_cast<std::size_t>(std::countr_zero(groups))])
      if (matches_at(bytes, position, needles_[needle])) found.push_back({position, needle});
  }
}

void NeedleSet::Index::search_split(std::span<const std::uint8_t> bytes, std::size_t search_end,
                             std::vector<Match>& found) const {
  found.clear();
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  // Long needles: samples q with q + 4 <= size that can hold a window of a match before
  // search_end. Short needles: every position before search_end that has seven bytes.
  const bool has_long = !entries_.empty();
  const std::size_t last_sample = std::min(size - 4, search_end + stride_ - 2);
  const std::size_t end = size >= PREFIX_BYTES ? std::min(search_end, size - PREFIX_BYTES + 1) : 0;
  std::vector<Match> window;
  const auto check_sample = [&](std::size_t q) {
    search_window(bytes, search_end, q, window);
    found.insert(found.end(), window.begin(), window.end());
  };
  std::size_t p = 0;
#ifdef CORVID_WIDE_KERNEL
  SplitCandidates candidates;
  while (p < end && p + 70 <= size) {
    candidates.prefix_count = 0;
    candidates.long_count = 0;
    p = split_candidates(prefix_tables_, has_long ? window_filter_.data() : nullptr, data, size, end, last_sample, p,
                         candidates);
    for (std::size_t i = 0; i < candidates.long_count; ++i) check_sample(candidates.long_samples[i]);
    for (std::size_t i = 0; i < candidates.prefix_count; ++i)
      check_prefix_candidate(bytes, candidates.prefix_positions[i], candidates.prefix_groups[i], found);
  }
#endif
  // The rest one position at a time; p is a multiple of 64, so of the sampling stride.
  for (std::size_t q = p; has_long && q <= last_sample; q += stride_) {
    if (q + 8 <= size) {
      const std::uint32_t h = window_slot(folded_window_at(data + q));
      if ((window_filter_[h >> 6] >> (h & 63) & 1) == 0) continue;
    } else {
      const std::uint32_t s = slot(key_at(data + q));
      if ((filter_[s >> 6] >> (s & 63) & 1) == 0) continue;
    }
    check_sample(q);
  }
  for (; p < end; ++p)
    if (const std::uint8_t groups_here = prefix_groups_at(data + p)) check_prefix_candidate(bytes, p, groups_here, found);
  const auto by_position = [](const Match& a, const Match& b) {
    return a.position != b.position ? a.position < b.position : a.needle < b.needle;
  };
  if (!std::is_sorted(found.begin(), found.end(), by_position)) std::sort(found.begin(), found.end(), by_position);
}

bool NeedleSet::Index::matches_at(std::span<const std::uint8_t> bytes, std::size_t position, const Needle& needle) const {
  if (position + needle.bytes.size() > bytes.size()) return false;
  const std::uint8_t* at = bytes.data() + position;
  if ((at[0] | at[1] | at[2] | at[3]) == 0) return false;
  for (std::size_t k = 0; k < needle.bytes.size(); ++k)
    if (lower_byte(at[k]) != needle.bytes[k]) return false;
  return true;
}

std::size_t NeedleSet::Index::next_candidates(const std::uint8_t* data, std::size_t q, std::size_t last, std::size_t* out,
                                       std::size_t& count) const {
#ifdef CORVID_WIDE_KERNEL
  if (wide_) {
    const WideTables tables{pair_filter_.data(), short_keys_.data(), short_keys_.size(),
                            short_filter_.empty() ? nullptr : short_filter_.data()};
    q = wide_candidates_for(tables, data, q, last, out, CANDIDATE_BATCH, count);
  }
#endif
  const std::uint64_t* filter = filter_.data();
  for (; q <= last && count < CANDIDATE_BATCH; q += stride_) {
    const std::uint32_t s = slot(key_at(data + q));
    if ((filter[s >> 6] >> (s & 63) & 1) != 0) out[count++] = q;
  }
  return q;
}

void NeedleSet::Index::search_window(std::span<const std::uint8_t> bytes, std::size_t search_end, std::size_t sample,
                              std::vector<Match>& found) const {
  found.clear();
  const std::uint32_t key = key_at(bytes.data() + sample);
  const bool has_next = sample + 8 <= bytes.size();
  const std::uint32_t next_key = has_next ? key_at(bytes.data() + sample + 4) : 0;
  const std::uint32_t s = slot(key);
  // The wide kernel's filters pass windows of their own; only an occupied slot has a bucket.
  if ((filter_[s >> 6] >> (s & 63) & 1) == 0) return;
  const std::uint64_t below = (std::uint64_t{1} << (s & 63)) - 1;
  const std::size_t dense = rank_[s >> 6] + static_cast<std::size_t>(std::popcount(filter_[s >> 6] & below));
  if (has_next && (follow_[dense] >> follow_bit(next_key) & 1) == 0) return;
  for (std::uint32_t e = bucket_start_[dense]; e < bucket_start_[dense + 1]; ++e) {
    const Entry& entry = entries_[e];
    if (entry.key != key || entry.offset > sample) continue;
    if (has_next && ((next_key ^ entry.next_key) & entry.next_mask) != 0) continue;
    const std::size_t position = sample - entry.offset;
    if (position >= search_end) continue;
    if (matches_at(bytes, position, needles_[entry.needle])) found.push_back({position, entry.needle});
  }
  if (found.size() > 1) {
    std::sort(found.begin(), found.end(), [](const Match& a, const Match& b) {
      return a.position != b.position ? a.position < b.position : a.needle < b.needle;
    });
  }
}

void NeedleSet::Index::search(std::span<const std::uint8_t> bytes, std::size_t search_end,
                              std::vector<Match>& found) const {
  found.clear();
  if (needles_.empty() || bytes.size() < MIN_PATTERN_BYTES) return;
  if (search_end > bytes.size() - 3) search_end = bytes.size() - 3;
  if (search_end == 0) return;
  if (split_) {
    search_split(bytes, search_end, found);
    return;
  }
  // Samples q with q + 4 <= n that can hold offset j of a match at p = q - j < search_end.
  const std::size_t last_sample = std::min(bytes.size() - 4, search_end + stride_ - 2);
  std::size_t candidates[CANDIDATE_BATCH];
  std::vector<Match> window;
  for (std::size_t q = 0; q <= last_sample;) {
    std::size_t count = 0;
    q = next_candidates(bytes.data(), q, last_sample, candidates, count);
    for (std::size_t i = 0; i < count; ++i) {
      search_window(bytes, search_end, candidates[i], window);
      found.insert(found.end(), window.begin(), window.end());
    }
  }
}

NeedleSet::NeedleSet() : index_(std::make_shared<const Index>()) {}
NeedleSet::NeedleSet(std::span<const SourcePattern> patterns, std::size_t client_count, SearchKernel kernel)
    : index_(std::make_shared<const Index>(patterns, client_count, kernel)) {}

const std::vector<Needle>& NeedleSet::needles() const { return index_->needles_; }
std::size_t NeedleSet::overlap() const { return index_->overlap_; }
std::size_t NeedleSet::client_count() const { return index_->client_count_; }
std::size_t NeedleSet::tag_count() const { return index_->tag_count_; }
bool NeedleSet::uses_wide_kernel() const { return index_->wide_; }
bool NeedleSet::uses_split_search() const { return index_->split_; }
void NeedleSet::search(std::span<const std::uint8_t> bytes, std::size_t search_end, std::vector<Match>& found) const {
  index_->search(bytes, search_end, found);
}

NeedleSet compile_needles(const signatures::Signatures& signatures, SearchKernel kernel) {
  const auto patterns = source_patterns(signatures);
  return NeedleSet(patterns, signatures.clients.size(), kernel);
}

std::string hit_snippet(std::span<const std::uint8_t> bytes, std::size_t position, const Needle& needle) {
  const bool ascii = needle.encoding == NeedleEncoding::ascii;
  const std::size_t context = ascii ? ASCII_CONTEXT : UTF16_CONTEXT;
  const std::size_t from = position >= context ? position - context : (ascii ? 0 : position % 2);
  const std::size_t to = std::min(position + needle.bytes.size() + context, bytes.size());
  std::string snippet;
  for (std::size_t i = from; i < to; i += ascii ? 1 : 2) {
    const std::uint8_t byte = bytes[i];
    snippet.push_back(byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.');
  }
  return snippet;
}

void HitMap::record(const NeedleSet& set, std::span<const std::uint8_t> bytes, std::size_t position,
                    std::uint32_t needle_index) {
  const Needle& needle = set.needles()[needle_index];
  std::int32_t& slot = slot_by_tag_[needle.tag];
  if (slot >= 0) {
    if (hits_[slot].count != UINT32_MAX) ++hits_[slot].count;
    return;
  }
  slot = static_cast<std::int32_t>(hits_.size());
  hits_.push_back({hit_snippet(bytes, position, needle), needle_index, 1});
}

void search_read(const NeedleSet& set, std::span<const std::uint8_t> bytes, std::size_t chunk_length, HitMap& hits) {
  if (bytes.size() <= 3) return;
  set.search(bytes, chunk_length, [&](const NeedleSet::Match& m) { hits.record(set, bytes, m.position, m.needle); });
}

}  // namespace corvid::scan
