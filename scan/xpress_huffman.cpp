#include "scan/xpress_huffman.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace corvid::scan {
namespace {

constexpr std::string_view TABLE_CUT = "Xpress Huffman: urwana tabela kodow";
constexpr std::string_view TABLE_BAD = "Xpress Huffman: nieprawidlowa tabela kodow";
constexpr std::string_view CODE_BAD = "Xpress Huffman: kod spoza tabeli";
constexpr std::string_view INPUT_CUT = "Xpress Huffman: dane urwane przed koncem";
constexpr std::string_view LENGTH_BAD = "Xpress Huffman: nieprawidlowa dlugosc dopasowania";
constexpr std::string_view OFFSET_BAD = "Xpress Huffman: odwolanie przed poczatek danych";

constexpr std::size_t SYMBOLS = 512;
constexpr std::size_t TABLE_BYTES = SYMBOLS / 2;  // four-bit code lengths
constexpr unsigned MAX_CODE_BITS = 15;
constexpr std::size_t BLOCK_OUTPUT = 65536;       // each block has its own table
constexpr std::uint16_t NO_SYMBOL = 0xFFFF;       // a code the table leaves unassigned

// One entry per 15-bit prefix of the bit stream: symbol (9 bits) and code length above it.
using DecodeTable = std::array<std::uint16_t, std::size_t{1} << MAX_CODE_BITS>;

// Canonical codes: shorter first, equal lengths by symbol. A table that asks for more codes
// than 15 bits hold is broken; one that leaves some unassigned is accepted, and reaching
// such a code is the error.
bool build_table(std::span<const std::uint8_t, TABLE_BYTES> lengths_packed, DecodeTable& table) {
  std::array<std::uint16_t, MAX_CODE_BITS + 1> count{};
  std::array<std::uint8_t, SYMBOLS> lengths{};
  for (std::size_t i = 0; i < TABLE_BYTES; ++i) {
    lengths[2 * i] = lengths_packed[i] & 0x0F;
    lengths[2 * i + 1] = lengths_packed[i] >> 4;
    ++count[lengths[2 * i]];
    ++count[lengths[2 * i + 1]];
  }
  std::uint32_t used = 0;
  for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) used += std::uint32_t{count[bits]} << (MAX_CODE_BITS - bits);
  if (used == 0 || used > table.size()) return false;

  std::array<std::uint16_t, MAX_CODE_BITS + 2> start{};
  for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) start[bits + 1] = start[bits] + count[bits];
  std::array<std::uint16_t, SYMBOLS> sorted{};
  for (std::uint16_t symbol = 0; symbol < SYMBOLS; ++symbol)
    if (lengths[symbol] != 0) sorted[start[lengths[symbol]]++] = symbol;

  std::size_t filled = 0;
  const std::size_t coded = SYMBOLS - count[0];
  for (std::size_t i = 0; i < coded; ++i) {
    const std::uint16_t symbol = sorted[i];
    const unsigned bits = lengths[symbol];
    const std::size_t span = std::size_t{1} << (MAX_CODE_BITS - bits);
    std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(filled), span,
                static_cast<std::uint16_t>(symbol | (bits << 9)));
    filled += span;
  }
  std::fill(table.begin() + static_cast<std::ptrdiff_t>(filled), table.end(), NO_SYMBOL);
  return true;
}

std::uint16_t u16_le(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

std::expected<std::size_t, std::string> xpress_huffman_decompress(std::span<const std::uint8_t> payload,
                                                                  std::span<std::uint8_t> out) {
  const std::uint8_t* const in = payload.data();
  const std::size_t in_size = payload.size();
  std::uint8_t* const dest = out.data();
  const std::size_t out_size = out.size();
  auto table = std::make_unique<DecodeTable>();
  std::size_t produced = 0;
  std::size_t pos = 0;

  while (produced < out_size) {
    if (in_size - pos < TABLE_BYTES) return std::unexpected(std::string(TABLE_CUT));
    if (!build_table(std::span<const std::uint8_t, TABLE_BYTES>(in + pos, TABLE_BYTES), *table))
      return std::unexpected(std::string(TABLE_BAD));
    pos += TABLE_BYTES;
    if (in_size - pos < 4) return std::unexpected(std::string(INPUT_CUT));
    // 32 bits ahead, read from the top; `extra` counts those beyond the next 16.
    std::uint32_t bits = (std::uint32_t{u16_le(in + pos)} << 16) | u16_le(in + pos + 2);
    pos += 4;
    int extra = 16;
    const std::size_t block_end = std::min(out_size, produced + BLOCK_OUTPUT);

    // Takes `count` (at most 15) bits off the top and tops the window up from the payload.
    auto consume = [&](unsigned count) -> bool {
      bits <<= count;
      extra -= static_cast<int>(count);
      if (extra >= 0) return true;
      if (in_size - pos < 2) return false;
      bits |= std::uint32_t{u16_le(in + pos)} << -extra;
      pos += 2;
      extra += 16;
      return true;
    };

    while (produced < block_end) {
      const std::uint16_t entry = (*table)[bits >> (32 - MAX_CODE_BITS)];
      if (entry == NO_SYMBOL) return std::unexpected(std::string(CODE_BAD));
      const unsigned symbol = entry & 0x1FF;
      if (!consume(entry >> 9)) return std::unexpected(std::string(INPUT_CUT));
      if (symbol < 256) {
        dest[produced++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      // A match: the low four bits give its length, the high ones the offset's bit count.
      std::size_t length = symbol & 0x0F;
      const unsigned offset_bits = (symbol >> 4) & 0x0F;
      if (length == 15) {
        // Longer lengths follow as whole bytes between the bit words: one byte, or 255 and
        // then 16 bits, or those 16 bits zero and then 32.
        if (pos >= in_size) return std::unexpected(std::string(INPUT_CUT));
        length = in[pos++];
        if (length == 255) {
          if (in_size - pos < 2) return std::unexpected(std::string(INPUT_CUT));
          length = u16_le(in + pos);
          pos += 2;
          if (length == 0) {
            if (in_size - pos < 4) return std::unexpected(std::string(INPUT_CUT));
            length = std::uint32_t{u16_le(in + pos)} | (std::uint32_t{u16_le(in + pos + 2)} << 16);
            pos += 4;
          }
          if (length < 15) return std::unexpected(std::string(LENGTH_BAD));
          length -= 15;
        }
        length += 15;
      }
      length += 3;
      std::size_t offset = 1;
      if (offset_bits != 0) offset = (bits >> (32 - offset_bits)) + (std::size_t{1} << offset_bits);
      if (!consume(offset_bits)) return std::unexpected(std::string(INPUT_CUT));
      if (offset > produced) return std::unexpected(std::string(OFFSET_BAD));

      length = std::min(length, out_size - produced);
      std::uint8_t* to = dest + produced;
      const std::uint8_t* from = to - offset;
      if (offset >= length) {
        std::memcpy(to, from, length);
      } else {
        // Overlapping: each byte may be one this match just wrote.
        for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
      }
      produced += length;
    }
  }
  return produced;
}

namespace {

class OwnXpress final : public XpressHuffman {
 public:
  std::expected<std::size_t, std::string> decompress(std::span<const std::uint8_t> payload,
                                                     std::span<std::uint8_t> out) const override {
    return xpress_huffman_decompress(payload, out);
  }
};

}  // namespace

const XpressHuffman& xpress_huffman() {
  static const OwnXpress decoder;
  return decoder;
}

}  // namespace corvid::scan
