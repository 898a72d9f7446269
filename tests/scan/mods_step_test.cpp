#include <gtest/gtest.h>

#include <algorithm>

#include "scan/context.hpp"
#include "scan/steps.hpp"
#include "support/fakes.hpp"
#include "support/game_fixtures.hpp"

namespace corvid::scan {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ZipEntry;

class ModsStep : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  fs::path home = folder.path();
  fs::path roaming = home / "AppData" / "Roaming";
  fs::path game = roaming / ".minecraft";
  testing::FakeServices services;
  scan::ScanContext context;

  void SetUp() override {
    context.signatures = signatures::builtin_signatures();
    context.userprofile = home;
    context.appdata = roaming;
    context.localappdata = home / "AppData" / "Local";
    context.started = 1'700'000'000;
    context.services = &services.services;
  }
  static std::vector<ZipEntry> plain_jar() { return {{"readme.txt", testing::bytes_of("x"), true, false}}; }
  static const core::Finding* with_title(const core::StepResult& result, std::string_view title) {
    const auto it = std::find_if(result.findings.begin(), result.findings.end(),
                                 [&](const core::Finding& f) { return f.title == title; });
    return it == result.findings.end() ? nullptr : &*it;
  }
};

TEST_F(ModsStep, NoGameDirectoryStillWalksDownloadsAndDesktops) {
  testing::write_zip(home / "Desktop" / "autoclicker-1.0.jar", plain_jar());
  testing::write_zip(home / "OneDrive" / "Desktop" / "x" / "bypass.jar", plain_jar());
  testing::write_zip(roaming / ".feather" / "a" / "b" / "c" / "d" / "killaura.jar", plain_jar());
  const auto result = scan_mods_and_packs(context);
  EXPECT_EQ(result.stats.at("instances"), 0u);
  EXPECT_EQ(result.stats.at("jars"), 3u);
  EXPECT_FALSE(result.stats.contains("resourcepacks"));
  ASSERT_EQ(result.findings.size(), 3u);
  EXPECT_EQ(with_title(result, "Auto Clicker")->severity, core::Severity::low);
  EXPECT_TRUE(result.errors.empty());
}

TEST_F(ModsStep, ModsFolderLocationsAndDepth) {
  testing::write_zip(game / "mods" / ".old" / "wurst7.jar", plain_jar());
  testing::write_zip(game / "mods" / "sub" / "aimbot.jar", plain_jar());
  testing::write_zip(game / "mods" / "a" / "b" / "c" / "liquidbounce.jar", plain_jar());
  const auto result = scan_mods_and_packs(context);
  EXPECT_EQ(result.stats.at("instances"), 1u);
  EXPECT_EQ(result.stats.at("jars"), 2u);
  const core::Finding* backup = with_title(result, "Wurst Client");
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(backup->severity, core::Severity::medium);
  EXPECT_NE(backup->detail.find("w kopii zapasowej modow"), std::string::npos);
  EXPECT_EQ(with_title(result, "Podejrzany mod")->severity, core::Severity::medium);
}

TEST_F(ModsStep, VersionNamedAfterAClientAndItsJars) {
  const fs::path version = game / "versions" / "1.20.1-meteorclient";
  testing::write_zip(version / "1.20.1-meteorclient.jar", {{"meteordevelopment/meteorclient/M.class", Bytes(4, 1), true, false}});
  testing::write_zip(version / "natives" / "deeper-wurst7.jar", plain_jar());
  const auto result = scan_mods_and_packs(context);
  ASSERT_EQ(result.findings.size(), 2u);
  const core::Finding& name = result.findings[0];
  EXPECT_EQ(name.title, "Meteor Client");
  EXPECT_EQ(name.severity, core::Severity::high);
  EXPECT_EQ(name.detail, "W launcherze jest wersja gry o nazwie klienta Meteor Client.");
  EXPECT_EQ(name.category, core::Category::mod);
  EXPECT_TRUE(name.time.has_value());
  EXPECT_EQ(result.findings[1].severity, core::Severity::critical);
  EXPECT_NE(result.findings[1].detail.find("jako wersja gry w launcherze"), std::string::npos);
  EXPECT_EQ(result.stats.at("jars"), 1u);
}

TEST_F(ModsStep, ResourcePacks) {
  const fs::path packs = game / "resourcepacks";
  const Bytes clear = testing::texture(243);
  const Bytes solid = testing::texture(0);
  testing::write_zip(packs / "Clean Caves.zip", {{"assets/minecraft/textures/block/stone.png", clear, true, false},
                                                 {"assets/minecraft/textures/block/deepslate.png", clear, false, false},
                                                 {"assets/minecraft/textures/block/dirt.png", solid, true, false},
                                                 {"assets/minecraft/textures/block/old/tuff.png", clear, true, false}});
  testing::write_zip(packs / "XRay_Ultimate.ZIP", {{"assets/minecraft/textures/block/stone.png", clear, true, false},
                                                   {"assets/minecraft/textures/blocks/stone.png", clear, true, false}});
  testing::write_zip(packs / "Wurst-Client-Textures.zip", {{"pack.mcmeta", testing::bytes_of("{}"), true, false}});
  testing::write_file(packs / "Folder Pack" / "assets" / "minecraft" / "textures" / "blocks" / "andesite.png", clear);
  testing::write_file(packs / "Folder Pack" / "assets" / "minecraft" / "textures" / "block" / "granite.png", clear);
  testing::write_file(packs / "readme.txt", "not a pack");
  testing::write_file(packs / "broken.zip", "not a zip");

  const auto result = scan_mods_and_packs(context);
  EXPECT_EQ(result.stats.at("resourcepacks"), 5u);
  ASSERT_EQ(result.findings.size(), 4u);
  std::map<std::string, core::Finding> by_pack;
  for (const auto& finding : result.findings) by_pack[fs::path(*finding.path).filename().string()] = finding;

  const core::Finding& caves = by_pack.at("Clean Caves.zip");
  EXPECT_EQ(caves.title, "X-ray (resource pack)");
  EXPECT_EQ(caves.severity, core::Severity::critical);
  EXPECT_EQ(caves.category, core::Category::resourcepack);
  EXPECT_EQ(caves.detail, "Paczka zasobow robi przezroczyste bloki: deepslate, stone - to klasyczny X-ray.");
  EXPECT_EQ(caves.evidence, "deepslate, stone");
  EXPECT_EQ(by_pack.at("XRay_Ultimate.ZIP").title, "X-ray (nazwa paczki)");
  EXPECT_EQ(by_pack.at("XRay_Ultimate.ZIP").severity, core::Severity::high);
  EXPECT_EQ(by_pack.at("Wurst-Client-Textures.zip").title, "Wurst Client");
  EXPECT_EQ(by_pack.at("Wurst-Client-Textures.zip").severity, core::Severity::low);
  EXPECT_EQ(by_pack.at("Wurst-Client-Textures.zip").detail, "Nazwa paczki zasobow zawiera nazwe Wurst Client.");
  EXPECT_EQ(by_pack.at("Folder Pack").detail, "Paczka zasobow robi przezroczyste bloki: andesite, granite - to klasyczny X-ray.");
}

TEST_F(ModsStep, AtMost500PackEntriesAreConsidered) {
  for (int i = 0; i < 501; ++i) testing::write_zip(game / "resourcepacks" / ("p" + std::to_string(i) + ".zip"), plain_jar());
  const auto result = scan_mods_and_packs(context);
  EXPECT_EQ(result.stats.at("resourcepacks"), 500u);
}

}  // namespace
}  // namespace corvid::scan
