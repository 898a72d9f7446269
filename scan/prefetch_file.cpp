#include "scan/prefetch_file.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "core/byte_reader.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace corvid::scan {
namespace {

constexpr std::string_view UNKNOWN_MAM_TYPE = "nieznany typ kompresji MAM: 0x{:02x}";
constexpr std::string_view MAM_TOO_SHORT = "plik MAM za krotki";
constexpr std::string_view BAD_IMAGE_SIZE = "nieprawidlowy rozmiar po dekompresji: {}";
constexpr std::string_view NO_SCCA = "brak sygnatury SCCA";
constexpr std::string_view UNSUPPORTED_VERSION = "nieobslugiwana wersja SCCA: {}";

constexpr std::size_t MAM_MIN_BYTES = 8;
constexpr std::uint8_t XPRESS_HUFFMAN_FORMAT = 4;
constexpr std::size_t SCCA_MIN_BYTES = 256;
constexpr std::size_t EXE_NAME_OFFSET = 0x10;
constexpr std::size_t EXE_NAME_UNITS = 30;
constexpr std::size_t FIRST_SECTION_OFFSET = 0x54;
constexpr std::uint32_t SHORT_HEADER_SECTION = 296;  // Windows 10 builds whose run count sits 8 bytes earlier
constexpr std::size_t STRINGS_OFFSET = 0x64;
constexpr std::size_t STRINGS_SIZE = 0x68;

struct Layout {
  std::size_t first_slot;
  std::size_t slots;
  std::size_t run_count;
};

std::optional<Layout> layout_for(std::uint32_t version, const core::ByteReader& image) {
  switch (version) {
    case 17: return Layout{0x78, 1, 0x90};
    case 23: return Layout{0x80, 1, 0x98};
    case 26: return Layout{0x80, 8, 0xD0};
    case 30:
    case 31:
      return Layout{0x80, 8, image.u32_le_at(FIRST_SECTION_OFFSET) == SHORT_HEADER_SECTION ? 0xC8u : 0xD0u};
    default: return std::nullopt;
  }
}

// A run time slot holds a FILETIME; zero (or anything up to 1970) marks an unused slot.
std::optional<std::int64_t> run_time(const core::ByteReader& image, std::size_t offset) {
  const auto filetime = image.u64_le_at(offset);
  if (!filetime || *filetime <= core::FILETIME_UNIX_EPOCH) return std::nullopt;
  return core::filetime_to_unix(*filetime);
}

std::vector<std::int64_t> last_runs(const core::ByteReader& image, const Layout& layout) {
  std::vector<std::int64_t> runs;
  std::size_t slot = 0;
  for (; slot < layout.slots; ++slot) {
    if (auto first = run_time(image, layout.first_slot + slot * 8)) {
      runs.push_back(*first);
      break;
    }
  }
  for (++slot; slot < layout.slots; ++slot)
    if (auto later = run_time(image, layout.first_slot + slot * 8)) runs.push_back(*later);
  std::sort(runs.begin(), runs.end(), std::greater<>());
  return runs;
}

std::vector<std::string> file_names(const core::ByteReader& image) {
  std::vector<std::string> files;
  const std::uint32_t offset = image.u32_le_at(STRINGS_OFFSET).value_or(0);
  const std::uint32_t size = image.u32_le_at(STRINGS_SIZE).value_or(0);
  if (offset == 0 || size == 0 || offset > image.size()) return files;
  std::span<const std::uint8_t> section = image.slice(offset, size);
  section = section.first(section.size() & ~std::size_t{1});
  std::size_t start = 0;
  for (std::size_t at = 0; at <= section.size(); at += 2) {
    const bool end = at == section.size();
    if (!end && (section[at] != 0 || section[at + 1] != 0)) continue;
    if (at > start) files.push_back(core::utf8_from_utf16le(section.subspan(start, at - start)));
    start = at + 2;
  }
  return files;
}

std::string exe_name(const core::ByteReader& image) {
  const std::span<const std::uint8_t> field = image.slice(EXE_NAME_OFFSET, EXE_NAME_UNITS * 2);
  std::size_t units = 0;
  while (units < EXE_NAME_UNITS && (field[units * 2] != 0 || field[units * 2 + 1] != 0)) ++units;
  return core::utf8_from_utf16le(field.first(units * 2));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_prefetch_bytes(std::span<const std::uint8_t> bytes,
                                                                          const XpressHuffman& xpress) {
  if (bytes.size() < MAM_MIN_BYTES || bytes[0] != 'M' || bytes[1] != 'A' || bytes[2] != 'M')
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  const std::uint8_t type = bytes[3];
  if ((type & 0x0F) != XPRESS_HUFFMAN_FORMAT) return std::unexpected(fmt::format(UNKNOWN_MAM_TYPE, type));
  const std::size_t header_bytes = type >= 0x10 ? 12 : 8;
  if (bytes.size() <= header_bytes) return std::unexpected(std::string(MAM_TOO_SHORT));
  const std::uint32_t image_bytes = core::ByteReader(bytes).u32_le_at(4).value_or(0);
  if (image_bytes == 0 || image_bytes > MAX_PREFETCH_IMAGE_BYTES)
    return std::unexpected(fmt::format(BAD_IMAGE_SIZE, image_bytes));

  std::vector<std::uint8_t> image(image_bytes, 0);
  auto produced = xpress.decompress(bytes.subspan(header_bytes), image);
  if (!produced) return std::unexpected(std::move(produced.error()));
  image.resize(std::min<std::size_t>(image_bytes, *produced));
  return image;
}

std::expected<PrefetchRecord, std::string> parse_scca(std::span<const std::uint8_t> bytes) {
  const core::ByteReader image(bytes);
  if (image.size() < SCCA_MIN_BYTES || bytes[4] != 'S' || bytes[5] != 'C' || bytes[6] != 'C' || bytes[7] != 'A')
    return std::unexpected(std::string(NO_SCCA));
  PrefetchRecord record;
  record.version = *image.u32_le_at(0);
  record.exe_name = exe_name(image);
  const std::optional<Layout> layout = layout_for(record.version, image);
  if (!layout) return std::unexpected(fmt::format(UNSUPPORTED_VERSION, record.version));
  record.last_runs = last_runs(image, *layout);
  record.run_count = image.u32_le_at(layout->run_count).value_or(0);
  record.files = file_names(image);
  return record;
}

}  // namespace corvid::scan
