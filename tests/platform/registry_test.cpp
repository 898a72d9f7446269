#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include "platform/registry_value.hpp"

namespace corvid::platform {
namespace {

TEST(RegistryDword, LittleAndBigEndianOnlyWithFourBytes) {
  struct Case {
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {REG_TYPE_DWORD, {0x04, 0x00, 0x00, 0x00}, 4},
      {REG_TYPE_DWORD_BIG_ENDIAN, {0x00, 0x00, 0x00, 0x04}, 4},
      {REG_TYPE_DWORD_BIG_ENDIAN, {0x00, 0x00, 0x00, 0x00}, 0},
      {REG_TYPE_DWORD, {0x04, 0x00, 0x00}, std::nullopt},
      {REG_TYPE_DWORD, {0x04, 0x00, 0x00, 0x00, 0x00}, std::nullopt},
      {REG_TYPE_SZ, {'0', 0, 0, 0}, std::nullopt},
      {11 /* REG_QWORD */, {0, 0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(registry_dword(c.type, c.data), c.value);
  }
}

#ifdef _WIN32
// The real Reg* calls on this Windows: a key every installation has, its subkeys and
// values, one value by name, and a missing key told apart from other failures.
TEST(RealRegistry, ReadsTheVersionKey) {
  const Registry& registry = real_registry();
  auto key = registry.open(RegistryHive::local_machine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  ASSERT_TRUE(key.has_value()) << key.error().text;
  const auto values = (*key)->values();
  EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](const RegistryValue& v) { return v.name == "CurrentBuild"; }));
  const auto build = (*key)->value("CurrentBuild");
  ASSERT_TRUE(build.has_value());
  EXPECT_FALSE(registry_value_text(build->type, build->data).empty());

  auto parent = registry.open(RegistryHive::local_machine, "SOFTWARE\\Microsoft\\Windows NT");
  ASSERT_TRUE(parent.has_value());
  const auto subkeys = (*parent)->subkey_names();
  EXPECT_NE(std::find(subkeys.begin(), subkeys.end(), "CurrentVersion"), subkeys.end());

  auto missing = registry.open(RegistryHive::current_user, "Software\\CorvidAC-no-such-key\\x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, RegistryErrorKind::not_found);
  EXPECT_FALSE(missing.error().text.empty());
}
#else
TEST(RealRegistry, UnavailableHere) {
  auto key = real_registry().open(RegistryHive::local_machine, "SOFTWARE");
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().kind, RegistryErrorKind::unavailable);
}
#endif

}  // namespace
}  // namespace corvid::platform
