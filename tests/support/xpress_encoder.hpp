#pragma once
// A small Xpress Huffman encoder for tests: greedy LZ77 matches inside each 64 KiB block,
// canonical Huffman codes of at most 15 bits per block, the long-length bytes between the
// bit words where the decoder looks for them, and the end symbol after the last block.
// Slow and plain on purpose: it makes well-formed streams of every shape to decode.
#include <algorithm>
#include <array>
#include <cstdint>
#include <queue>
#include <span>
#include <vector>

namespace corvid::testing {

struct XpressOptions {
  bool matches = true;           // false: literals only
  std::size_t max_match = 1u << 20;  // longest match to emit
  bool cross_blocks = false;     // let a match run on past its block's 64 KiB
};

namespace xpress_detail {

struct Item {
  std::uint16_t symbol;
  std::uint32_t length = 0;   // match length minus 3 (for the long forms)
  std::uint32_t offset = 0;
};

// Code lengths of at most 15 bits: Huffman's, with counts flattened until they fit.
inline std::array<std::uint8_t, 512> code_lengths(std::array<std::uint32_t, 512> freq) {
  for (;;) {
    std::array<std::uint8_t, 512> lengths{};
    struct Node { std::uint64_t weight; int index; };
    auto heavier = [](const Node& a, const Node& b) { return a.weight > b.weight || (a.weight == b.weight && a.index > b.index); };
    std::priority_queue<Node, std::vector<Node>, decltype(heavier)> queue(heavier);
    std::vector<int> parent;
    for (int s = 0; s < 512; ++s)
      if (freq[s] != 0) queue.push({freq[s], static_cast<int>(parent.size())}), parent.push_back(-1);
    std::vector<int> leaf_symbol;
    for (int s = 0; s < 512; ++s)
      if (freq[s] != 0) leaf_symbol.push_back(s);
    if (leaf_symbol.size() == 1) {
      lengths[leaf_symbol[0]] = 1;
      return lengths;
    }
    while (queue.size() > 1) {
      const Node a = queue.top(); queue.pop();
      const Node b = queue.top(); queue.pop();
      const int joined = static_cast<int>(parent.size());
      parent.push_back(-1);
      parent[a.index] = joined;
      parent[b.index] = joined;
      queue.push({a.weight + b.weight, joined});
    }
    bool fits = true;
    for (std::size_t leaf = 0; leaf < leaf_symbol.size(); ++leaf) {
      int depth = 0;
      for (int at = static_cast<int>(leaf); parent[at] != -1; at = parent[at]) ++depth;
      if (depth > 15) fits = false;
      lengths[leaf_symbol[leaf]] = static_cast<std::uint8_t>(depth);
    }
    if (fits) return lengths;
    for (auto& f : freq)
      if (f != 0) f = (f >> 1) | 1;
  }
}

// Bits go into 16-bit words read from the top; each word's place is taken when the
// decoder would read it, so raw bytes written meanwhile land where it reads them.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  void start_block() {
    slots_.clear();
    written_ = 0;
    take_slot();
    take_slot();
  }
  void bits(std::uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      const std::size_t word = written_ / 16;
      while (slots_.size() < word + 2) take_slot();
      if ((value >> i) & 1) {
        const unsigned bit = 15 - written_ % 16;
        out_[slots_[word] + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
      }
      ++written_;
    }
  }
  void byte(std::uint8_t value) { out_.push_back(value); }

 private:
  void take_slot() {
    slots_.push_back(out_.size());
    out_.push_back(0);
    out_.push_back(0);
  }
  std::vector<std::uint8_t>& out_;
  std::vector<std::size_t> slots_;
  std::size_t written_ = 0;
};

inline unsigned bit_width_of(std::uint32_t offset) {
  unsigned width = 0;
  while ((offset >> (width + 1)) != 0) ++width;
  return width;  // floor(log2(offset))
}

}  // namespace xpress_detail

