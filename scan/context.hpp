#pragma once
// The read-only inputs every scan step gets: the signatures in force, the user's folders,
// the clock at the start, the look-back window, the rights and the operating-system
// services to read.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/services.hpp"
#include "signatures/signatures.hpp"

namespace corvid::scan {

inline constexpr std::uint64_t LOOKBACK_DAYS = 30;

struct ScanContext {
  signatures::Signatures signatures;
  std::optional<std::filesystem::path> userprofile;
  std::optional<std::filesystem::path> appdata;
  std::optional<std::filesystem::path> localappdata;
  std::int64_t started = 0;
  // When the computer started (Unix seconds): the start minus the uptime then.
  std::int64_t boot_time = 0;
  std::uint64_t lookback_days = LOOKBACK_DAYS;
  bool is_admin = false;
  // The operating-system services the steps read; never null in a built context.
  const platform::Services* services = nullptr;
};

}  // namespace corvid::scan
