#include "scan/prefetch_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/prefetch_fixtures.hpp"
#include "support/xpress_encoder.hpp"

namespace corvid::scan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::build_scca;
using testing::filetime_of;
using testing::mam_container;
using testing::SccaFixture;
using Bytes = std::vector<std::uint8_t>;

// Answers what it was told to and remembers what it was asked.
class RecordedXpress final : public XpressHuffman {
 public:
  std::expected<std::size_t, std::string> answer = std::size_t{0};
  std::uint8_t fill = 0xAB;
  mutable Bytes payload_seen;
  mutable std::size_t out_size_seen = 0;
  mutable int calls = 0;

  std::expected<std::size_t, std::string> decompress(std::span<const std::uint8_t> payload,
                                                     std::span<std::uint8_t> out) const override {
    ++calls;
    payload_seen.assign(payload.begin(), payload.end());
    out_size_seen = out.size();
    std::fill_n(out.begin(), std::min<std::size_t>(out.size(), 16), fill);
    return answer;
  }
};

Bytes mam(std::uint8_t type, std::uint32_t size, std::size_t payload_bytes) {
  return mam_container(type, size, Bytes(payload_bytes, 0x5A));
}

TEST(DecodePrefetchBytes, PassesPlainBytesThroughUnchanged) {
  RecordedXpress xpress;
  for (const Bytes& bytes : {Bytes{}, Bytes{'M', 'A', 'M', 4, 1, 0, 0}, Bytes{'S', 'C', 'C', 'A', 0, 0, 0, 0, 9},
                             Bytes{'M', 'A', 'X', 4, 1, 0, 0, 0, 1}}) {
    EXPECT_EQ(decode_prefetch_bytes(bytes, xpress), bytes);
  }
  EXPECT_EQ(xpress.calls, 0);
  EXPECT_EQ(parse_scca(*decode_prefetch_bytes(Bytes(7, 'M'), xpress)).error(), "brak sygnatury SCCA");
}

TEST(DecodePrefetchBytes, RejectsBadContainersWithTheirTexts) {
  struct Case {
    Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {mam(0x03, 10, 4), "nieznany typ kompresji MAM: 0x03"},
      {mam(0x13, 10, 4), "nieznany typ kompresji MAM: 0x13"},
      {mam(0xA2, 10, 4), "nieznany typ kompresji MAM: 0xa2"},
      {mam(0x14, 10, 0), "plik MAM za krotki"},
      {mam(0x04, 10, 0), "plik MAM za krotki"},
      {mam(0x04, 0, 4), "nieprawidlowy rozmiar po dekompresji: 0"},
      {mam(0x14, 67'108'865, 1), "nieprawidlowy rozmiar po dekompresji: 67108865"},
      {mam(0x04, 0xFFFFFFFF, 1), "nieprawidlowy rozmiar po dekompresji: 4294967295"},
  };
  RecordedXpress xpress;
  for (const Case& c : cases) EXPECT_EQ(decode_prefetch_bytes(c.bytes, xpress).error(), c.error);
  EXPECT_EQ(xpress.calls, 0);
}

TEST(DecodePrefetchBytes, HandsThePayloadAfterTheHeaderToTheDecompressor) {
  RecordedXpress xpress;
  xpress.answer = std::size_t{6};
  // A 12-byte header (type 0x14) leaves the bytes after it; an 8-byte one (0x04) four more.
  EXPECT_EQ(decode_prefetch_bytes(mam(0x14, 10, 1), xpress), Bytes(6, 0xAB));
  EXPECT_EQ(xpress.payload_seen, Bytes{0x5A});
  EXPECT_EQ(decode_prefetch_bytes(mam(0x04, 10, 0x0), xpress).error(), "plik MAM za krotki");
  Bytes short_header = mam(0x04, 10, 4);
  EXPECT_EQ(decode_prefetch_bytes(short_header, xpress), Bytes(6, 0xAB));
  EXPECT_EQ(xpress.payload_seen, Bytes(4, 0x5A));
  EXPECT_EQ(xpress.out_size_seen, 10u);

  xpress.answer = std::size_t{99};  // never more than the container promised
  EXPECT_EQ(decode_prefetch_bytes(short_header, xpress)->size(), 10u);
  EXPECT_EQ(decode_prefetch_bytes(mam(0x04, 67'108'864, 1), xpress)->size(), 99u);

  xpress.answer = std::unexpected(std::string("Xpress Huffman: kod spoza tabeli"));
  EXPECT_EQ(decode_prefetch_bytes(short_header, xpress).error(), "Xpress Huffman: kod spoza tabeli");
}

TEST(DecodePrefetchBytes, OurDecoderRestoresCompressedImagesOnEveryBuild) {
  SccaFixture fixture;
  fixture.files = {u"\\VOLUME{01}\\X.JAR"};
  const Bytes image = build_scca(fixture);
  EXPECT_EQ(decode_prefetch_bytes(testing::compressed_pf(image), xpress_huffman()), image);
  const Bytes packed = testing::xpress_compress(image);
  EXPECT_EQ(decode_prefetch_bytes(mam_container(0x14, static_cast<std::uint32_t>(image.size()), packed), xpress_huffman()),
            image);
  const auto garbage = decode_prefetch_bytes(mam(0x04, 600, 40), xpress_huffman());
  ASSERT_FALSE(garbage);
  EXPECT_THAT(garbage.error(), ::testing::StartsWith("Xpress Huffman: "));
}

