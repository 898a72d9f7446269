#pragma once
// Replays the inputs kept under ROOT/<target>/ through their targets; returns how many ran.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "fuzz/targets.hpp"

namespace corvid::fuzz::testing {

inline std::size_t replay_kept_inputs(std::span<const NamedTarget> targets, const std::filesystem::path& root) {
  std::size_t replayed = 0;
  for (const NamedTarget& target : targets) {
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
  return replayed;
}

}  // namespace corvid::fuzz::testing
