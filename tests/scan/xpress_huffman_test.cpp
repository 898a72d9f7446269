#include "scan/xpress_huffman.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "support/prefetch_fixtures.hpp"
#include "support/xpress_encoder.hpp"

#ifndef _WIN32
#include <libfwnt.h>
#endif

namespace corvid::scan {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::xpress_compress;
using testing::XpressOptions;

std::expected<Bytes, std::string> decode(std::span<const std::uint8_t> payload, std::size_t out_size) {
  Bytes out(out_size, 0);
  auto produced = xpress_huffman_decompress(payload, out);
  if (!produced) return std::unexpected(produced.error());
  out.resize(*produced);
  return out;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Plain inputs that give every part of the format work: one byte, text with short and
// long repeats, runs long enough for the one-byte and 16-bit length forms, offsets across
// the whole 64 KiB window, incompressible bytes over several blocks, a Prefetch image.
std::vector<std::pair<std::string, Bytes>> plain_inputs() {
  std::vector<std::pair<std::string, Bytes>> inputs;
  inputs.emplace_back("one byte", text_bytes("x"));
  inputs.emplace_back("text", text_bytes("\\VOLUME{01}\\WINDOWS\\SYSTEM32\\NTDLL.DLL\\VOLUME{01}\\WINDOWS\\SYSTEM32\\KERNEL32.DLL"));
  Bytes runs;
  for (std::size_t length : {3u, 17u, 18u, 290u, 300u, 5000u, 65000u}) runs.insert(runs.end(), length, static_cast<std::uint8_t>(length));
  inputs.emplace_back("runs", runs);
  std::mt19937 random(7);
  Bytes noise(200'000);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  inputs.emplace_back("noise", noise);
  Bytes far(150'000);
  for (std::size_t i = 0; i < far.size(); ++i) {
    const std::size_t distance = 1'000 + (i / 64 * 7'919) % 64'500;  // one per 64-byte piece
    far[i] = static_cast<std::uint8_t>(i < 65'535 ? random() : far[i - distance]);
  }
  inputs.emplace_back("far repeats", far);
  testing::SccaFixture fixture;
  for (int i = 0; i < 300; ++i) fixture.files.push_back(u"\\VOLUME{01d7aa33}\\USERS\\GRACZ\\MODS\\MOD" + std::u16string(1, u'A' + i % 26) + u".JAR");
  inputs.emplace_back("prefetch image", testing::build_scca(fixture));
  return inputs;
}

TEST(XpressHuffman, RestoresWellFormedStreamsByteForByteLikeLibfwnt) {
  for (const auto& [name, plain] : plain_inputs()) {
    for (const bool matches : {true, false}) {
      SCOPED_TRACE(name + (matches ? " (matches)" : " (literals)"));
      const Bytes packed = xpress_compress(plain, {.matches = matches});
      if (matches && plain.size() > 1000 && name != "noise") EXPECT_LT(packed.size(), plain.size() / 2);
      EXPECT_EQ(decode(packed, plain.size()), plain);
#ifndef _WIN32
      Bytes reference(plain.size(), 0);
      std::size_t reference_size = reference.size();
      libfwnt_error_t* error = nullptr;
      EXPECT_EQ(libfwnt_lzxpress_huffman_decompress(packed.data(), packed.size(), reference.data(), &reference_size, &error), 1);
      if (error != nullptr) libfwnt_error_free(&error);
      reference.resize(reference_size);
      EXPECT_EQ(reference, plain);
#endif
    }
  }
  EXPECT_EQ(decode(testing::xpress_literals(text_bytes("SCCA")), 4), text_bytes("SCCA"));
}

TEST(XpressHuffman, MatchesMayRunIntoTheNextBlockAndUseThe32BitLength) {
  Bytes plain(70'001, 'A');
  plain.push_back('B');
  const Bytes packed = xpress_compress(plain, {.cross_blocks = true});
  EXPECT_LT(packed.size(), 600u);  // two tables and a few bits
  EXPECT_EQ(decode(packed, plain.size()), plain);
}

TEST(XpressHuffman, StopsAtTheDeclaredSize) {
  const Bytes plain = plain_inputs()[4].second;
  Bytes packed = xpress_compress(plain);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'536}, std::size_t{100'003}}) {
    EXPECT_EQ(decode(packed, size), Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(size))) << size;
  }
  packed.insert(packed.end(), 1000, 0xEE);  // what follows the stream is never read
  EXPECT_EQ(decode(packed, plain.size()), plain);
}

// A block whose table gives 'A' one bit and two match symbols two bits each: 'A' is 0,
// a match of 3 bytes at offset 1 with a length byte after it is 10, a match of 3 bytes
// with one offset bit is 11.
struct HandStream {
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(256, 0);
  testing::xpress_detail::Writer writer{out};
  HandStream() {
    out['A' / 2] = 0x01 << 4;  // 'A' is odd: the high nibble
    out[(256 + 0x0F) / 2] = 0x02 << 4;
    out[(256 + 0x10) / 2] = 0x02;
    writer.start_block();
  }
};

TEST(XpressHuffman, DamagedStreamsFailWithTheirTexts) {
  struct Case {
    std::string name;
    Bytes payload;
    std::size_t out_size;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"table cut", Bytes(255, 0x88), 10, "Xpress Huffman: urwana tabela kodow"});
  cases.push_back({"no codes", Bytes(300, 0), 10, "Xpress Huffman: nieprawidlowa tabela kodow"});
  cases.push_back({"too many codes", Bytes(300, 0x11), 10, "Xpress Huffman: nieprawidlowa tabela kodow"});
  Bytes one_code(300, 0);
  one_code[0] = 0x01;
  one_code[256] = 0x00, one_code[257] = 0x80;  // the first bit 1: the half no symbol has
  cases.push_back({"unassigned code", one_code, 10, "Xpress Huffman: kod spoza tabeli"});
  cases.push_back({"no bit words", Bytes(one_code.begin(), one_code.begin() + 258), 10,
                   "Xpress Huffman: dane urwane przed koncem"});
  Bytes literals = testing::xpress_literals(text_bytes("ABCDEF"));
  cases.push_back({"ends before the size", literals, 64, "Xpress Huffman: dane urwane przed koncem"});
  {
    HandStream hand;
    hand.writer.bits(0b11, 2), hand.writer.bits(1, 1);  // offset 3 before any byte
    cases.push_back({"offset before the start", hand.out, 10, "Xpress Huffman: odwolanie przed poczatek danych"});
  }
  {
    HandStream hand;
    hand.writer.bits(0, 1), hand.writer.bits(0b10, 2);
    hand.writer.byte(255), hand.writer.byte(14), hand.writer.byte(0);  // 16-bit length below 15
    cases.push_back({"short long length", hand.out, 100, "Xpress Huffman: nieprawidlowa dlugosc dopasowania"});
  }
  {
    HandStream hand;
    hand.writer.bits(0, 1), hand.writer.bits(0b10, 2);
    hand.writer.byte(255), hand.writer.byte(0);  // the 16-bit length is cut
    cases.push_back({"length bytes cut", hand.out, 100, "Xpress Huffman: dane urwane przed koncem"});
    hand.out.resize(hand.out.size() - 2);
    cases.push_back({"length byte missing", hand.out, 100, "Xpress Huffman: dane urwane przed koncem"});
  }
  for (const Case& c : cases) EXPECT_EQ(decode(c.payload, c.out_size).error(), c.error) << c.name;

  HandStream hand;  // the same alphabet decodes when the stream is sound
  hand.writer.bits(0, 1), hand.writer.bits(0b10, 2), hand.writer.byte(2);
  EXPECT_EQ(decode(hand.out, 21), Bytes(21, 'A'));
}

TEST(XpressHuffman, DamagedCopiesOfRealStreamsNeverCrash) {
  // Mutations of sound streams: each ends as a full output or an error text.
  std::mt19937 random(16);
  for (const auto& [name, plain] : plain_inputs()) {
    if (plain.size() > 100'000) continue;
    const Bytes packed = xpress_compress(plain);
    for (int round = 0; round < 300; ++round) {
      Bytes damaged = packed;
      for (int flips = 1 + random() % 4; flips > 0; --flips) damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
      if (round % 3 == 0) damaged.resize(random() % damaged.size());
      const auto result = decode(damaged, plain.size());
      if (result) EXPECT_EQ(result->size(), plain.size());
      else EXPECT_TRUE(result.error().starts_with("Xpress Huffman: ")) << result.error();
    }
  }
}

}  // namespace
}  // namespace corvid::scan