TEST(ParseScca, ReadsEveryVersionsLayout) {
  struct Case {
    std::uint32_t version;
    std::uint32_t first_section;
    std::size_t slots;
  };
  const Case cases[] = {{17, 304, 1}, {23, 304, 1}, {26, 304, 8}, {30, 304, 8}, {30, 296, 8}, {31, 296, 8}, {31, 0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.version << "/" << c.first_section);
    SccaFixture fixture{.version = c.version, .exe_name = u"JAVAW.EXE", .run_count = 77,
                        .first_section = c.first_section};
    for (std::size_t i = 0; i < c.slots; ++i) fixture.slots.push_back(filetime_of(1'000 + 10 * i));
    fixture.files = {u"\\VOLUME{1}\\A.JAR", u"\\VOLUME{1}\\B.DLL"};
    const auto record = parse_scca(build_scca(fixture));
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->version, c.version);
    EXPECT_EQ(record->exe_name, "JAVAW.EXE");
    EXPECT_EQ(record->run_count, 77u);
    EXPECT_EQ(record->last_runs.size(), c.slots);
    EXPECT_EQ(record->last_runs.front(), static_cast<std::int64_t>(1'000 + 10 * (c.slots - 1)));
    EXPECT_THAT(record->files, ElementsAre("\\VOLUME{1}\\A.JAR", "\\VOLUME{1}\\B.DLL"));
  }
}

TEST(ParseScca, RejectsShortUnsignedAndUnknownImages) {
  Bytes image = build_scca({});
  image.resize(255);
  EXPECT_EQ(parse_scca(image).error(), "brak sygnatury SCCA");
  image = build_scca({});
  image[7] = 'B';
  EXPECT_EQ(parse_scca(image).error(), "brak sygnatury SCCA");
  for (std::uint32_t version : {0u, 16u, 18u, 22u, 24u, 25u, 27u, 29u, 32u})
    EXPECT_EQ(parse_scca(build_scca({.version = version})).error(), "nieobslugiwana wersja SCCA: " + std::to_string(version));
}

TEST(ParseScca, ExecutableNameStopsAtNulOrThirtyUnits) {
  EXPECT_EQ(parse_scca(build_scca({.exe_name = std::u16string(40, u'D')}))->exe_name, std::string(30, 'D'));
  EXPECT_EQ(parse_scca(build_scca({.exe_name = u""}))->exe_name, "");
  EXPECT_EQ(parse_scca(build_scca({.exe_name = u"\xD800X.EXE"}))->exe_name, "\xEF\xBF\xBDX.EXE");
}

TEST(ParseScca, KeepsValidRunSlotsNewestFirst) {
  const std::uint64_t epoch = core::FILETIME_UNIX_EPOCH;
  struct Case {
    std::uint32_t version;
    std::vector<std::uint64_t> slots;
    std::vector<std::int64_t> runs;
  };
  const Case cases[] = {
      {30, {0, 0, filetime_of(100), 0, 0, filetime_of(500)}, {500, 100}},
      {26, {filetime_of(5), filetime_of(9), 0, filetime_of(7)}, {9, 7, 5}},
      {23, {0, filetime_of(100)}, {}},  // one slot only: the second is not a run time
      {17, {filetime_of(42)}, {42}},
      {30, {epoch, epoch + 1, epoch + 9'999'999, epoch + 10'000'000}, {1, 0, 0}},
      {31, {}, {}},
  };
  for (const Case& c : cases) {
    SccaFixture fixture{.version = c.version, .slots = c.slots};
    EXPECT_EQ(parse_scca(build_scca(fixture))->last_runs, c.runs) << c.version;
  }
}

TEST(ParseScca, FileNameSectionIsCheckedAndCut) {
  auto with_section = [](std::uint32_t offset, std::uint32_t size, std::u16string_view units, std::size_t total) {
    Bytes image = build_scca({.image_bytes = total});
    testing::put_u32(image, 0x64, offset);
    testing::put_u32(image, 0x68, size);
    testing::put_units(image, 0x100, units);
    return parse_scca(image)->files;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(with_section(0x100, 10, std::u16string(u"A\0\0B\0", 5), 512), (V{"A", "B"}));
  EXPECT_EQ(with_section(0x100, 9, std::u16string(u"AB\0CD", 5), 512), (V{"AB", "C"}));  // odd byte dropped
  EXPECT_EQ(with_section(0x100, 0x7FFFFFFF, u"AB", 0x104), (V{"AB"}));                 // cut at the image end
  EXPECT_EQ(with_section(0x100, 0xFFFFFFFF, u"AB", 0x105), (V{"AB"}));                 // ... and an odd end dropped
  EXPECT_THAT(with_section(0, 10, u"AB", 512), IsEmpty());
  EXPECT_THAT(with_section(0x100, 0, u"AB", 512), IsEmpty());
  EXPECT_THAT(with_section(513, 10, u"AB", 512), IsEmpty());
  EXPECT_THAT(with_section(0xFFFFFFFF, 0xFFFFFFFF, u"AB", 512), IsEmpty());
  EXPECT_THAT(with_section(512, 10, u"AB", 512), IsEmpty());
}

}  // namespace
}  // namespace corvid::scan
