#pragma once
// Registry string data is UTF-16 with NUL terminators; the rules for turning it into
// text are shared by every reader of the registry.
#include <cstdint>
#include <span>
#include <string>

namespace corvid::platform {

inline constexpr std::uint32_t REG_TYPE_SZ = 1;
inline constexpr std::uint32_t REG_TYPE_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_TYPE_MULTI_SZ = 7;

// REG_SZ and REG_EXPAND_SZ: the text without trailing NULs. REG_MULTI_SZ: trailing NULs
// removed, then each separating NUL becomes a line feed. Any other type: empty text.
std::string registry_value_text(std::uint32_t type, std::span<const std::uint8_t> data);

}  // namespace corvid::platform
