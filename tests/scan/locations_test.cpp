#include <gtest/gtest.h>

#include <cwctype>

#include "scan/context.hpp"
#include "scan/files/locations.hpp"
#include "scan/files/packs.hpp"
#include "support/game_fixtures.hpp"

namespace corvid::scan {
namespace {

namespace fs = std::filesystem;

class LocationsTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  fs::path home = folder.path() / "home";
  fs::path roaming = home / "AppData" / "Roaming";
  fs::path local = home / "AppData" / "Local";
  scan::ScanContext context;

  void SetUp() override {
    context.userprofile = home;
    context.appdata = roaming;
    context.localappdata = local;
  }
  static void dir(const fs::path& path) { fs::create_directories(path); }
};

TEST_F(LocationsTest, EveryLauncherLayoutInOrder) {
  // One instance per instance folder, each with a .minecraft folder.
  const std::vector<fs::path> instance_folders = {
      roaming / ".minecraft" / "corvid-launcher" / "instances",
      home / "curseforge" / "minecraft" / "Instances",
      roaming / "com.modrinth.theseus" / "profiles",
      roaming / "ModrinthApp" / "profiles",
      roaming / "gdlauncher_next" / "instances",
      roaming / ".lunarclient" / "profiles",
      home / ".lunarclient" / "profiles",
      roaming / "PrismLauncher" / "instances",
      local / "Programs" / "PrismLauncher" / "instances",
      roaming / "PolyMC" / "instances",
      local / "Programs" / "PolyMC" / "instances",
      roaming / "MultiMC" / "instances",
      local / "Programs" / "MultiMC" / "instances",
      roaming / "ATLauncher" / "instances",
      local / "Programs" / "ATLauncher" / "instances",
  };
  std::vector<fs::path> expected = {roaming / ".minecraft", roaming / ".tlauncher" / "legacy" / "Minecraft" / "game"};
  for (const fs::path& expected_dir : expected) dir(expected_dir);
  for (const fs::path& instances : instance_folders) {
    dir(instances / "one" / ".minecraft");
    expected.push_back(instances / "one" / ".minecraft");
  }
  dir(roaming / "gdlauncher_carbon" / "data" / "instances" / "carbon" / "instance");
  expected.push_back(roaming / "gdlauncher_carbon" / "data" / "instances" / "carbon" / "instance");
  EXPECT_EQ(find_game_dirs(context), expected);
}

TEST_F(LocationsTest, InstanceSubfolderRules) {
  const fs::path prism = roaming / "PrismLauncher" / "instances";
  dir(prism / "both" / ".minecraft");
  dir(prism / "both" / "minecraft");
  dir(prism / "bare" / "mods");
  dir(prism / "plainfile");
  testing::write_file(prism / "plainfile" / ".minecraft", "not a folder");
  dir(roaming / "gdlauncher_carbon" / "data" / "instances" / "empty");
  testing::write_file(prism / "a-file-not-an-instance", "x");

  auto found = find_game_dirs(context);
  std::sort(found.begin(), found.end());
  std::vector<fs::path> expected = {prism / "bare", prism / "both" / ".minecraft", prism / "both" / "minecraft",
                                    prism / "plainfile"};
  EXPECT_EQ(found, expected);
}

TEST_F(LocationsTest, TheSameFolderThroughTwoSpellingsIsListedOnce) {
  dir(roaming / ".lunarclient" / "profiles" / "p1");
  // The profile folder reached again through a base spelled in other letter case.
#ifdef _WIN32
  context.appdata = fs::path(roaming.wstring());
  std::wstring upper = roaming.wstring();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  context.userprofile = fs::path(upper);
  const fs::path first = roaming;
#else
  fs::create_directory_symlink(roaming, home / "APPDATA-ROAMING");
  fs::create_directory_symlink(roaming, home / "appdata-roaming");
  context.userprofile = home / "APPDATA-ROAMING";
  context.appdata = home / "appdata-roaming";
  const fs::path first = home / "appdata-roaming";
#endif
  const auto found = find_game_dirs(context);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], first / ".lunarclient" / "profiles" / "p1");
}

