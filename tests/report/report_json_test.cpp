#include "report/report_json.hpp"

#include <gtest/gtest.h>

namespace corvid::report {
namespace {

using core::Category;
using core::Finding;
using core::Severity;

core::ScanReport empty_report() {
  core::ScanReport r;
  r.scanner_version = "1.0.0";
  r.started = 1'700'000'000;
  r.duration_ms = 1234;
  r.machine = {"Windows 11 Pro (build 22631)", 3600, true};
  r.verdict = "clean";
  r.score = 0;
  return r;
}

TEST(ReportJson, EmptyContainersStayOnTheKeyLineWithoutTrailingLineFeed) {
  EXPECT_EQ(report_json_pretty(empty_report()),
            "{\n"
            "  \"scanner_version\": \"1.0.0\",\n"
            "  \"started\": 1700000000,\n"
            "  \"duration_ms\": 1234,\n"
            "  \"machine\": {\n"
            "    \"os\": \"Windows 11 Pro (build 22631)\",\n"
            "    \"uptime_s\": 3600,\n"
            "    \"is_admin\": true\n"
            "  },\n"
            "  \"verdict\": \"clean\",\n"
            "  \"score\": 0,\n"
            "  \"findings\": [],\n"
            "  \"stats\": {},\n"
            "  \"errors\": []\n"
            "}");
}

TEST(ReportJson, FullReportLayoutAndOptionalMembers) {
  core::ScanReport r = empty_report();
  r.started = -5;
  r.verdict = "cheating";
  r.score = 150;
  r.machine.is_admin = false;
  r.findings.push_back(Finding{Severity::critical, Category::mod, "Cheat", "Plik", std::string("C:/mods/x.jar"),
                               std::int64_t{-86400}, std::string("wurst")});
  r.findings.push_back(Finding{Severity::info, Category::system, "Czas", "d", {}, std::int64_t{7}, {}});
  r.stats = {{"b", 2}, {"a", 1}, {"ab", 0}};
  r.errors = {"Prefetch: brak"};
  EXPECT_EQ(report_json_pretty(r),
            "{\n"
            "  \"scanner_version\": \"1.0.0\",\n"
            "  \"started\": -5,\n"
            "  \"duration_ms\": 1234,\n"
            "  \"machine\": {\n"
            "    \"os\": \"Windows 11 Pro (build 22631)\",\n"
            "    \"uptime_s\": 3600,\n"
            "    \"is_admin\": false\n"
            "  },\n"
            "  \"verdict\": \"cheating\",\n"
            "  \"score\": 150,\n"
            "  \"findings\": [\n"
            "    {\n"
            "      \"severity\": \"critical\",\n"
            "      \"category\": \"mod\",\n"
            "      \"title\": \"Cheat\",\n"
            "      \"detail\": \"Plik\",\n"
            "      \"path\": \"C:/mods/x.jar\",\n"
            "      \"time\": -86400,\n"
            "      \"evidence\": \"wurst\"\n"
            "    },\n"
            "    {\n"
            "      \"severity\": \"info\",\n"
            "      \"category\": \"system\",\n"
            "      \"title\": \"Czas\",\n"
            "      \"detail\": \"d\",\n"
            "      \"time\": 7\n"
            "    }\n"
            "  ],\n"
            "  \"stats\": {\n"
            "    \"a\": 1,\n"
            "    \"ab\": 0,\n"
            "    \"b\": 2\n"
            "  },\n"
            "  \"errors\": [\n"
            "    \"Prefetch: brak\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(report_json_compact(r),
            R"j({"scanner_version":"1.0.0","started":-5,"duration_ms":1234,"machine":{"os":"Windows 11 Pro (build 22631)",)j"
            R"j("uptime_s":3600,"is_admin":false},"verdict":"cheating","score":150,"findings":[{"severity":"critical",)j"
            R"j("category":"mod","title":"Cheat","detail":"Plik","path":"C:/mods/x.jar","time":-86400,"evidence":"wurst"},)j"
            R"j({"severity":"info","category":"system","title":"Czas","detail":"d","time":7}],"stats":{"a":1,"ab":0,"b":2},)j"
            R"j("errors":["Prefetch: brak"]})j");
}

// The session times follow is_admin, each only when known; a finding's session comes last.
TEST(ReportJson, SessionMembersOnlyWhenKnown) {
  core::ScanReport r = empty_report();
  r.machine.boot_time = 1'699'990'000;
  r.machine.game_started = 1'699'999'000;
  Finding game{Severity::high, Category::eventlog, "T", "D", {}, std::int64_t{1'699'999'500}, std::string("e")};
  game.session = core::Session::game;
  Finding boot{Severity::low, Category::system, "U", "E", {}, std::int64_t{1'699'995'000}, {}};
  boot.session = core::Session::boot;
  r.findings = {game, boot, Finding{Severity::low, Category::mod, "V", "F", {}, {}, {}}};
  EXPECT_EQ(report_json_compact(r),
            "{\"scanner_version\":\"1.0.0\",\"started\":1700000000,\"duration_ms\":1234,"
            "\"machine\":{\"os\":\"Windows 11 Pro (build 22631)\",\"uptime_s\":3600,\"is_admin\":true,"
            "\"boot_time\":1699990000,\"game_started\":1699999000},\"verdict\":\"clean\",\"score\":0,\"findings\":["
            "{\"severity\":\"high\",\"category\":\"eventlog\",\"title\":\"T\",\"detail\":\"D\",\"time\":1699999500,"
            "\"evidence\":\"e\",\"session\":\"game\"},"
            "{\"severity\":\"low\",\"category\":\"system\",\"title\":\"U\",\"detail\":\"E\",\"time\":1699995000,"
            "\"session\":\"boot\"},"
            "{\"severity\":\"low\",\"category\":\"mod\",\"title\":\"V\",\"detail\":\"F\"}],\"stats\":{},\"errors\":[]}");
}

TEST(ReportJson, EscapingRules) {
  core::ScanReport r = empty_report();
  r.findings.push_back(Finding{Severity::low, Category::log, std::string("q\"b\\t\tesc\x1b nul") + '\0' + "\x7f",
                               "b\bf\fn\nr\r/ Dziennik zdarzeń \x01\x1f", {}, {}, {}});
  const std::string compact = report_json_compact(r);
  EXPECT_NE(compact.find(R"("title":"q\"b\\t\tesc\u001b nul\u0000)" "\x7f" R"(")"), std::string::npos) << compact;
  EXPECT_NE(compact.find(R"("detail":"b\bf\fn\nr\r/ Dziennik zdarzeń \u0001\u001f")"), std::string::npos) << compact;
}

}  // namespace
}  // namespace corvid::report
