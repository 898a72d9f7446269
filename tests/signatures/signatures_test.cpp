#include "signatures/signatures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>

namespace corvid::signatures {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A source that hands out one byte per call.
core::JsonSource byte_by_byte(std::string_view text) {
  auto offset = std::make_shared<std::size_t>(0);
  return [text, offset]() -> std::optional<std::string_view> {
    if (*offset >= text.size()) return std::nullopt;
    return text.substr((*offset)++, 1);
  };
}

TEST(BuiltinSignatures, VersionTwoWithTheTablesInOrder) {
  const Signatures db = builtin_signatures();
  EXPECT_EQ(db.version, 2u);
  ASSERT_EQ(db.clients.size(), 26u);
  EXPECT_EQ(db.suspicious_words.size(), 26u);
  EXPECT_EQ(db.allow_names.size(), 19u);
  EXPECT_EQ(db.cleaners.size(), 16u);

  const Client& wurst = db.clients.front();
  EXPECT_EQ(wurst.name, "Wurst Client");
  EXPECT_EQ(wurst.severity, core::Severity::critical);
  EXPECT_THAT(wurst.packages, ElementsAre("net/wurstclient/hacks/", "net/wurstclient/wurstclient.class",
                                          "net/wurstclient/hack/"));
  EXPECT_THAT(wurst.mod_ids, ElementsAre("wurst"));
  EXPECT_TRUE(wurst.sha256.empty());

  const Client& injector = db.clients.back();
  EXPECT_EQ(injector.name, "Injector DLL/JAR");
  EXPECT_EQ(injector.severity, core::Severity::high);
  EXPECT_THAT(injector.names, ElementsAre("injector.exe", "extreme injector", "xenos injector", "jarinjector",
                                          "javaagent-injector"));
  EXPECT_EQ(db.clients[24].severity, core::Severity::low);  // Process Hacker / System Informer
  EXPECT_EQ(db.clients[17].severity, core::Severity::medium);
  EXPECT_TRUE(db.clients[10].packages.empty());  // Doomsday Client
  EXPECT_EQ(db.suspicious_words.front(), "xray");
  EXPECT_EQ(db.suspicious_words.back(), "injector");
  EXPECT_EQ(db.allow_names.back(), "starlight");
  EXPECT_EQ(db.cleaners[6], "fsutil usn deletejournal");
  EXPECT_EQ(db.cleaners.back(), "jnativehook");
  for (const Client& client : db.clients) {
    SCOPED_TRACE(client.name);
    for (const auto* list : {&client.packages, &client.names, &client.strings, &client.mod_ids})
      for (const auto& entry : *list) EXPECT_EQ(entry, [&] {
          std::string lower = entry;
          for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          return lower;
        }());
  }
}

TEST(BuiltinSignatures, EmbeddedTextUsesWindowsLineEnds) {
  EXPECT_THAT(std::string(builtin_signatures_text()), StartsWith("{\r\n \"version\": 2,\r\n"));
}

TEST(ParseSignatures, OptionalListsDefaultToEmptyAndUnknownKeysAreSkipped) {
  auto db = parse_signatures(R"({"version": 3, "extra": {"deep": [1, {"x": null}, "s"]},
      "clients": [{"name": "Tylko nazwa", "severity": "info", "future": true}]})");
  ASSERT_TRUE(db.has_value()) << db.error();
  EXPECT_EQ(db->version, 3u);
  ASSERT_EQ(db->clients.size(), 1u);
  EXPECT_EQ(db->clients[0], (Client{"Tylko nazwa", core::Severity::info, {}, {}, {}, {}, {}}));
  EXPECT_TRUE(db->suspicious_words.empty());
  EXPECT_TRUE(db->allow_names.empty());
  EXPECT_TRUE(db->cleaners.empty());
}

TEST(ParseSignatures, EntriesAreKeptExactlyAsWritten) {
  auto db = parse_signatures(R"({"version":0,"clients":[],"cleaners":[" CCleaner ","a\"b\\c\u0105\ud83d\ude00","a","a"]})");
  ASSERT_TRUE(db.has_value()) << db.error();
  EXPECT_THAT(db->cleaners, ElementsAre(" CCleaner ", "a\"b\\cą\xF0\x9F\x98\x80", "a", "a"));
}

TEST(ParseSignatures, ArrayFormWithDefaultsLeftOff) {
  auto db = parse_signatures(R"([7, [["Klient", "high", ["pkg/"]]], ["slowo"]])");
  ASSERT_TRUE(db.has_value()) << db.error();
  EXPECT_EQ(db->version, 7u);
  EXPECT_EQ(db->clients[0], (Client{"Klient", core::Severity::high, {"pkg/"}, {}, {}, {}, {}}));
  EXPECT_THAT(db->suspicious_words, ElementsAre("slowo"));
  EXPECT_TRUE(parse_signatures("\t [1, []] \r\n").has_value());
}

