#pragma once
// What every search kernel must find: a plain comparison at every position (A-Z folded
// to a-z, positions whose four bytes are all zero starting nothing), whatever the
// shortest needle (and so the sampling stride) is.
#include <span>
#include <utility>
#include <vector>

#include "scan/memory_search.hpp"

namespace corvid::testing {

inline std::vector<std::pair<std::size_t, std::uint32_t>> plain_matches(const scan::NeedleSet& set,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        std::size_t search_end) {
  std::vector<std::pair<std::size_t, std::uint32_t>> out;
  for (std::size_t p = 0; p + 3 < bytes.size() && p < search_end; ++p) {
    if ((bytes[p] | bytes[p + 1] | bytes[p + 2] | bytes[p + 3]) == 0) continue;
    for (std::uint32_t i = 0; i < set.needles().size(); ++i) {
      const auto& needle = set.needles()[i].bytes;
      if (p + needle.size() > bytes.size()) continue;
      bool equal = true;
      for (std::size_t k = 0; k < needle.size() && equal; ++k) {
        std::uint8_t b = bytes[p + k];
        if (b >= 'A' && b <= 'Z') b += 32;
        equal = b == needle[k];
      }
      if (equal) out.emplace_back(p, i);
    }
  }
  return out;
}

}  // namespace corvid::testing
