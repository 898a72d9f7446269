// The parts of the file-system edge that the standard library serves on both builds.
#include <chrono>
#include <system_error>

#include "platform/file_system.hpp"

namespace corvid::platform {

std::optional<std::int64_t> modified_unix(const std::filesystem::path& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto system_time = std::chrono::file_clock::to_sys(written);
  // floor, so that a time before 1970 reads as a negative second, not as 0
  return std::chrono::floor<std::chrono::seconds>(system_time).time_since_epoch().count();
}

std::optional<std::uint64_t> file_size(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    hex += HEX_DIGITS[byte >> 4];
    hex += HEX_DIGITS[byte & 15];
  }
  return hex;
}

}  // namespace corvid::platform
