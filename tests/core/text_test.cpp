#include "core/text.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"

namespace corvid::core {
namespace {

TEST(Utf16Decoding, PairsSurrogatesAndReplacesLoneOnes) {
  EXPECT_EQ(utf8_from_utf16(u"Dziennik zdarzeń"), "Dziennik zdarzeń");
  EXPECT_EQ(utf8_from_utf16(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const char16_t lone_high[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(utf8_from_utf16(std::u16string_view(lone_high, 3)), "a\xEF\xBF\xBD" "b");
  const char16_t lone_low_at_end[] = {u'a', 0xDC00};
  EXPECT_EQ(utf8_from_utf16(std::u16string_view(lone_low_at_end, 2)), "a\xEF\xBF\xBD");
}

TEST(Utf16Decoding, LittleEndianBytesDropAnOddTrailingByte) {
  const std::uint8_t bytes[] = {'O', 0, 'K', 0, 0x41};
  EXPECT_EQ(utf8_from_utf16le(bytes), "OK");
  // ASCII first, then a character past it, then ASCII again: the whole text decodes.
  const std::uint8_t mixed[] = {'a', 0, 'b', 0, 0x44, 0x01, 'c', 0, 0x3D, 0xD8, 0x00, 0xDE, 0x7F, 0};
  EXPECT_EQ(utf8_from_utf16le(mixed), "ab\xC5\x84" "c\xF0\x9F\x98\x80\x7F");
  const std::uint8_t high_byte[] = {'x', 0, 0x80, 0};
  EXPECT_EQ(utf8_from_utf16le(high_byte), "x\xC2\x80");
}

TEST(Utf8Sanitising, EachMaximalBadSequenceBecomesOneReplacement) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
      {"a\xFF" "b", "a" + fffd + "b"},
      {"a\xE2\x82", "a" + fffd},                   // truncated three-byte sequence: one U+FFFD
      {"\xED\xA0\x80", fffd + fffd + fffd},        // encoded surrogate: each byte invalid
      {"\xC0\xAF", fffd + fffd},                   // overlong
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sanitize_utf8(c.input), c.expected);
    EXPECT_TRUE(is_valid_utf8(sanitize_utf8(c.input)));
  }
}

TEST(Utf8ToUtf16, RoundTripsAndReplacesBadBytes) {
  EXPECT_EQ(utf16_from_utf8("zaż\xF0\x9F\x98\x80"), (std::u16string{u'z', u'a', u'ż', 0xD83D, 0xDE00}));
  EXPECT_EQ(utf16_from_utf8("\xFF"), std::u16string(1, 0xFFFD));
}

TEST(LowerCasing, FullUnicodeIndependentOfLocale) {
  EXPECT_EQ(to_lower("C:\\Users\\ŁUKASZ\\Wurst-Client.JAR"), "c:\\users\\łukasz\\wurst-client.jar");
  EXPECT_EQ(to_lower("ŻÓŁĆ ĘŚĄŹŃ"), "żółć ęśąźń");
  EXPECT_EQ(to_lower("ΑΒΓ АБВ ǅ"), "αβγ абв ǆ");
  EXPECT_EQ(to_lower("İ"), "i\xCC\x87");  // the one mapping that grows into two characters
  EXPECT_EQ(to_lower("ẞ"), "ß");
  EXPECT_EQ(to_lower("ȺȺȺ"), "ⱥⱥⱥ");  // each grows from two bytes to three
  EXPECT_EQ(to_lower("aİİb"), "ai\xCC\x87i\xCC\x87" "b");
  EXPECT_EQ(to_lower("\xFF" "A"), "\xEF\xBF\xBD" "a");
  // Room freed by a shrinking character, then taken by growing ones: the ASCII after them
  // still needs a byte each.
  EXPECT_EQ(to_lower("ẞ\xFF\xFF" + std::string(20, 'A')), "ß\xEF\xBF\xBD\xEF\xBF\xBD" + std::string(20, 'a'));
  EXPECT_EQ(ascii_lower("ŁA"), "Ła");
}

TEST(Utf8Cuts, CountCharactersAndNeverSplitOne) {
  EXPECT_EQ(utf8_length("żółw"), 4u);
  EXPECT_EQ(utf8_prefix_chars("żółw", 2), "żó");
  EXPECT_EQ(utf8_prefix_chars("ab", 5), "ab");
  EXPECT_EQ(utf8_prefix_bytes("aż", 2), "a");  // byte 2 falls inside ż
  EXPECT_EQ(utf8_prefix_bytes("aż", 3), "aż");
  EXPECT_EQ(utf8_prefix_bytes("abc", 10), "abc");
}

TEST(Trimming, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_space("  123456 \r\n"), "123456");
  EXPECT_EQ(trim_unicode_space("\xC2\xA0\xE3\x80\x80" "12 34\xE2\x80\xA8"), "12 34");
  EXPECT_EQ(trim_unicode_space(" \t "), "");
  EXPECT_EQ(trim_unicode_space("żółw"), "żółw");
}

TEST(FiletimeConversion, EpochAndIntegerDivision) {
  EXPECT_EQ(filetime_to_unix(116'444'736'000'000'000ULL), 0);
  EXPECT_EQ(filetime_to_unix(116'444'736'019'999'999ULL), 1);
  EXPECT_EQ(filetime_to_unix(0), -11'644'473'600LL);
  EXPECT_EQ(clock_filetime_to_unix(116'444'735'999'999'999ULL), 0);
  EXPECT_EQ(clock_filetime_to_unix(UINT64_MAX), static_cast<std::int64_t>(UINT64_MAX / 10'000'000) - 11'644'473'600LL);
}

}  // namespace
}  // namespace corvid::core