TEST(ParseSignatures, MappingErrors) {
  struct Case {
    const char* json;
    const char* message;  // the text before " at line L column C"
  };
  const Case cases[] = {
      {R"({"clients": []})", "missing field `version`"},
      {R"({})", "missing field `version`"},
      {R"({"version": 2})", "missing field `clients`"},
      {R"({"version": 2, "clients": [{"severity": "low"}]})", "missing field `name`"},
      {R"({"version": 2, "clients": [{"name": "x"}]})", "missing field `severity`"},
      {R"({"version": 2, "clients": [], "clients": []})", "duplicate field `clients`"},
      {R"({"version": 2, "clients": [{"name": "a", "name": "b", "severity": "low"}]})", "duplicate field `name`"},
      {R"({"version": 2, "clients": [{"name": "x", "severity": "Critical"}]})",
       "unknown variant `Critical`, expected one of `info`, `low`, `medium`, `high`, `critical`"},
      {R"({"version": -1, "clients": []})", "invalid value: integer `-1`, expected u32"},
      {R"({"version": 4294967296, "clients": []})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version": 2.0, "clients": []})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"version": 2e0, "clients": []})", "invalid type: floating point `2e0`, expected u32"},
      {R"({"version": "2", "clients": []})", "invalid type: string \"2\", expected u32"},
      {R"({"version": 2, "clients": null})", "invalid type: null, expected a sequence"},
      {R"({"version": 2, "clients": [], "cleaners": [1]})", "invalid type: integer `1`, expected a string"},
      {R"({"version": 2, "clients": [{"name": null, "severity": "low"}]})", "invalid type: null, expected a string"},
      {R"({"version": 2, "clients": [{"name": "x", "severity": null}]})", "invalid type: null, expected enum Severity"},
      {R"([2])", "invalid length 1, expected struct Signatures with 5 elements"},
      {R"([])", "invalid length 0, expected struct Signatures with 5 elements"},
      {R"([2, [["x"]]])", "invalid length 1, expected struct Client with 7 elements"},
      {R"([2, [], [], [], [], []])", "trailing characters"},
      {R"("text")", "invalid type: string \"text\", expected struct Signatures"},
      {R"({"version": 2, "clients": []} x)", "trailing characters"},
      {R"({"version": 2, "clients": []}{})", "trailing characters"},
      {R"({"version": 2, "clients": [})", "expected value"},
      {R"({"version": 2, "clients": [],})", "trailing comma"},
      {R"({"version": 2 "clients": []})", "expected `,` or `}`"},
      {R"({"version": 2, "clients": ["a\x"]})", "invalid escape"},
      {R"({"version": 01, "clients": []})", "invalid number"},
      {R"({"version": 2, "clients": [)", "EOF while parsing a list"},
      {"", "EOF while parsing a value"},
      {"{\"version\": 2, \"clients\": [], \"cleaners\": [\"a\tb\"]}",
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {"{\"version\": 2, \"clients\": [], \"cleaners\": [\"\xFF\"]}", "invalid unicode code point"},
      {R"({"version": 2, "clients": [], "cleaners": ["\udc00"]})", "lone leading surrogate in hex escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto result = parse_signatures(c.json);
    ASSERT_FALSE(result.has_value());
    // Read piece by piece, as a server answer arrives, the answer is the same.
    EXPECT_EQ(parse_signatures(byte_by_byte(c.json)).error(), result.error());
    EXPECT_THAT(result.error(), StartsWith(c.message));
    EXPECT_TRUE(std::regex_search(result.error(), std::regex(R"( at line \d+ column \d+$)"))) << result.error();
  }
}

TEST(ParseSignatures, ErrorPositionsPointAtTheFault) {
  auto result = parse_signatures("{\n  \"version\": 2,\n  \"clients\": []\n} x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "trailing characters at line 4 column 3");

  result = parse_signatures("{\"version\": 2,\n\"clients\": [{\"name\": \"x\", \"severity\": \"Low\"}]}");
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), EndsWith("at line 2 column 43"));
}

TEST(ParseSignatures, StreamedDocumentMatchesTheWholeText) {
  const auto whole = parse_signatures(builtin_signatures_text());
  const auto streamed = parse_signatures(byte_by_byte(builtin_signatures_text()));
  ASSERT_TRUE(streamed.has_value()) << streamed.error();
  EXPECT_EQ(*streamed, *whole);
}

TEST(ParseSignatures, HugeUnknownValuesAreSkippedButHugeKeptTextsAreRefused) {
  // 64 MiB inside an unknown key, delivered in 1 MiB pieces, is read through without
  // being kept.
  const std::string piece(1 << 20, 'a');
  int served = 0;
  core::JsonSource source = [&, stage = 0]() mutable -> std::optional<std::string_view> {
    if (stage == 0) return ++stage, std::string_view(R"({"version": 2, "clients": [], "padding": ")");
    if (served < 64) return ++served, std::string_view(piece);
    if (stage == 1) return ++stage, std::string_view("\"}");
    return std::nullopt;
  };
  auto db = parse_signatures(source);
  ASSERT_TRUE(db.has_value()) << db.error();
  EXPECT_EQ(served, 64);

  const std::string too_long = R"({"version": 2, "clients": [], "cleaners": [")" +
                               std::string(SIGNATURES_MAX_TEXT_BYTES + 1, 'x') + "\"]}";
  auto refused = parse_signatures(too_long);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), StartsWith("text too long at line 1 column "));
}

TEST(ParseSignatures, DeepNestingInUnknownKeysIsRefusedNotOverflowed) {
  const std::string deep = R"({"version": 2, "clients": [], "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto result = parse_signatures(deep);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), HasSubstr("recursion limit exceeded"));
}

}  // namespace
}  // namespace corvid::signatures
