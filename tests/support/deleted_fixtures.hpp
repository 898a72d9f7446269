#pragma once
// Recycle Bin index files and change-journal answers built byte by byte, for the tests
// and the benchmark.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "core/time.hpp"

namespace corvid::testing {

using ByteString = std::string;

inline void put_le(ByteString& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(i < 8 ? static_cast<char>((value >> (8 * i)) & 0xFF) : '\0');
}

inline std::uint64_t filetime_of(std::int64_t unix_seconds) {
  return static_cast<std::uint64_t>(unix_seconds + core::SECONDS_1601_TO_1970) * core::FILETIME_TICKS_PER_SECOND;
}

inline ByteString utf16le(std::string_view utf8) {
  ByteString out;
  for (char16_t unit : core::utf16_from_utf8(utf8)) put_le(out, unit, 2);
  return out;
}

// Version 1: the path NUL-padded to 520 bytes. Version 2: the unit count (with the NUL)
// and the NUL-terminated path.
inline ByteString recycle_index(std::uint64_t version, std::uint64_t filetime, std::string_view path) {
  ByteString out;
  put_le(out, version, 8);
  put_le(out, 12'345, 8);
  put_le(out, filetime, 8);
  ByteString units = utf16le(path);
  if (version == 2) {
    put_le(out, units.size() / 2 + 1, 4);
    out += units;
    out += std::string(2, '\0');
  } else {
    units.resize(520, '\0');
    out += units;
  }
  return out;
}

struct UsnRecordRecipe {
  std::uint16_t version = 2;
  std::uint64_t file_ref = 1;
  std::uint64_t parent_ref = 5;
  std::uint64_t filetime = 0;
  std::uint32_t reason = 0x200;
  std::string name;
  // Overrides for malformed records.
  std::optional<std::uint32_t> record_length = std::nullopt;
  std::optional<std::uint16_t> name_offset = std::nullopt;
  std::optional<std::uint16_t> name_length = std::nullopt;
};

// One record padded to a multiple of 8 (the padding is not part of RecordLength).
inline ByteString usn_record(const UsnRecordRecipe& recipe) {
  const bool v3 = recipe.version == 3;
  const ByteString name = utf16le(recipe.name);
  const std::size_t header = v3 ? 76 : 60;
  const auto length = static_cast<std::uint32_t>(header + name.size());
  ByteString out;
  put_le(out, recipe.record_length.value_or(length), 4);
  put_le(out, recipe.version, 2);
  put_le(out, 0, 2);
  put_le(out, recipe.file_ref, 8);
  if (v3) put_le(out, 0, 8);
  put_le(out, recipe.parent_ref, 8);
  if (v3) put_le(out, 0, 8);
  put_le(out, 4'096, 8);  // Usn
  put_le(out, recipe.filetime, 8);
  put_le(out, recipe.reason, 4);
  put_le(out, 0, 12);  // SourceInfo, SecurityId, FileAttributes
  put_le(out, recipe.name_length.value_or(static_cast<std::uint16_t>(name.size())), 2);
  put_le(out, recipe.name_offset.value_or(static_cast<std::uint16_t>(header)), 2);
  out += name;
  // A stated length cuts or pads the record itself, as the journal would hold it.
  const std::size_t stored = recipe.record_length.value_or(static_cast<std::uint32_t>(out.size()));
  out.resize((stored + 7) / 8 * 8, '\0');
  return out;
}

// A read answer: the next start position, then the records.
inline ByteString usn_answer(std::int64_t next_usn, const std::vector<ByteString>& records) {
  ByteString out;
  put_le(out, static_cast<std::uint64_t>(next_usn), 8);
  for (const ByteString& record : records) out += record;
  return out;
}

}  // namespace corvid::testing
