// Inputs that once broke a fuzz target, replayed through the same entry points on every
// build: tests/fuzz/regressions/<target>/<input>.
#include <gtest/gtest.h>

#include "fuzz/replay.hpp"

namespace corvid::fuzz {
namespace {

TEST(FuzzRegressions, EveryKeptInputRunsThroughItsTarget) {
  const std::filesystem::path root = CORVID_FUZZ_REGRESSIONS;
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no folder " << root.string();
  EXPECT_GT(testing::replay_kept_inputs(TARGETS, root), 0u);
}

}  // namespace
}  // namespace corvid::fuzz
