#include "core/byte_reader.hpp"

#include <gtest/gtest.h>

namespace corvid::core {
namespace {

TEST(ByteReader, ReadsLittleEndianInsideAndNothingOutside) {
  const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};
  ByteReader r(bytes);
  EXPECT_EQ(r.u16_le_at(0), 0x0201);
  EXPECT_EQ(r.u32_le_at(1), 0x05040302u);
  EXPECT_EQ(r.u64_le_at(0), 0x0807060504030201ull);
  EXPECT_EQ(r.u8_at(8), 0xFF);
  EXPECT_EQ(r.u8_at(9), std::nullopt);
  EXPECT_EQ(r.u32_le_at(6), std::nullopt);
  EXPECT_EQ(r.u64_le_at(2), std::nullopt);
  EXPECT_EQ(r.u32_le_at(SIZE_MAX - 1), std::nullopt);  // offset + size would overflow
  EXPECT_EQ(r.i64_le_at(1), static_cast<std::int64_t>(0xFF08070605040302ull));
}

TEST(ByteReader, SlicesAreClampedAndExactSlicesAreAllOrNothing) {
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  ByteReader r(bytes);
  EXPECT_EQ(r.slice(2, 10).size(), 2u);
  EXPECT_EQ(r.slice(4, 1).size(), 0u);
  EXPECT_EQ(r.slice(SIZE_MAX, SIZE_MAX).size(), 0u);
  EXPECT_TRUE(r.exact(0, 4).has_value());
  EXPECT_FALSE(r.exact(1, 4).has_value());
  EXPECT_FALSE(r.exact(2, SIZE_MAX).has_value());
}

}  // namespace
}  // namespace corvid::core
