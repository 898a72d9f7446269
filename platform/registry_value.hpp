#pragma once
// Registry string data is UTF-16 with NUL terminators; the rules for turning it into
// text are shared by every reader of the registry.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvid::platform {

inline constexpr std::uint32_t REG_TYPE_SZ = 1;
inline constexpr std::uint32_t REG_TYPE_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_TYPE_DWORD = 4;
inline constexpr std::uint32_t REG_TYPE_DWORD_BIG_ENDIAN = 5;
inline constexpr std::uint32_t REG_TYPE_MULTI_SZ = 7;

// REG_SZ and REG_EXPAND_SZ: the text without trailing NULs. REG_MULTI_SZ: trailing NULs
// removed, then each separating NUL becomes a line feed. Any other type: empty text.
std::string registry_value_text(std::uint32_t type, std::span<const std::uint8_t> data);

// REG_DWORD, or REG_DWORD_BIG_ENDIAN swapped to its value; nothing for any other type or
// for data that is not exactly four bytes.
std::optional<std::uint32_t> registry_dword(std::uint32_t type, std::span<const std::uint8_t> data);

}  // namespace corvid::platform
