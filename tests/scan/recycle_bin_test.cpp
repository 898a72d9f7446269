#include "scan/recycle_bin.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "scan/context.hpp"
#include "scan/steps.hpp"
#include "support/deleted_fixtures.hpp"
#include "support/fakes.hpp"
#include "support/game_fixtures.hpp"

namespace corvid::scan {
namespace {

namespace fs = std::filesystem;
using testing::filetime_of;
using testing::recycle_index;

constexpr std::int64_t NOW = 1'700'000'000;

std::optional<RecycleIndex> parse(std::string_view bytes) {
  return parse_recycle_index(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(RecycleIndexParse, BothVersionsAndTheCutsAtTheFileEnd) {
  const std::uint64_t filetime = filetime_of(NOW - 7'200);
  EXPECT_EQ(parse(recycle_index(1, filetime, "C:\\x\\a.jar")), (RecycleIndex{1, NOW - 7'200, "C:\\x\\a.jar"}));
  EXPECT_EQ(parse(recycle_index(2, filetime, "C:\\żółw.exe")), (RecycleIndex{2, NOW - 7'200, "C:\\żółw.exe"}));

  // Version 1 of 300 bytes: the path is whatever of the 276 bytes after the header is there.
  const std::string long_path = "C:\\" + std::string(200, 'a');
  std::string v1 = recycle_index(1, filetime, long_path).substr(0, 300);
  EXPECT_EQ(parse(v1)->path, long_path.substr(0, 138));
  v1.push_back('\x41');  // an odd last byte is dropped
  EXPECT_EQ(parse(v1)->path, long_path.substr(0, 138));

  // Version 2 whose N promises more than the file holds: cut at the end, no NUL needed.
  const std::string v2 = recycle_index(2, filetime, "C:\\abc");
  EXPECT_EQ(parse(v2.substr(0, v2.size() - 3))->path, "C:\\ab");
  // An unpaired surrogate is decoded leniently.
  std::string lone = recycle_index(2, filetime, "C:\\ab");
  lone[28 + 6] = '\x00';
  lone[28 + 7] = '\xD8';
  EXPECT_EQ(parse(lone)->path, "C:\\\xEF\xBF\xBD" "b");
}

TEST(RecycleIndexParse, SkippedFiles) {
  const std::uint64_t filetime = filetime_of(NOW);
  std::string n_zero = recycle_index(2, filetime, "C:\\a");
  n_zero[24] = 0;
  std::string n_huge = recycle_index(2, filetime, "C:\\a");
  n_huge.replace(24, 4, std::string("\x40\x9C\x00\x00", 4));  // 40,000
  std::string version_3 = recycle_index(2, filetime, "C:\\a");
  version_3[0] = 3;
  const std::string cases[] = {
      "",
      recycle_index(1, filetime, "C:\\a").substr(0, 23),
      recycle_index(2, filetime, "C:\\a").substr(0, 27),
      recycle_index(1, filetime, "C:\\a").substr(0, 24),  // no path bytes at all
      recycle_index(1, 0, "C:\\a"),
      recycle_index(2, filetime, ""),
      n_zero,
      n_huge,
      version_3,
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(parse(cases[i]));
  }
  // The largest N is accepted.
  std::string n_max = recycle_index(2, filetime, "C:\\a");
  n_max.replace(24, 4, std::string("\x00\x80\x00\x00", 4));
  EXPECT_EQ(parse(n_max)->path, "C:\\a");
}

TEST(DateText, ProlepticGregorianForAnySecond) {
  struct Case {
    std::int64_t seconds;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "1970-01-01 00:00 UTC"},
      {1'709'834'700, "2024-03-07 18:05 UTC"},
      {951'782'400, "2000-02-29 00:00 UTC"},
      {-1, "1969-12-31 23:59 UTC"},
      {-11'644'473'600, "1601-01-01 00:00 UTC"},
      {-62'135'596'800, "0001-01-01 00:00 UTC"},
      {253'402'300'799, "9999-12-31 23:59 UTC"},
      {std::numeric_limits<std::int64_t>::max(), "292277026596-12-04 15:30 UTC"},
      {std::numeric_limits<std::int64_t>::min(), "-292277022657-01-27 08:29 UTC"},
  };
  for (const Case& c : cases) EXPECT_EQ(date_text(c.seconds), c.text) << c.seconds;
}

class RecycleRules : public ::testing::Test {
 protected:
  signatures::Signatures sigs = signatures::builtin_signatures();
  std::optional<core::Finding> judge(std::string path, std::int64_t age) {
    return judge_recycle_item(sigs, RecycleIndex{2, NOW - age, std::move(path)}, NOW);
  }
};

TEST_F(RecycleRules, ClientWithAgeAndTheDayBoundary) {
  const auto fresh = judge("C:\\Users\\A\\Downloads\\wurst-client-7.jar", 7'200);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->title, "Wurst Client w Koszu");
  EXPECT_EQ(fresh->severity, core::Severity::critical);
  EXPECT_EQ(fresh->category, core::Category::deleted);
  EXPECT_EQ(fresh->detail, "Plik pasujacy do Wurst Client zostal usuniety do Kosza w ciagu ostatnich 24 h (2023-11-14 20:13 UTC).");
  EXPECT_EQ(fresh->path, "C:\\Users\\A\\Downloads\\wurst-client-7.jar");
  EXPECT_EQ(fresh->time, NOW - 7'200);
  EXPECT_FALSE(fresh->evidence);

  const auto old = judge("C:\\Users\\A\\Downloads\\wurst-client-7.jar", 3 * 86'400);
  EXPECT_EQ(old->severity, core::Severity::high);
  EXPECT_TRUE(old->detail.find("ponad 24 h temu") != std::string::npos);
  EXPECT_EQ(judge("C:\\wurst-client.jar", 86'400)->severity, core::Severity::critical);
  EXPECT_EQ(judge("C:\\wurst-client.jar", 86'401)->severity, core::Severity::high);
  // Clients and cleaners are matched against the whole path.
  EXPECT_EQ(judge("C:\\wurst-client\\readme.txt", 60)->title, "Wurst Client w Koszu");
}

TEST_F(RecycleRules, CleanerAndSuspiciousByExtension) {
  const auto cleaner = judge("C:\\Tools\\bleachbit_setup.exe", 60);
  EXPECT_EQ(cleaner->title, "Narzedzie do czyszczenia sladow w Koszu");
  EXPECT_EQ(cleaner->severity, core::Severity::high);
  EXPECT_EQ(cleaner->evidence, "bleachbit");
  EXPECT_EQ(judge("C:\\Tools\\bleachbit_setup.exe", 90'000)->severity, core::Severity::medium);

  const auto zip = judge("C:\\x\\killaura.zip", 60);
  EXPECT_EQ(zip->title, "Podejrzany plik w Koszu");
  EXPECT_EQ(zip->detail, "Plik z podejrzanym slowem \"killaura\" zostal usuniety do Kosza w ciagu ostatnich 24 h (2023-11-14 22:12 UTC).");
  EXPECT_EQ(zip->severity, core::Severity::medium);
  EXPECT_EQ(zip->evidence, "killaura");
  EXPECT_EQ(judge("C:\\x\\KillAura.JAR", 90'000)->severity, core::Severity::low);
  for (const char* nothing : {"C:\\x\\killaura.rar", "C:\\x\\killaura", "C:\\x\\sodium-killaura.jar",
                              "C:\\killaura\\notes.exe", "C:\\x\\plain.exe"})
    EXPECT_FALSE(judge(nothing, 60)) << nothing;
}

TEST(RecycleWalk, SidFoldersDeduplicationAndSkips) {
  testing::TempFolder folder;
  const fs::path bin_c = folder.path() / "C";
  const fs::path bin_d = folder.path() / "D";
  const fs::path sid = bin_c / "S-1-5-21-1-2-3-1001";
  const std::uint64_t recent = filetime_of(NOW - 60);
  testing::write_file(sid / "$IAAAAAA.jar", recycle_index(2, recent, "C:\\A\\Wurst-Client.jar"));
  testing::write_file(bin_d / "S-1-5-21-9" / "$IBBBBBB.jar", recycle_index(1, recent, "c:\\a\\wurst-client.JAR"));
  testing::write_file(sid / "$RAAAAAA.jar", recycle_index(2, recent, "C:\\x\\killaura.jar"));  // content, not index
  testing::write_file(sid / "$ICCCCCC.rar", recycle_index(2, recent, "C:\\x\\killaura.rar"));  // counted, no rule
  testing::write_file(sid / "$IDDDDDD", recycle_index(2, 0, "C:\\x\\killaura.zip"));           // zero time
  testing::write_file(sid / "I", "x");
  testing::write_file(bin_c / "desktop.ini", "[.ShellClassInfo]");
  fs::create_directories(sid / "$IEEEEEE.dir");

  signatures::Signatures sigs = signatures::builtin_signatures();
  const std::vector<fs::path> roots = {folder.path() / "missing", bin_c, bin_d};
  core::StepResult result;
  scan_recycle_bins(sigs, NOW, roots, result);
  EXPECT_EQ(result.stats.at("recycle_items"), 3u);
  ASSERT_EQ(result.findings.size(), 1u);
  EXPECT_EQ(result.findings[0].title, "Wurst Client w Koszu");
  EXPECT_TRUE(result.errors.empty());

  core::StepResult empty;
  scan_recycle_bins(sigs, NOW, std::span<const fs::path>(roots).first(1), empty);
  EXPECT_EQ(empty.stats.at("recycle_items"), 0u);
  EXPECT_TRUE(empty.findings.empty());
}

TEST(DeletedStep, WithoutAdministratorTheJournalIsNotRead) {
  testing::FakeServices services;
  scan::ScanContext context;
  context.signatures = signatures::builtin_signatures();
  context.started = NOW;
  context.services = &services.services;
  const auto result = scan_deleted_files(context);
  EXPECT_EQ(result.errors, std::vector<std::string>{"USN wymaga administratora"});
  EXPECT_FALSE(result.stats.contains("usn_records"));
  EXPECT_TRUE(result.stats.contains("recycle_items"));
  EXPECT_TRUE(services.volumes.opened_letters.empty());

  context.is_admin = true;
  services.volumes.journal.open_error = 5;
  EXPECT_EQ(scan_deleted_files(context).errors, std::vector<std::string>{"USN: nie mozna otworzyc woluminu C: (blad 5)"});
  EXPECT_EQ(services.volumes.opened_letters, std::vector<char>{'C'});
}

}  // namespace
}  // namespace corvid::scan
