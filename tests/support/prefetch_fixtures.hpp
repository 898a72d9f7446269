#pragma once
// Prefetch files made by the tests: plain SCCA images of every layout, and MAM containers
// around a literal-only Xpress Huffman stream (every byte coded as itself in 8 bits),
// which is valid input for any decoder of the format and simple enough to write here.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/time.hpp"

namespace corvid::testing {

inline std::uint64_t filetime_of(std::int64_t unix_seconds) {
  return core::FILETIME_UNIX_EPOCH + static_cast<std::uint64_t>(unix_seconds) * core::FILETIME_TICKS_PER_SECOND;
}

struct SccaFixture {
  std::uint32_t version = 30;
  std::u16string exe_name = u"CMD.EXE";
  std::uint32_t run_count = 1;
  std::vector<std::uint64_t> slots = {};  // FILETIMEs from the first slot on
  std::vector<std::u16string> files = {};
  std::uint32_t first_section = 304;  // 296 moves the run count of versions 30 and 31
  std::size_t image_bytes = 0;        // at least the header and the strings
};

inline void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void put_u64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void put_units(std::vector<std::uint8_t>& out, std::size_t at, std::u16string_view units) {
  for (char16_t unit : units) {
    out[at++] = static_cast<std::uint8_t>(unit & 0xFF);
    out[at++] = static_cast<std::uint8_t>(unit >> 8);
  }
}

inline std::size_t run_count_offset(const SccaFixture& f) {
  switch (f.version) {
    case 17: return 0x90;
    case 23: return 0x98;
    case 30:
    case 31: return f.first_section == 296 ? 0xC8 : 0xD0;
    default: return 0xD0;
  }
}

inline std::vector<std::uint8_t> build_scca(const SccaFixture& f) {
  constexpr std::size_t STRINGS = 0x100;
  std::u16string strings;
  for (const std::u16string& file : f.files) strings += file + u'\0';
  std::vector<std::uint8_t> image(std::max(f.image_bytes, STRINGS + strings.size() * 2), 0);
  put_u32(image, 0, f.version);
  image[4] = 'S', image[5] = 'C', image[6] = 'C', image[7] = 'A';
  put_units(image, 0x10, std::u16string_view(f.exe_name).substr(0, 30));
  put_u32(image, 0x54, f.first_section);
  if (!strings.empty()) {
    put_u32(image, 0x64, STRINGS);
    put_u32(image, 0x68, static_cast<std::uint32_t>(strings.size() * 2));
    put_units(image, STRINGS, strings);
  }
  const std::size_t first_slot = f.version == 17 ? 0x78 : 0x80;
  for (std::size_t i = 0; i < f.slots.size(); ++i) put_u64(image, first_slot + 8 * i, f.slots[i]);
  put_u32(image, run_count_offset(f), f.run_count);
  return image;
}

// The payload of one Xpress Huffman block (under 64 KiB of output): the table of 512
// four-bit code lengths, literals 8 bits long and no match symbols, then the bytes as
// 16-bit little-endian words read from the top bit down, padded for the decoder's
// look-ahead.
inline std::vector<std::uint8_t> xpress_literals(std::span<const std::uint8_t> plain) {
  std::vector<std::uint8_t> out(256, 0);
  std::fill(out.begin(), out.begin() + 128, 0x88);
  for (std::size_t i = 0; i < plain.size(); i += 2) {
    const std::uint8_t high = plain[i];
    const std::uint8_t low = i + 1 < plain.size() ? plain[i + 1] : 0;
    out.push_back(low);
    out.push_back(high);
  }
  out.insert(out.end(), 4, 0);
  return out;
}

inline std::vector<std::uint8_t> mam_container(std::uint8_t type, std::uint32_t image_bytes,
                                               std::span<const std::uint8_t> payload) {
  const std::size_t header_bytes = type >= 0x10 ? 12 : 8;
  std::vector<std::uint8_t> out(header_bytes + payload.size(), 0);
  out[0] = 'M', out[1] = 'A', out[2] = 'M', out[3] = type;
  put_u32(out, 4, image_bytes);
  std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(header_bytes));
  return out;
}

inline std::vector<std::uint8_t> compressed_pf(std::span<const std::uint8_t> image) {
  return mam_container(0x04, static_cast<std::uint32_t>(image.size()), xpress_literals(image));
}

}  // namespace corvid::testing
