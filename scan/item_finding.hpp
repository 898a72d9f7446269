#pragma once
// A finding about one item on disk (jar, pack, version folder, log file): every
// game-file rule fills the same fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace corvid::scan {

inline core::Finding item_finding(core::Severity severity, core::Category category, std::string_view title,
                                  std::string detail, std::string path_text, std::optional<std::int64_t> time) {
  return core::make_finding(severity, category, std::string(title), std::move(detail), std::move(path_text), time);
}

}  // namespace corvid::scan
