#include "core/text.hpp"

#include <algorithm>
#include <cstring>
#include <array>

namespace corvid::core {
namespace {

struct LowerPair {
  char32_t code;
  char32_t lower;
};
struct LowerMulti {
  char32_t code;
  std::array<char32_t, 3> lower;
};
#include "lower_table.inc"

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Decodes one UTF-8 sequence at `pos`. On success returns the scalar value and sets
// `length`; on failure returns U+FFFD and sets `length` to the maximal invalid subpart
// (at least 1), the way WHATWG and most runtimes substitute.
char32_t decode_utf8_at(std::string_view s, std::size_t pos, std::size_t& length, bool& valid) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  valid = false;
  length = 1;
  if (lead < 0x80) {
    valid = true;
    return lead;
  }
  std::size_t need = 0;
  char32_t value = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return REPLACEMENT_CHAR;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return REPLACEMENT_CHAR;
    const unsigned char b = byte(pos + i);
    if (b < lower || b > upper) return REPLACEMENT_CHAR;
    lower = 0x80;
    upper = 0xBF;
    value = (value << 6) | (b & 0x3F);
    length = i + 1;
  }
  valid = true;
  return value;
}

// Walks valid or invalid UTF-8, calling `visit(code_point)` for each decoded character.
template <typename Visit>
void for_each_code_point(std::string_view s, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t length = 1;
    bool valid = false;
    const char32_t c = decode_utf8_at(s, pos, length, valid);
    visit(c);
    pos += length;
  }
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || is_surrogate(c)) c = REPLACEMENT_CHAR;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, is_surrogate(unit) ? REPLACEMENT_CHAR : unit);
    }
  }
  return out;
}

void append_utf8_from_utf16le(std::string& out, std::span<const std::uint8_t> bytes) {
  // Names and paths are nearly always ASCII: those units are their own UTF-8 bytes.
  const std::size_t units = bytes.size() / 2;
  bool ascii = true;
  for (std::size_t i = 0; i < units && ascii; ++i) ascii = bytes[2 * i + 1] == 0 && bytes[2 * i] < 0x80;
  if (ascii) {
    for (std::size_t i = 0; i < units; ++i) out.push_back(static_cast<char>(bytes[2 * i]));
    return;
  }
  std::u16string text;
  text.reserve(units);
  for (std::size_t i = 0; i < units; ++i) text.push_back(static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  out += utf8_from_utf16(text);
}

std::string utf8_from_utf16le(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  append_utf8_from_utf16le(out, bytes);
  return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t c) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  });
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII, nearly all of most texts, eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if ((word & 0x8080'8080'8080'8080ULL) != 0) break;
      pos += 8;
    }
    if (pos >= bytes.size()) break;
    std::size_t length = 1;
    bool valid = false;
    decode_utf8_at(bytes, pos, length, valid);
    if (!valid) return false;
    pos += length;
  }
  return true;
}

bool Utf8Validator::feed(unsigned char b) {
  if (needed_ == 0) {
    lower_ = 0x80;
    upper_ = 0xBF;
    if (b < 0x80) return true;
    if (b >= 0xC2 && b <= 0xDF) {
      needed_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed_ = 2;
      if (b == 0xE0) lower_ = 0xA0;
      if (b == 0xED) upper_ = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed_ = 3;
      if (b == 0xF0) lower_ = 0x90;
      if (b == 0xF4) upper_ = 0x8F;
    } else {
      return false;
    }
    return true;
  }
  if (b < lower_ || b > upper_) return false;
  lower_ = 0x80;
  upper_ = 0xBF;
  --needed_;
  return true;
}

std::string sanitize_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  // Valid UTF-8 has one encoding per code point, so valid stretches are copied as they
  // stand and only each bad sequence is written anew, as the replacement character.
  std::size_t copied_to = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t length = 1;
    bool valid = false;
    const char32_t c = decode_utf8_at(bytes, pos, length, valid);
    if (!valid) {
      out.append(bytes.substr(copied_to, pos - copied_to));
      append_utf8(out, c);
      copied_to = pos + length;
    }
    pos += length;
  }
  out.append(bytes.substr(copied_to));
  return out;
}

char32_t lower_code_point(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const auto* end = std::end(LOWER_PAIRS);
  const auto* it = std::lower_bound(std::begin(LOWER_PAIRS), end, c,
                                    [](const LowerPair& p, char32_t v) { return p.code < v; });
  return (it != end && it->code == c) ? it->lower : c;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.resize(text.size());
  // Paths and names are mostly ASCII: lower those bytes in place and decode only the rest.
  std::size_t pos = 0, written = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out[written++] = static_cast<char>((byte >= 'A' && byte <= 'Z') ? byte + 32 : byte);
      ++pos;
      continue;
    }
    std::size_t length = 1;
    bool valid = false;
    const char32_t c = decode_utf8_at(text, pos, length, valid);
    pos += length;
    std::string encoded;
    const LowerMulti* multi = nullptr;
    for (const auto& m : LOWER_MULTI)
      if (m.code == c) multi = &m;
    if (multi != nullptr) {
      for (char32_t m : multi->lower)
        if (m != 0) append_utf8(encoded, m);
    } else {
      append_utf8(encoded, lower_code_point(c));
    }
    if (written + encoded.size() > out.size()) out.resize(written + encoded.size() + (text.size() - pos));
    out.replace(written, encoded.size(), encoded);
    written += encoded.size();
  }
  out.resize(written);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (char ch : text)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
  return count;
}

std::string_view utf8_prefix_chars(std::string_view text, std::size_t max_chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == max_chars) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 1;
    bool valid = false;
    const char32_t c = decode_utf8_at(text, begin, length, valid);
    if (!valid || !is_unicode_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 1;
    bool valid = false;
    const char32_t c = decode_utf8_at(text, start, length, valid);
    if (!valid || start + length != end || !is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view file_name_of(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace corvid::core
