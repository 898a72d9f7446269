#pragma once
// Text helpers shared by every step. Text inside the program is UTF-8; whatever comes
// from outside (UTF-16 from Windows, bytes from files) is decoded leniently: a bad unit
// or byte sequence becomes U+FFFD instead of failing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvid::core {

inline constexpr char32_t REPLACEMENT_CHAR = 0xFFFD;

// Appends one scalar value as UTF-8 (a surrogate or out-of-range value becomes U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

// UTF-16 (host order units) to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);
// Little-endian UTF-16 bytes to UTF-8; an odd trailing byte is dropped.
std::string utf8_from_utf16le(std::span<const std::uint8_t> bytes);
// The same appended to `out`, for callers that gather many names in one buffer.
void append_utf8_from_utf16le(std::string& out, std::span<const std::uint8_t> bytes);
// UTF-8 to UTF-16 units, for the Windows edge; invalid bytes become U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);

// Bytes to valid UTF-8: each maximal invalid subsequence becomes one U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Checks UTF-8 one byte at a time, for text that arrives in pieces.
class Utf8Validator {
 public:
  // False from the first byte that cannot continue valid UTF-8.
  bool feed(unsigned char byte);
  // True when no character is left half-way.
  bool complete() const { return needed_ == 0; }

 private:
  int needed_ = 0;
  unsigned char lower_ = 0x80;
  unsigned char upper_ = 0xBF;
};

// Full Unicode lower-casing from the Unicode tables, independent of the C locale, so both
// builds give the same answer. Invalid UTF-8 is sanitised first.
std::string to_lower(std::string_view text);
// Lower-cases A-Z only; every other byte is kept.
std::string ascii_lower(std::string_view text);
char32_t lower_code_point(char32_t code_point);

// Number of Unicode scalar values in valid UTF-8.
std::size_t utf8_length(std::string_view text);
// The first `max_chars` characters of valid UTF-8.
std::string_view utf8_prefix_chars(std::string_view text, std::size_t max_chars);
// At most `max_bytes` bytes, cut before a character that would be split.
std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes);

// White space as Unicode defines it (White_Space property).
bool is_unicode_space(char32_t code_point);
// Removes leading and trailing Unicode white space from valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// What follows the last \ or / of a Windows or POSIX path (all of it when there is none).
std::string_view file_name_of(std::string_view path);

// Byte-wise substring test.
inline bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace corvid::core
