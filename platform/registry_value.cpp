#include "platform/registry_value.hpp"

#include <bit>

#include "core/text.hpp"

namespace corvid::platform {

std::string registry_value_text(std::uint32_t type, std::span<const std::uint8_t> data) {
  if (type != REG_TYPE_SZ && type != REG_TYPE_EXPAND_SZ && type != REG_TYPE_MULTI_SZ) return {};
  std::string text = core::utf8_from_utf16le(data);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (type == REG_TYPE_MULTI_SZ) {
    for (char& c : text)
      if (c == '\0') c = '\n';
  }
  return text;
}

std::optional<std::uint32_t> registry_dword(std::uint32_t type, std::span<const std::uint8_t> data) {
  if (data.size() != 4) return std::nullopt;
  const std::uint32_t little = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                               static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  if (type == REG_TYPE_DWORD) return little;
  if (type == REG_TYPE_DWORD_BIG_ENDIAN) return std::byteswap(little);
  return std::nullopt;
}

}  // namespace corvid::platform
