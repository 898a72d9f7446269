#include "run/scan_run.hpp"
#include "report/report_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "report/report_json.hpp"

namespace corvid::run {
namespace {

using namespace core;

namespace fs = std::filesystem;

class ReportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("corvid-report-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir;
};

core::ScanReport report_started_at(std::int64_t started) {
  core::ScanReport r;
  r.scanner_version = "1.0.0";
  r.started = started;
  r.verdict = "clean";
  return r;
}

TEST_F(ReportFileTest, WritesThePrettyTextAndReplacesAnEarlierFile) {
  const fs::path target = dir / "raport.json";
  {
    std::ofstream old(target);
    old << std::string(10000, 'x');
  }
  const auto report = report_started_at(42);
  ASSERT_TRUE(save_report(target, report).has_value());
  EXPECT_EQ(read(target), report::report_json_pretty(report));
  ASSERT_TRUE(save_report(target, report).has_value());
  EXPECT_EQ(read(target), report::report_json_pretty(report));
}

TEST_F(ReportFileTest, FolderOrMissingDirectoryGivesTheSystemText) {
  for (const fs::path& target : {dir, dir / "brak" / "raport.json"}) {
    SCOPED_TRACE(target.string());
    auto result = save_report(target, report_started_at(1));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::regex_match(result.error(), std::regex(R"(.+ \(os error \d+\))"))) << result.error();
  }
}

TEST(DesktopReportPath, UnderUserProfileOrRelative) {
  EXPECT_EQ(report::desktop_report_path(report_started_at(1700000000), fs::path("/home/gracz")),
            fs::path("/home/gracz") / "Desktop" / "CorvidAC-raport-1700000000.json");
  EXPECT_EQ(report::desktop_report_path(report_started_at(-3), std::nullopt), fs::path("Desktop") / "CorvidAC-raport--3.json");
}

}  // namespace
}  // namespace corvid::run
