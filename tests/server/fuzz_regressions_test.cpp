// Inputs that once broke one of the staff server's fuzz targets, replayed through it:
// tests/fuzz/regressions/<target>/<input>.
#include <gtest/gtest.h>

#include "fuzz/replay.hpp"
#include "fuzz/server_targets.hpp"

namespace corvid::fuzz {
namespace {

TEST(ServerFuzzRegressions, EveryKeptInputRunsThroughItsTarget) {
  (void)testing::replay_kept_inputs(SERVER_TARGETS, CORVID_FUZZ_REGRESSIONS);
}

}  // namespace
}  // namespace corvid::fuzz
