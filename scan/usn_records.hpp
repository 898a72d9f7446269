#pragma once
// The records of the NTFS change journal as a read answer or a raw journal stream holds
// them, read with every length checked.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/byte_reader.hpp"

namespace corvid::scan {

inline constexpr std::uint32_t USN_REASON_FILE_DELETE = 0x0000'0200;
inline constexpr std::uint32_t USN_REASON_RENAME_OLD_NAME = 0x0000'1000;
inline constexpr std::uint32_t USN_REASON_RENAME_NEW_NAME = 0x0000'2000;
inline constexpr std::uint32_t USN_MAIN_REASON_MASK = 0x0000'3200;
inline constexpr std::uint32_t USN_ALL_REASONS = 0xFFFF'FFFF;

inline constexpr std::size_t USN_MIN_RECORD_BYTES = 60;
inline constexpr std::size_t USN_V3_MIN_RECORD_BYTES = 76;

// One record as the journal stores it; the name stays raw UTF-16LE bytes so that records
// of no interest cost no decoding.
struct UsnRecord {
  std::uint16_t major_version = 0;
  std::uint64_t file_ref = 0;    // the first 8 bytes of the file's reference number
  std::uint64_t parent_ref = 0;  // the same for its folder
  std::int64_t usn = 0;
  std::uint64_t timestamp = 0;   // FILETIME
  std::uint32_t reason = 0;
  std::span<const std::uint8_t> name;
};

enum class UsnStep : std::uint8_t { record, skip, stop };

struct UsnRecordAt {
  UsnStep step = UsnStep::stop;
  std::size_t advance = 0;  // RecordLength raised to a multiple of 8 (record and skip)
  UsnRecord record;
};

// The record at `offset` of a record area. stop: fewer than 60 bytes left, a length below
// 60 or past the area. skip: another version, a version-3 record under 76 bytes, or a
// name outside the record.
inline UsnRecordAt usn_record_at(std::span<const std::uint8_t> area, std::size_t offset) {
  UsnRecordAt at;
  if (offset > area.size() || area.size() - offset < USN_MIN_RECORD_BYTES) return at;
  const core::ByteReader reader(area.subspan(offset));
  const std::uint32_t length = *reader.u32_le_at(0);
  if (length < USN_MIN_RECORD_BYTES || length > reader.size()) return at;
  at.advance = (static_cast<std::size_t>(length) + 7) & ~static_cast<std::size_t>(7);
  at.step = UsnStep::skip;
  const std::uint16_t version = *reader.u16_le_at(4);
  // Field offsets after the file reference: version 3 widens both references to 16 bytes.
  std::size_t wide = 0;
  if (version == 3) {
    if (length < USN_V3_MIN_RECORD_BYTES) return at;
    wide = 16;
  } else if (version != 2) {
    return at;
  }
  UsnRecord& r = at.record;
  r.major_version = version;
  r.file_ref = *reader.u64_le_at(8);
  r.parent_ref = *reader.u64_le_at(16 + wide / 2);
  r.usn = *reader.i64_le_at(24 + wide);
  r.timestamp = *reader.u64_le_at(32 + wide);
  r.reason = *reader.u32_le_at(40 + wide);
  const std::size_t name_length = *reader.u16_le_at(56 + wide);
  const std::size_t name_offset = *reader.u16_le_at(58 + wide);
  if (name_offset + name_length > length) return at;
  r.name = reader.bytes().subspan(name_offset, name_length);
  at.step = UsnStep::record;
  return at;
}

// Every usable record of one read answer's record area (the answer without its first 8
// bytes), in order. Each step moves at least 64 bytes forward, so the walk always ends.
template <typename Visit>
void for_each_usn_record(std::span<const std::uint8_t> area, Visit&& visit) {
  std::size_t offset = 0;
  while (true) {
    const UsnRecordAt at = usn_record_at(area, offset);
    if (at.step == UsnStep::stop) return;
    if (at.step == UsnStep::record) visit(at.record);
    offset += at.advance;
  }
}

// The same over a raw journal stream as exported from the disk ($UsnJrnl:$J): records
// start on 8-byte boundaries, and zero-filled stretches (the sparse head, the padding at
// the end of each page) are stepped over 8 bytes at a time, as is anything that does not
// hold a record.
template <typename Visit>
void for_each_raw_journal_record(std::span<const std::uint8_t> stream, Visit&& visit) {
  std::size_t offset = 0;
  while (offset < stream.size() && stream.size() - offset >= USN_MIN_RECORD_BYTES) {
    const UsnRecordAt at = usn_record_at(stream, offset);
    if (at.step == UsnStep::stop) {
      offset += 8;
      continue;
    }
    if (at.step == UsnStep::record) visit(at.record);
    offset += at.advance;
  }
}

// The extensions that make a journal record worth a closer look.
enum class NameExtension : std::uint8_t { none, pf, jar, exe, dll, zip };

// The extension of a raw UTF-16LE name among the five of interest. Compared on the raw
// units with ASCII case folding: full lower-casing maps no other character onto these
// letters, so the answer is the same and records of no interest are never decoded. Every
// extension of interest is two or three letters, so only the last four units matter (one
// load): a later dot would be among the letters compared and fail them. Setting bit 5 of
// a letter's unit lowers A-Z and turns nothing else into a lower-case letter.
inline NameExtension extension_of_interest(std::span<const std::uint8_t> name_utf16le) {
  const std::size_t units = name_utf16le.size() / 2;
  if (units < 3) return NameExtension::none;
  std::uint64_t last = 0;
  if (units >= 4) {
    std::memcpy(&last, name_utf16le.data() + 2 * (units - 4), 8);
  } else {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&last) + 2, name_utf16le.data(), 6);
  }
  static_assert(std::endian::native == std::endian::little);
  const auto four = [](char a, char b, char c, char d) {
    return static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b) << 16 | static_cast<std::uint64_t>(c) << 32 |
           static_cast<std::uint64_t>(d) << 48;
  };
  // Units: [0] the dot of a three-letter extension, [1] its first letter or the dot of
  // "pf", [2] and [3] letters either way.
  if ((last | 0x0020'0020'0000'0000ULL) >> 16 == four('.', 'p', 'f', 0)) return NameExtension::pf;
  const std::uint64_t folded = last | 0x0020'0020'0020'0000ULL;
  if (folded == four('.', 'j', 'a', 'r')) return NameExtension::jar;
  if (folded == four('.', 'e', 'x', 'e')) return NameExtension::exe;
  if (folded == four('.', 'd', 'l', 'l')) return NameExtension::dll;
  if (folded == four('.', 'z', 'i', 'p')) return NameExtension::zip;
  return NameExtension::none;
}

}  // namespace corvid::scan