inline std::vector<std::uint8_t> xpress_compress(std::span<const std::uint8_t> plain, XpressOptions options = {}) {
  using namespace xpress_detail;
  std::vector<std::uint8_t> out;
  Writer writer(out);
  constexpr std::size_t BLOCK = 65536;
  std::vector<std::int64_t> last_seen(1 << 16, -1);
  std::vector<std::int64_t> previous(plain.size(), -1);
  auto hash = [&](std::size_t at) { return ((plain[at] << 8) ^ (plain[at + 1] << 4) ^ plain[at + 2]) & 0xFFFF; };

  std::size_t at = 0;
  do {
    const std::size_t block_end = std::min(plain.size(), at + BLOCK);
    std::vector<Item> items;
    std::array<std::uint32_t, 512> freq{};
    while (at < block_end) {
      std::size_t best_length = 0, best_offset = 0;
      const std::size_t match_end = options.cross_blocks ? plain.size() : block_end;
      if (options.matches && at + 3 <= match_end) {
        int chain = 64;
        for (std::int64_t candidate = last_seen[hash(at)]; candidate >= 0 && chain-- > 0;
             candidate = previous[static_cast<std::size_t>(candidate)]) {
          const std::size_t offset = at - static_cast<std::size_t>(candidate);
          if (offset > 65535) break;
          std::size_t length = 0;
          const std::size_t limit = std::min(match_end - at, options.max_match);
          while (length < limit && plain[static_cast<std::size_t>(candidate) + length] == plain[at + length]) ++length;
          if (length > best_length) best_length = length, best_offset = offset;
        }
      }
      const std::size_t step = best_length >= 3 ? best_length : 1;
      for (std::size_t i = 0; i < step; ++i, ++at) {
        if (at + 3 <= plain.size()) {
          previous[at] = last_seen[hash(at)];
          last_seen[hash(at)] = static_cast<std::int64_t>(at);
        }
      }
      if (step == 1) {
        items.push_back({plain[at - 1]});
      } else {
        const std::uint32_t extra = static_cast<std::uint32_t>(best_length - 3);
        const unsigned width = bit_width_of(static_cast<std::uint32_t>(best_offset));
        items.push_back({static_cast<std::uint16_t>(256 + (width << 4) + std::min<std::uint32_t>(extra, 15)), extra,
                         static_cast<std::uint32_t>(best_offset)});
      }
      ++freq[items.back().symbol];
    }
    const bool last = at >= plain.size();
    if (last) items.push_back({256}), ++freq[256];  // the end symbol, one offset bit of none
    else ++freq[256];                               // at least two codes in every table

    const auto lengths = code_lengths(freq);
    for (std::size_t i = 0; i < 256; ++i) out.push_back(static_cast<std::uint8_t>(lengths[2 * i] | (lengths[2 * i + 1] << 4)));
    std::array<std::uint32_t, 512> codes{};
    std::uint32_t code = 0;
    for (unsigned bits = 1; bits <= 15; ++bits) {
      for (int s = 0; s < 512; ++s)
        if (lengths[s] == bits) codes[s] = code++;
      code <<= 1;
    }
    writer.start_block();
    for (const Item& item : items) {
      writer.bits(codes[item.symbol], lengths[item.symbol]);
      if (item.symbol < 256 || item.offset == 0) continue;
      if (item.length >= 15) {
        if (item.length - 15 < 255) {
          writer.byte(static_cast<std::uint8_t>(item.length - 15));
        } else {
          writer.byte(255);
          if (item.length <= 0xFFFF) {
            writer.byte(static_cast<std::uint8_t>(item.length)), writer.byte(static_cast<std::uint8_t>(item.length >> 8));
          } else {
            writer.byte(0), writer.byte(0);
            for (int i = 0; i < 4; ++i) writer.byte(static_cast<std::uint8_t>(item.length >> (8 * i)));
          }
        }
      }
      const unsigned width = bit_width_of(item.offset);
      writer.bits(item.offset - (1u << width), width);
    }
  } while (at < plain.size());
  return out;
}

}  // namespace corvid::testing
