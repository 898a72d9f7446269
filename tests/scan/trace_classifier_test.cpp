// Remembered registry paths judged against the signature lists and merged per file.
#include "scan/trace_classifier.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace corvid::scan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using core::Severity;

constexpr std::int64_t NOW_SECONDS = 1'700'000'000;
constexpr std::string_view VAPE_DEVICE_PATH = "\\Device\\HarddiskVolume3\\Users\\A\\Downloads\\vape_loader.exe";

class Classifier : public ::testing::Test {
 protected:
  Classifier() {
    signatures::Client vape;
    vape.name = "Vape";
    vape.severity = Severity::critical;
    vape.names = {"", "vape lite", "vape_"};
    signatures::Client wurst;
    wurst.name = "Wurst Client";
    wurst.severity = Severity::critical;
    wurst.names = {"wurst-client"};
    signatures::Client minor;
    minor.name = "Minor";
    minor.severity = Severity::low;
    minor.names = {"minorhack"};
    db.clients = {vape, wurst, minor};
    db.suspicious_words = {"xray", "killaura", "kill"};
    db.allow_names = {"sodium"};
    db.cleaners = {"ccleaner", "bleachbit"};
    drives.mask = 1u << 2;  // C:
    drives.devices = {{"C:", "\\Device\\HarddiskVolume3"}};
    drive_list = build_drive_list(drives);
    device_map = build_device_map(drive_list, drives);
  }

  std::vector<core::Finding> run(std::initializer_list<std::tuple<std::string_view, std::string_view,
                                                                  std::optional<std::int64_t>>> traces) {
    TraceClassifier classifier(db, NOW_SECONDS, drive_list, device_map, drives);
    for (const auto& [label, path, time] : traces) classifier.classify_trace(label, path, time);
    return classifier.registry_findings();
  }

  signatures::Signatures db;
  testing::FakeDrives drives;
  DriveList drive_list;
  DeviceMap device_map;
};

TEST_F(Classifier, RecentClientRunKeepsFullSeverityAndSaysTheFileIsGone) {
  const auto findings = run({{"BAM", VAPE_DEVICE_PATH, NOW_SECONDS - 1800}});
  ASSERT_EQ(findings.size(), 1u);
  const core::Finding& f = findings[0];
  EXPECT_EQ(f.title, "Vape");
  EXPECT_EQ(f.severity, Severity::critical);
  EXPECT_EQ(f.category, core::Category::registry);
  EXPECT_EQ(f.detail,
            "Rejestr (BAM): vape_loader.exe - pasuje do znanego klienta/cheata. Znany czas ostatniego uruchomienia. "
            "Plik juz nie istnieje.");
  EXPECT_EQ(f.path, std::string(VAPE_DEVICE_PATH));
  EXPECT_EQ(f.time, NOW_SECONDS - 1800);
  EXPECT_EQ(f.evidence, "BAM");
  EXPECT_THAT(drives.existence_checks, ElementsAre("C:\\Users\\A\\Downloads\\vape_loader.exe"));
}

TEST_F(Classifier, ClientSeverityDependsOnTheAgeOfTheTrace) {
  struct Case {
    std::string_view path;
    std::optional<std::int64_t> time;
    Severity expected;
  };
  const Case cases[] = {
      {"C:\\x\\vape_a.exe", NOW_SECONDS - RECENT_TRACE_S, Severity::critical},
      {"C:\\x\\vape_a.exe", NOW_SECONDS - RECENT_TRACE_S - 1, Severity::high},
      {"C:\\x\\vape_a.exe", std::nullopt, Severity::high},
      {"C:\\x\\minorhack.exe", NOW_SECONDS, Severity::low},
      {"C:\\x\\minorhack.exe", std::nullopt, Severity::info},  // low falls to info for old traces
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto findings = run({{"UserAssist", c.path, c.time}});
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].severity, c.expected);
  }
}

TEST_F(Classifier, SourcesOfOneFileMergeAndDriveLetterFormStaysApart) {
  const auto findings = run({
      {"BAM", VAPE_DEVICE_PATH, NOW_SECONDS - 3 * 3600},
      {"UserAssist", VAPE_DEVICE_PATH, std::nullopt},
      {"BAM", VAPE_DEVICE_PATH, NOW_SECONDS - 4 * 3600},  // older time, repeated label: no change
      {"UserAssist", "C:\\Users\\A\\Downloads\\vape_loader.exe", std::nullopt},
  });
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].severity, Severity::high);
  EXPECT_EQ(findings[0].time, NOW_SECONDS - 3 * 3600);
  EXPECT_EQ(findings[0].evidence, "BAM, UserAssist");
  EXPECT_TRUE(findings[0].detail.starts_with("Rejestr (BAM, UserAssist): vape_loader.exe - "));
  EXPECT_EQ(findings[1].path, "C:\\Users\\A\\Downloads\\vape_loader.exe");
  EXPECT_EQ(findings[1].detail,
            "Rejestr (UserAssist): vape_loader.exe - pasuje do znanego klienta/cheata. Plik juz nie istnieje.");
  // The merged trace's file was looked for once, when its entry was made.
  EXPECT_EQ(drives.existence_checks.size(), 2u);
}

