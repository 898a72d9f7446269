#include "run/system_facts.hpp"

#include <gtest/gtest.h>

#include "platform/registry_value.hpp"
#include "support/fakes.hpp"

namespace corvid::run {
namespace {

using namespace core;

using testing::FakeSystem;
using namespace std::literals;

TEST(OsDescription, ProductAndBuildOrWindows) {
  FakeSystem system;
  system.version = platform::OsVersion{"Windows 10 Pro", "19045"};
  EXPECT_EQ(os_description(system), "Windows 10 Pro (build 19045)");
  system.version = platform::OsVersion{"Windows 10 Pro", ""};
  EXPECT_EQ(os_description(system), "Windows 10 Pro (build )");
  system.version.reset();
  EXPECT_EQ(os_description(system), "Windows");
}

TEST(MachineFacts, UptimeIsWholeSecondsAndClockBefore1970ReadsZero) {
  FakeSystem system;
  system.ticks_ms = 999;
  EXPECT_EQ(machine_info(system, true), (MachineInfo{"Windows 10 Pro (build 19045)", 0, true}));
  system.ticks_ms = 61'000;
  EXPECT_EQ(machine_info(system, false).uptime_s, 61u);
  system.filetime = 116'444'736'019'999'999ULL;
  EXPECT_EQ(unix_now(system), 1);
  system.filetime = 5;
  EXPECT_EQ(unix_now(system), 0);
}

TEST(RegistryText, StringTypesDecodeAndOthersAreEmpty) {
  const auto utf16 = [](std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) {
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
  };
  EXPECT_EQ(platform::registry_value_text(platform::REG_TYPE_SZ, utf16(u"Windows 11 Pro\0\0"sv)), "Windows 11 Pro");
  EXPECT_EQ(platform::registry_value_text(platform::REG_TYPE_EXPAND_SZ, utf16(u"%SystemRoot%")), "%SystemRoot%");
  EXPECT_EQ(platform::registry_value_text(platform::REG_TYPE_MULTI_SZ, utf16(u"a\0b\0\0"sv)), "a\nb");
  EXPECT_EQ(platform::registry_value_text(4 /* DWORD */, utf16(u"ab")), "");
  const std::vector<std::uint8_t> odd = {'2', 0, '2', 0, '6'};
  EXPECT_EQ(platform::registry_value_text(platform::REG_TYPE_SZ, odd), "22");
}

}  // namespace
}  // namespace corvid::run
