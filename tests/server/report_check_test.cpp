// What the server accepts as a report: exactly what the scanner writes, member by member.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "report/report_json.hpp"
#include "server/report_check.hpp"
#include "support/report_fixtures.hpp"

namespace corvid::server {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;
using corvid::testing::full_report;

TEST(ReportCheck, WhatTheScannerWritesReadsBackWhole) {
  const core::ScanReport report = full_report();
  for (const std::string& text : {report::report_json_compact(report), report::report_json_pretty(report)}) {
    auto read = read_report(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->scanner_version, report.scanner_version);
    EXPECT_EQ(read->started, report.started);
    EXPECT_EQ(read->duration_ms, report.duration_ms);
    EXPECT_EQ(read->machine, report.machine);
    EXPECT_EQ(read->verdict, report.verdict);
    EXPECT_EQ(read->score, report.score);
    EXPECT_EQ(read->findings, report.findings);
    EXPECT_EQ(read->stats, report.stats);
    EXPECT_EQ(read->errors, report.errors);
    const ReportSummary summary = summarize(*read);
    EXPECT_EQ(summary.verdict, "cheating");
    EXPECT_EQ(summary.score, 1000u);
    EXPECT_EQ(summary.findings, 10u);
  }
}

TEST(ReportCheck, MembersANewerScannerAddsAreSkipped) {
  Json json = Json::parse(report::report_json_compact(full_report()));
  json["signature_version"] = 3;
  json["machine"]["cpu"] = {{"cores", 8}};
  json["findings"][0]["confidence"] = nullptr;
  EXPECT_TRUE(read_report(json.dump()));
}

TEST(ReportCheck, EachFaultIsNamed) {
  const Json good = Json::parse(report::report_json_compact(full_report()));
  struct Case {
    std::string name;
    std::function<void(Json&)> spoil;
    std::string said;
  };
  const Case cases[] = {
      {"no verdict", [](Json& j) { j.erase("verdict"); }, "brak pola `verdict`"},
      {"no machine.os", [](Json& j) { j["machine"].erase("os"); }, "brak pola `machine.os`"},
      {"no title", [](Json& j) { j["findings"][3].erase("title"); }, "brak pola `findings[3].title`"},
      {"score as text", [](Json& j) { j["score"] = "20"; }, "pole `score` ma zly typ: tekst zamiast: liczba"},
      {"score over the cap", [](Json& j) { j["score"] = 1001; }, "pole `score` ma zla wartosc 1001"},
      {"negative duration", [](Json& j) { j["duration_ms"] = -1; }, "pole `duration_ms` ma zla wartosc -1"},
      {"fractional start", [](Json& j) { j["started"] = 1.5; }, "pole `started` ma zla wartosc 1.5"},
      {"admin as number", [](Json& j) { j["machine"]["is_admin"] = 1; }, "pole `machine.is_admin` ma zly typ"},
      {"unknown verdict", [](Json& j) { j["verdict"] = "innocent"; }, "pole `verdict` ma nieznana wartosc `innocent`"},
      {"unknown category", [](Json& j) { j["findings"][0]["category"] = "bios"; },
       "pole `findings[0].category` ma nieznana wartosc `bios`"},
      {"null path", [](Json& j) { j["findings"][0]["path"] = nullptr; }, "pole `findings[0].path` ma zly typ: null"},
      {"findings as object", [](Json& j) { j["findings"] = Json::object(); }, "pole `findings` ma zly typ: obiekt"},
      {"finding as text", [](Json& j) { j["findings"][1] = "x"; }, "pole `findings[1]` ma zly typ: tekst"},
      {"stat as text", [](Json& j) { j["stats"]["jars"] = "0"; }, "pole `stats.jars` ma zly typ"},
      {"error as number", [](Json& j) { j["errors"][1] = 5; }, "pole `errors[1]` ma zly typ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json spoiled = good;
    c.spoil(spoiled);
    auto read = read_report(spoiled.dump());
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error(), ::testing::StartsWith("Niepoprawny raport: "));
    EXPECT_THAT(read.error(), HasSubstr(c.said));
  }
}

TEST(ReportCheck, TextThatIsNoReportSaysWhatItIs) {
  const std::string good = report::report_json_compact(full_report());
  struct Case {
    std::string text;
    std::string said;
  };
  const Case cases[] = {
      {"", "Niepoprawny raport: pusta tresc"},
      {"   ", "Niepoprawny raport: pusta tresc"},
      {"<html>", "Niepoprawny raport: to nie jest poprawny JSON (expected value at line 1 column 1)"},
      {"[]", "Niepoprawny raport: oczekiwano obiektu JSON, jest: tablica"},
      {"\"raport\"", "Niepoprawny raport: oczekiwano obiektu JSON, jest: tekst"},
      {good + "{}", "Niepoprawny raport: dane po koncu dokumentu (trailing characters"},
      {good.substr(0, good.size() - 1), "Niepoprawny raport: to nie jest poprawny JSON (EOF while parsing an object"},
      {R"({"verdict":"clean","verdict":"clean"})", "Niepoprawny raport: pole `verdict` wystepuje dwa razy"},
      {"{\"scanner_version\":\"\xff\"}", "Niepoprawny raport: to nie jest poprawny JSON (invalid unicode code point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto read = read_report(c.text);
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error(), ::testing::StartsWith(c.said));
  }
}

}  // namespace
}  // namespace corvid::server
