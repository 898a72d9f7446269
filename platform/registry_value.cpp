#include "platform/registry_value.hpp"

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

}  // namespace corvid::platform
