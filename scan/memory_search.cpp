#include "scan/memory_search.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "core/text.hpp"

namespace corvid::scan {
namespace {

constexpr std::size_t kSlots = 65536;
constexpr std::size_t kMaxStride = 16;
constexpr std::size_t kAsciiContext = 20;
constexpr std::size_t kUtf16Context = 40;

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::uint8_t lower_byte(std::uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte; }

}  // namespace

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

NeedleSet::NeedleSet(std::span<const SourcePattern> patterns, std::size_t client_count)
    : client_count_(client_count), tag_count_(client_count + std::size(HEURISTIC_PATTERNS)) {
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
  std::size_t shortest = SIZE_MAX;
  for (const Needle& needle : needles_) {
    overlap_ = std::max(overlap_, needle.bytes.size());
    shortest = std::min(shortest, needle.bytes.size());
  }
  if (needles_.empty()) return;
  stride_ = std::min(shortest - 3, kMaxStride);

  // Index: the window at each offset 0 ... stride - 1 of every needle.
  std::vector<std::vector<Entry>> buckets(kSlots);
  for (std::uint32_t i = 0; i < needles_.size(); ++i) {
    const std::vector<std::uint8_t>& bytes = needles_[i].bytes;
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
  filter_.assign(kSlots / 64, 0);
  bucket_start_.assign(kSlots + 1, 0);
  for (std::size_t s = 0; s < kSlots; ++s) {
    bucket_start_[s] = static_cast<std::uint32_t>(entries_.size());
    if (!buckets[s].empty()) filter_[s >> 6] |= std::uint64_t{1} << (s & 63);
    entries_.insert(entries_.end(), buckets[s].begin(), buckets[s].end());
  }
  bucket_start_[kSlots] = static_cast<std::uint32_t>(entries_.size());
}

bool NeedleSet::matches_at(std::span<const std::uint8_t> bytes, std::size_t position, const Needle& needle) const {
  if (position + needle.bytes.size() > bytes.size()) return false;
  const std::uint8_t* at = bytes.data() + position;
  if ((at[0] | at[1] | at[2] | at[3]) == 0) return false;
  for (std::size_t k = 0; k < needle.bytes.size(); ++k)
    if (lower_byte(at[k]) != needle.bytes[k]) return false;
  return true;
}

void NeedleSet::search_window(std::span<const std::uint8_t> bytes, std::size_t search_end, std::size_t sample,
                              std::vector<Match>& found) const {
  found.clear();
  const std::uint32_t key = key_at(bytes.data() + sample);
  const bool has_next = sample + 8 <= bytes.size();
  const std::uint32_t next_key = has_next ? key_at(bytes.data() + sample + 4) : 0;
  const std::uint32_t s = slot(key);
  for (std::uint32_t e = bucket_start_[s]; e < bucket_start_[s + 1]; ++e) {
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

NeedleSet compile_needles(const signatures::Signatures& signatures) {
  const auto patterns = source_patterns(signatures);
  return NeedleSet(patterns, signatures.clients.size());
}

std::string hit_snippet(std::span<const std::uint8_t> bytes, std::size_t position, const Needle& needle) {
  const bool ascii = needle.encoding == NeedleEncoding::ascii;
  const std::size_t context = ascii ? kAsciiContext : kUtf16Context;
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
