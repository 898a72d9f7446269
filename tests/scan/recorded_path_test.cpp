#include "scan/recorded_path.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace corvid::scan {
namespace {

using ::testing::ElementsAre;

// C:, D: and G: exist; C: and D: have device names, G: answers nothing.
testing::FakeDrives three_drives() {
  testing::FakeDrives drives;
  drives.mask = (1u << 2) | (1u << 3) | (1u << 6);
  drives.devices = {{"C:", "\\Device\\HarddiskVolume3"}, {"D:", "\\Device\\HarddiskVolume30"}, {"G:", ""}};
  return drives;
}

TEST(DriveTables, LettersInOrderAndDevicesLowerCased) {
  const testing::FakeDrives drives = three_drives();
  const DriveList list = build_drive_list(drives);
  EXPECT_THAT(list, ElementsAre("C:", "D:", "G:"));
  const DeviceMap map = build_device_map(list, drives);
  ASSERT_EQ(map.size(), 2u);  // the empty answer of G: gives no entry
  EXPECT_EQ(map[0].device, "\\device\\harddiskvolume3");
  EXPECT_EQ(map[0].drive, "C:");
  EXPECT_EQ(map[1].device, "\\device\\harddiskvolume30");

  testing::FakeDrives all;
  all.mask = 0xFFFFFFFFu;  // bits above Z are not drives
  EXPECT_EQ(build_drive_list(all).size(), 26u);
}

TEST(ResolveRecordedPath, CandidatesInOrder) {
  struct Case {
    const char* path;
    std::vector<std::string> checked;  // nothing exists, so every candidate is asked about
    PathPresence answer;
  };
  const Case cases[] = {
      {"C:\\Games\\x.jar", {"C:\\Games\\x.jar"}, PathPresence::gone},
      {"E:/x.jar", {"E:/x.jar"}, PathPresence::gone},
      {"\\VOLUME{01d7-aa}\\USERS\\BOB\\MODS\\X.JAR",
       {"C:\\USERS\\BOB\\MODS\\X.JAR", "D:\\USERS\\BOB\\MODS\\X.JAR", "G:\\USERS\\BOB\\MODS\\X.JAR"},
       PathPresence::gone},
      {"\\VOLUME{01d7-aa}\\GAMES\\X.JAR", {"C:\\GAMES\\X.JAR", "D:\\GAMES\\X.JAR", "G:\\GAMES\\X.JAR"},
       PathPresence::gone},
      // Device map: the backslash after the device name is what makes it a match.
      {"\\DEVICE\\HARDDISKVOLUME3\\A", {"C:\\A"}, PathPresence::gone},
      {"\\DEVICE\\HARDDISKVOLUME30\\A", {"D:\\A"}, PathPresence::gone},
      // No map entry: split after the device name and try every drive.
      {"\\DEVICE\\HARDDISKVOLUME9\\X.JAR", {"C:\\X.JAR", "D:\\X.JAR", "G:\\X.JAR"}, PathPresence::gone},
      {"\\Device\\HarddiskVolume9\\Users\\a.jar",
       {"C:\\Users\\a.jar", "D:\\Users\\a.jar", "G:\\Users\\a.jar"},
       PathPresence::gone},
      {"\\??\\C:\\X.JAR", {}, PathPresence::unresolved},
      {"X.JAR", {}, PathPresence::unresolved},
      {"", {}, PathPresence::unresolved},
      {"C:", {}, PathPresence::unresolved},
      {"\\DEVICE\\HARDDISKVOLUME9", {}, PathPresence::unresolved},
      {"\\VOLUME{no-rest}", {}, PathPresence::unresolved},
  };
  const testing::FakeDrives base = three_drives();
  const DriveList list = build_drive_list(base);
  const DeviceMap map = build_device_map(list, base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::FakeDrives drives = three_drives();
    EXPECT_EQ(resolve_recorded_path(c.path, list, map, drives), c.answer);
    EXPECT_EQ(drives.existence_checks, c.checked);
  }
}

TEST(ResolveRecordedPath, FirstExistingCandidateAnswersPresent) {
  testing::FakeDrives drives = three_drives();
  const DriveList list = build_drive_list(drives);
  drives.existing = {"D:\\GAMES\\X.JAR"};
  EXPECT_EQ(resolve_recorded_path("\\VOLUME{1}\\GAMES\\X.JAR", list, {}, drives), PathPresence::present);
  EXPECT_THAT(drives.existence_checks, ElementsAre("C:\\GAMES\\X.JAR", "D:\\GAMES\\X.JAR"));

  // Without any drive there is nothing to test.
  EXPECT_EQ(resolve_recorded_path("\\VOLUME{1}\\GAMES\\X.JAR", {}, {}, drives), PathPresence::unresolved);
}

#ifdef _WIN32
// The real drive queries on this Windows: the system drive is there, has a device name,
// and its Windows folder exists by every route.
TEST(RealDrives, SystemDriveResolves) {
  const platform::Drives& drives = platform::real_drives();
  const DriveList list = build_drive_list(drives);
  ASSERT_THAT(list, ::testing::Contains("C:"));
  const DeviceMap map = build_device_map(list, drives);
  const auto c = std::find_if(map.begin(), map.end(), [](const DeviceEntry& e) { return e.drive == "C:"; });
  ASSERT_NE(c, map.end());
  EXPECT_EQ(resolve_recorded_path("C:\\Windows", list, map, drives), PathPresence::present);
  EXPECT_EQ(resolve_recorded_path(c->device + "\\Windows", list, map, drives), PathPresence::present);
  EXPECT_EQ(resolve_recorded_path("\\VOLUME{0}\\Windows\\no-such-file.jar", list, map, drives), PathPresence::gone);
}
#endif

}  // namespace
}  // namespace corvid::scan
