#include "core/records.hpp"

#include <gtest/gtest.h>

namespace corvid::core {
namespace {

Finding finding(Severity s) { return Finding{s, Category::mod, "t", "d", {}, {}, {}}; }

std::vector<Finding> findings(std::initializer_list<std::pair<Severity, int>> groups) {
  std::vector<Finding> out;
  for (auto [severity, count] : groups)
    for (int i = 0; i < count; ++i) out.push_back(finding(severity));
  return out;
}

TEST(Evidence, CapCountsCharactersNotBytes) {
  const std::string ascii300(300, 'a');
  EXPECT_EQ(with_evidence(finding(Severity::low), ascii300).evidence, ascii300);
  EXPECT_EQ(with_evidence(finding(Severity::low), ascii300 + "b").evidence, ascii300 + "...");

  std::string polish300;
  for (int i = 0; i < 300; ++i) polish300 += "ż";  // 600 bytes
  EXPECT_EQ(with_evidence(finding(Severity::low), polish300).evidence, polish300);
  const auto cut = with_evidence(finding(Severity::low), polish300 + "ą").evidence;
  EXPECT_EQ(cut, polish300 + "...");  // cut after the 300th whole character

  EXPECT_EQ(with_evidence(finding(Severity::low), "").evidence, "");
}

TEST(Stats, AddsToExistingKeysAndKeepsByteOrder) {
  StepResult result;
  add_stat(result, "b", 1);
  add_stat(result, "b", 4);
  add_stat(result, "ab", 0);
  add_stat(result, "a", 2);
  add_stat(result, "B", 1);
  std::vector<std::pair<std::string, std::uint64_t>> ordered(result.stats.begin(), result.stats.end());
  EXPECT_EQ(ordered, (std::vector<std::pair<std::string, std::uint64_t>>{{"B", 1}, {"a", 2}, {"ab", 0}, {"b", 5}}));
}

TEST(ScoreAndVerdict, PointsThresholdsAndCap) {
  struct Case {
    const char* name;
    std::vector<Finding> findings;
    std::uint32_t score;
    std::string_view verdict;
  };
  const Case cases[] = {
      {"none", {}, 0, verdict::clean},
      {"info only", findings({{Severity::info, 50}}), 0, verdict::clean},
      {"three low", findings({{Severity::low, 3}}), 15, verdict::clean},
      {"four low", findings({{Severity::low, 4}}), 20, verdict::suspicious},
      {"four medium", findings({{Severity::medium, 4}}), 80, verdict::suspicious},
      {"five medium", findings({{Severity::medium, 5}}), 100, verdict::cheating},
      {"one high", findings({{Severity::high, 1}}), 50, verdict::suspicious},
      {"two high", findings({{Severity::high, 2}}), 100, verdict::cheating},
      {"one critical", findings({{Severity::critical, 1}}), 100, verdict::cheating},
      {"critical wins below points", findings({{Severity::critical, 1}, {Severity::info, 3}}), 100, verdict::cheating},
      {"capped", findings({{Severity::high, 25}}), 1000, verdict::cheating},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = score_and_verdict(c.findings);
    EXPECT_EQ(result.score, c.score);
    EXPECT_EQ(result.verdict, c.verdict);
  }
}

TEST(VerdictLabel, ExactTextsElseClean) {
  EXPECT_EQ(verdict_label("clean"), "CZYSTO");
  EXPECT_EQ(verdict_label("suspicious"), "PODEJRZANE");
  EXPECT_EQ(verdict_label("cheating"), "WYKRYTO CHEATY");
  for (std::string_view other : {"", "Cheating", "unknown"}) EXPECT_EQ(verdict_label(other), "CZYSTO");
}

TEST(SeverityTables, NamesLabelsAndSteps) {
  EXPECT_EQ(category_name(Category::resourcepack), "resourcepack");
  EXPECT_EQ(severity_from_name("critical"), Severity::critical);
  EXPECT_EQ(severity_from_name("Critical"), std::nullopt);
  EXPECT_EQ(severity_lower(Severity::critical), Severity::high);
  EXPECT_EQ(severity_lower(Severity::low), Severity::low);
  EXPECT_EQ(severity_higher(Severity::info), Severity::low);
  EXPECT_EQ(severity_higher(Severity::high), Severity::critical);
  EXPECT_EQ(severity_higher(Severity::critical), Severity::critical);
}

}  // namespace
}  // namespace corvid::core