TEST_F(Classifier, MergedEntryTakesTheHighestSeverityAndLatestTime) {
  const auto findings = run({
      {"UserAssist", "C:\\T\\Vape_Loader.exe", std::nullopt},
      {"BAM", "c:\\t\\vape_loader.EXE", NOW_SECONDS - 60},
  });
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].severity, Severity::critical);
  EXPECT_EQ(findings[0].time, NOW_SECONDS - 60);
  EXPECT_EQ(findings[0].path, "C:\\T\\Vape_Loader.exe");  // the first trace's spelling
  EXPECT_EQ(findings[0].evidence, "UserAssist, BAM");
}

TEST_F(Classifier, CleanersAndSuspiciousNames) {
  drives.existing = {"C:\\Tools\\CCleaner64.exe"};
  const auto findings = run({
      {"MUICache", "C:\\Tools\\CCleaner64.exe", std::nullopt},
      {"AppCompat Store", "C:\\Games\\killaura-bypass.exe", std::nullopt},
      {"RecentDocs", "xray.JAR", std::nullopt},
  });
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[0].title, "Narzedzie czyszczace (ccleaner)");
  EXPECT_EQ(findings[0].severity, Severity::medium);
  EXPECT_EQ(findings[0].time, std::nullopt);
  EXPECT_EQ(findings[0].detail,
            "Rejestr (MUICache): CCleaner64.exe - program do czyszczenia sladow / omijania skanu.");
  EXPECT_EQ(findings[1].title, "Podejrzana nazwa pliku (killaura)");
  EXPECT_EQ(findings[1].severity, Severity::low);
  EXPECT_EQ(findings[1].detail,
            "Rejestr (AppCompat Store): killaura-bypass.exe - nazwa pliku zawiera \"killaura\". Plik juz nie istnieje.");
  // A bare file name has no place to look for it, so it is never called gone.
  EXPECT_EQ(findings[2].detail, "Rejestr (RecentDocs): xray.JAR - nazwa pliku zawiera \"xray\".");
}

TEST_F(Classifier, TracesThatLeaveNoMark) {
  const auto findings = run({
      {"UserAssist", "C:\\Games\\killaura.txt", std::nullopt},          // not a program or jar
      {"UserAssist", "C:\\killaura\\launcher.exe", std::nullopt},       // words count in the base name only
      {"BAM", "C:\\vape_\\sodium-fabric.jar", NOW_SECONDS},                    // allowed base name wins over a client
      {"MUICache", "C:\\Windows\\notepad.exe", std::nullopt},
      {"RecentDocs", ".exe", std::nullopt},
      {"RecentDocs", "", std::nullopt},
  });
  EXPECT_THAT(findings, IsEmpty());
}

TEST_F(Classifier, ClientNamedOnlyByItsFolderStillMatches) {
  const auto findings = run({{"AppCompat Layers", "C:\\Users\\A\\wurst-client\\launcher.exe", std::nullopt}});
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].title, "Wurst Client");
  EXPECT_TRUE(findings[0].detail.starts_with("Rejestr (AppCompat Layers): launcher.exe - pasuje"));
}

TEST_F(Classifier, PathIsTrimmedOfSpaceAndNulsBeforeMatching) {
  const std::string padded = std::string(" \t") + '\0' + "C:\\Tools\\BleachBit.exe" + '\0' + '\0' + "\n";
  const auto findings = run({{"MUICache", padded, std::nullopt}, {"AppCompat Layers", "C:\\Tools\\bleachbit.exe", {}}});
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].path, "C:\\Tools\\BleachBit.exe");
  EXPECT_EQ(findings[0].evidence, "MUICache, AppCompat Layers");
}

TEST_F(Classifier, OrderIsSeverityThenDatedNewestFirst) {
  const auto findings = run({
      {"UserAssist", "C:\\a\\xray1.exe", std::nullopt},
      {"UserAssist", "C:\\a\\vape_old.exe", NOW_SECONDS - 9000},
      {"MUICache", "C:\\a\\vape_undated.exe", std::nullopt},
      {"UserAssist", "C:\\a\\vape_newer.exe", NOW_SECONDS - 8000},
      {"BAM", "C:\\a\\vape_now.exe", NOW_SECONDS},
  });
  std::vector<std::string> names;
  for (const auto& f : findings) names.push_back(f.path.value_or(""));
  EXPECT_THAT(names, ElementsAre("C:\\a\\vape_now.exe", "C:\\a\\vape_newer.exe", "C:\\a\\vape_old.exe",
                                 "C:\\a\\vape_undated.exe", "C:\\a\\xray1.exe"));
}

TEST_F(Classifier, FindingsEmptyTheTable) {
  TraceClassifier classifier(db, NOW_SECONDS, drive_list, device_map, drives);
  classifier.classify_trace("BAM", VAPE_DEVICE_PATH, NOW_SECONDS);
  EXPECT_EQ(classifier.registry_findings().size(), 1u);
  EXPECT_THAT(classifier.registry_findings(), IsEmpty());
}

}  // namespace
}  // namespace corvid::scan
