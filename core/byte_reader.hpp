#pragma once
// Every read of untrusted bytes (files, registry data, another process's memory) goes
// through this reader: an out-of-range read is an empty optional, never undefined
// behaviour, and a slice is clamped to what exists.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace corvid::core {

class ByteReader {
 public:
  constexpr ByteReader() = default;
  constexpr explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  constexpr std::size_t size() const { return bytes_.size(); }
  constexpr std::span<const std::uint8_t> bytes() const { return bytes_; }

  // True when [offset, offset + length) lies inside the buffer (overflow-safe).
  constexpr bool has(std::size_t offset, std::size_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  constexpr std::optional<std::uint8_t> u8_at(std::size_t offset) const {
    if (!has(offset, 1)) return std::nullopt;
    return bytes_[offset];
  }
  constexpr std::optional<std::uint16_t> u16_le_at(std::size_t offset) const {
    return le_at<std::uint16_t>(offset);
  }
  constexpr std::optional<std::uint32_t> u32_le_at(std::size_t offset) const {
    return le_at<std::uint32_t>(offset);
  }
  constexpr std::optional<std::uint64_t> u64_le_at(std::size_t offset) const {
    return le_at<std::uint64_t>(offset);
  }
  constexpr std::optional<std::int64_t> i64_le_at(std::size_t offset) const {
    auto value = le_at<std::uint64_t>(offset);
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
  }

  // The bytes [offset, offset + length), cut at the end of the buffer; empty when the
  // offset is past the end.
  constexpr std::span<const std::uint8_t> slice(std::size_t offset, std::size_t length) const {
    if (offset >= bytes_.size()) return {};
    const std::size_t available = bytes_.size() - offset;
    return bytes_.subspan(offset, length < available ? length : available);
  }
  // Exactly [offset, offset + length), or nothing when any of it is missing.
  constexpr std::optional<std::span<const std::uint8_t>> exact(std::size_t offset,
                                                               std::size_t length) const {
    if (!has(offset, length)) return std::nullopt;
    return bytes_.subspan(offset, length);
  }

 private:
  template <typename T>
  constexpr std::optional<T> le_at(std::size_t offset) const {
    if (!has(offset, sizeof(T))) return std::nullopt;
    T value = 0;
    // One load at run time: the byte loop is not always merged into one, and journals
    // and Prefetch files are read field by field, millions of times.
    if !consteval {
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
      }
    }
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<T>(static_cast<T>(bytes_[offset + i]) << (8 * i));
    return value;
  }

  std::span<const std::uint8_t> bytes_;
};

}  // namespace corvid::core
