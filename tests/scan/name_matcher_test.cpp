#include "scan/name_matcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/text.hpp"
#include "scan/signature_lookup.hpp"

namespace corvid::scan {
namespace {

NameHits listwise(const signatures::Signatures& signatures, std::string_view text) {
  return {client_named_in(signatures, text), first_entry_in(signatures.cleaners, text),
          first_entry_in(signatures.allow_names, text), first_entry_in(signatures.suspicious_words, text)};
}

signatures::Client client(std::string name, std::vector<std::string> names) {
  signatures::Client c;
  c.name = std::move(name);
  c.names = std::move(names);
  return c;
}

// Texts made of the patterns' own pieces hit overlaps, shared prefixes and suffixes far
// more often than random bytes would.
std::vector<std::string> texts_from(const signatures::Signatures& signatures, std::size_t count) {
  std::vector<std::string> pieces = {"", "-", ".jar", "x", "\xc5\x82", "_v2", "ab"};
  for (const auto& c : signatures.clients)
    for (const auto& name : c.names) pieces.push_back(name);
  for (const auto* list : {&signatures.cleaners, &signatures.allow_names, &signatures.suspicious_words})
    for (const auto& entry : *list) pieces.push_back(entry);
  std::mt19937 random(7);
  std::vector<std::string> texts = pieces;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    for (std::size_t n = random() % 4; n-- > 0;) {
      const std::string& piece = pieces[random() % pieces.size()];
      // Cut pieces too, so that near misses appear.
      const std::size_t from = piece.empty() ? 0 : random() % (piece.size() / 2 + 1);
      text += piece.substr(from, piece.size() - from - (random() % 3 == 0 && piece.size() > from ? 1 : 0));
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(NameMatcher, AgreesWithTheListWalkOnTheBuiltInSignatures) {
  const auto signatures = signatures::builtin_signatures();
  const NameMatcher matcher(signatures);
  std::size_t with_hit = 0;
  for (const std::string& text : texts_from(signatures, 20'000)) {
    SCOPED_TRACE(text);
    const NameHits expected = listwise(signatures, text);
    ASSERT_EQ(matcher.lookup(text), expected);
    with_hit += expected != NameHits{};
    // The journal hands names over as UTF-16 in any case.
    const std::u16string units = core::utf16_from_utf8(text);
    const bool ascii = std::all_of(units.begin(), units.end(), [](char16_t unit) { return unit < 0x80; });
    std::string utf16le;
    for (std::size_t i = 0; i < units.size(); ++i) {
      const char16_t unit = i % 3 == 0 && units[i] >= 'a' && units[i] <= 'z' ? units[i] - 32 : units[i];
      utf16le += static_cast<char>(unit & 0xFF);
      utf16le += static_cast<char>(unit >> 8);
    }
    const auto from_units =
        matcher.lookup_ascii_utf16le({reinterpret_cast<const std::uint8_t*>(utf16le.data()), utf16le.size()});
    if (ascii) {
      ASSERT_EQ(from_units, expected);
    } else {
      ASSERT_EQ(from_units, std::nullopt);
    }
  }
  EXPECT_GT(with_hit, 2'000u);  // the comparison must not be among empty answers only
}

TEST(NameMatcher, TakesEachListInItsOwnOrderNotTheTextOrder) {
  signatures::Signatures signatures;
  // "abcd" holds "bc" (listed later, ends earlier) and "abcd" (listed first, ends later);
  // "cd" is a suffix reached only through the fallback of "abcd".
  signatures.clients = {client("Empty", {""}), client("First", {"zz", "abcd"}), client("Second", {"bc"})};
  signatures.cleaners = {"cd", "b"};
  signatures.allow_names = {"", "q"};  // an empty entry is inside every text
  signatures.suspicious_words = {"abcdx", "dx"};
  const NameMatcher matcher(signatures);
  struct Case {
    std::string_view text;
    const char* client;
    const char* cleaner;
    const char* suspicious;
  };
  const Case cases[] = {
      {"", nullptr, nullptr, nullptr},         {"abcd", "First", "cd", nullptr}, {"xbc", "Second", "b", nullptr},
      {"abcdx", "First", "cd", "abcdx"},       {"abdx", nullptr, "b", "dx"},     {"aabcabcd", "First", "cd", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const NameHits hits = matcher.lookup(c.text);
    EXPECT_EQ(hits, listwise(signatures, c.text));
    EXPECT_EQ(hits.client ? hits.client->name : "-", c.client ? c.client : "-");
    ASSERT_NE(hits.allowed, nullptr);
    EXPECT_EQ(*hits.allowed, "");
    EXPECT_EQ(hits.cleaner ? *hits.cleaner : "-", c.cleaner ? c.cleaner : "-");
    EXPECT_EQ(hits.suspicious ? *hits.suspicious : "-", c.suspicious ? c.suspicious : "-");
  }
}

TEST(NameMatcher, AgreesOnCrowdedStartsAndShortEntries) {
  signatures::Signatures signatures;
  std::mt19937 random(3);
  // So many entries that nearly every start bit is taken, many entries sharing each.
  for (std::size_t i = 0; i < 40'000; ++i) {
    std::string word;
    for (int n = 0; n < 8; ++n) word += static_cast<char>(' ' + random() % 95);
    signatures.suspicious_words.push_back(std::move(word));
  }
  signatures.cleaners = {"ccleaner"};
  const NameMatcher matcher(signatures);
  for (const std::string& text : std::vector<std::string>{"my-ccleaner.exe", signatures.suspicious_words[31'337] + "!", "none"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(matcher.lookup(text), listwise(signatures, text));
  }
  // An entry of one byte makes every position a candidate, even at the last byte.
  signatures.allow_names = {"zz", "!"};
  const NameMatcher short_entries(signatures);
  for (const std::string_view text : {"!", "a!", "zz!", "", "ccleaner!"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(short_entries.lookup(text), listwise(signatures, text));
  }
}

}  // namespace
}  // namespace corvid::scan