TEST_F(LocationsTest, NoLauncherGivesNothingAndAbsentFoldersAreRelative) {
  EXPECT_TRUE(find_game_dirs(context).empty());
  scan::ScanContext bare;
  const fs::path previous = fs::current_path();
  fs::current_path(folder.path());
  dir(folder.path() / ".minecraft");
  const auto found = find_game_dirs(bare);
  fs::current_path(previous);
  EXPECT_EQ(found, std::vector<fs::path>{".minecraft"});
}

TEST_F(LocationsTest, CollectJarsWalksDepthFirstWithinTheDepth) {
  const fs::path mods = folder.path() / "mods";
  testing::write_file(mods / "a.jar", "x");
  testing::write_file(mods / "B.JAR", "x");
  testing::write_file(mods / "notes.txt", "x");
  testing::write_file(mods / ".hidden.jar", "x");
  testing::write_file(mods / "sub" / "c.jar", "x");
  testing::write_file(mods / "a" / "b" / "d.jar", "x");
  testing::write_file(mods / "a" / "b" / "c" / "deep.jar", "x");
  dir(mods / "folder.jar");

  auto found = collect_jars(mods, 3);
  std::sort(found.begin(), found.end());
  const std::vector<fs::path> expected = {mods / ".hidden.jar", mods / "B.JAR", mods / "a" / "b" / "d.jar",
                                          mods / "a.jar", mods / "sub" / "c.jar"};
  EXPECT_EQ(found, expected);
  EXPECT_EQ(collect_jars(mods, 1).size(), 3u);
  EXPECT_TRUE(collect_jars(folder.path() / "missing", 3).empty());
}

TEST_F(LocationsTest, CollectJarsFollowsNoLinksInsideTheTree) {
#ifdef _WIN32
  GTEST_SKIP() << "links are made by the Linux run of these tests";
#endif
  const fs::path mods = folder.path() / "mods";
  testing::write_file(folder.path() / "elsewhere" / "outside.jar", "x");
  testing::write_file(mods / "real.jar", "x");
  fs::create_directory_symlink(folder.path() / "elsewhere", mods / "linked");
  fs::create_directory_symlink(mods, mods / "loop");
  fs::create_symlink(folder.path() / "elsewhere" / "outside.jar", mods / "link.jar");
  EXPECT_EQ(collect_jars(mods, 5), std::vector<fs::path>{mods / "real.jar"});
  // The starting folder itself may be a link.
  fs::create_directory_symlink(mods, folder.path() / "mods-link");
  EXPECT_EQ(collect_jars(folder.path() / "mods-link", 5).size(), 1u);
}

TEST_F(LocationsTest, CollectJarsStopsAt3000) {
  const fs::path downloads = folder.path() / "Downloads";
  dir(downloads);
  for (int i = 0; i < 3005; ++i) testing::write_file(downloads / ("m" + std::to_string(i) + ".jar"), "");
  EXPECT_EQ(collect_jars(downloads, 3).size(), MAX_JARS_PER_WALK);
}

TEST(ModsBackupPath, FoldersBeginningWithADotMakeABackup) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {".old/x.jar", true},     {".old\\x.jar", true},   {"sub/x.jar", false},   {".x.jar", false},
      {"a/.b/x.jar", true},     {"a//x.jar", false},     {"x.jar", false},       {"a/b.c/x.jar", false},
  };
  for (const auto& [path, backup] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_mods_backup_path(path), backup);
  }
}

TEST(Extension, LeadingDotDoesNotCount) {
  EXPECT_EQ(extension_of("pack.ZIP"), "ZIP");
  EXPECT_EQ(extension_of(".zip"), "");
  EXPECT_EQ(extension_of("a.b.log.gz"), "gz");
  EXPECT_EQ(extension_of("noext"), "");
}

}  // namespace
}  // namespace corvid::scan
