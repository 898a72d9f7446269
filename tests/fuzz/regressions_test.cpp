// Inputs that once broke a fuzz target, replayed through the same entry points on every
// build: tests/fuzz/regressions/<target>/<input>.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/targets.hpp"

namespace corvid::fuzz {
namespace {

TEST(FuzzRegressions, EveryKeptInputRunsThroughItsTarget) {
  const std::filesystem::path root = CORVID_FUZZ_REGRESSIONS;
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no folder " << root.string();
  std::size_t replayed = 0;
  for (const NamedTarget& target : TARGETS) {
    const std::filesystem::path folder = root / std::string(target.name);
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      target.run(bytes);
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace corvid::fuzz
