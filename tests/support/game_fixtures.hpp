#pragma once
// Fixtures for the game-file checks, made in the test: zips written with libzip, PNGs
// written with zlib, folders under a fresh temporary folder, file times set at will.
#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A folder removed again when the fixture ends.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("corvid-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void write_file(const std::filesystem::path& path, std::string_view text) { write_file(path, bytes_of(text)); }

inline Bytes read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void set_unix_time(const std::filesystem::path& path, std::int64_t unix_seconds) {
  const auto system_time = std::chrono::sys_seconds(std::chrono::seconds(unix_seconds));
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(system_time));
}

struct ZipEntry {
  std::string name;
  Bytes data;
  bool deflate = true;
  bool encrypt = false;
};

// The entries in order as the bytes of a zip archive. The archive is built in memory and
// written out once: libzip's many small writes are slow through Wine's file layer.
inline Bytes zip_in_memory(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw std::runtime_error("zip_source_buffer_create failed");
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open_from_source failed");
  zip_source_keep(buffer);  // the archive's close must leave the bytes to read back
  for (const ZipEntry& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    if (entry.encrypt) zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, "haslo");
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  Bytes bytes;
  if (zip_source_open(buffer) == 0) {
    zip_source_seek(buffer, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(zip_source_tell(buffer)));
    zip_source_seek(buffer, 0, SEEK_SET);
    const zip_int64_t read = zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    if (read != static_cast<zip_int64_t>(bytes.size())) bytes.clear();
  }
  zip_source_free(buffer);
  if (bytes.empty()) throw std::runtime_error("zip_source_read failed");
  return bytes;
}

// Writes the entries in order as a zip file.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::filesystem::create_directories(path.parent_path());
  const Bytes bytes = zip_in_memory(entries);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("writing the zip failed");
}

// The same as bytes (`scratch` is no longer needed; kept so callers read the same).
inline Bytes zip_bytes(const std::filesystem::path& /*scratch*/, const std::vector<ZipEntry>& entries) {
  return zip_in_memory(entries);
}

// Entries named `<prefix><n>.class` with a little content each.
inline std::vector<ZipEntry> class_entries(std::string_view prefix, int count, int first = 0) {
  std::vector<ZipEntry> entries;
  for (int i = first; i < first + count; ++i) {
    entries.push_back({std::string(prefix) + std::to_string(i) + ".class", bytes_of("\xCA\xFE\xBA\xBE"), true, false});
  }
  return entries;
}

// --- PNG ---

inline void append_u32_be(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void append_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  append_u32_be(out, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  append_u32_be(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

inline std::uint8_t paeth_predictor(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

struct PngRecipe {
  std::uint32_t width = 16;
  std::uint32_t height = 16;
  std::uint8_t bit_depth = 8;
  std::uint8_t colour_type = 6;
  std::uint8_t interlace = 0;
  std::uint8_t filter = 0;     // applied to every row
  Bytes pixels;                // raw rows without filter bytes
  std::vector<std::pair<std::string, Bytes>> extra_chunks;  // written before IDAT
  int idat_pieces = 1;         // IDAT split into this many chunks
};

inline std::size_t bytes_per_pixel(std::uint8_t colour_type) {
  switch (colour_type) {
    case 4: return 2;
    case 6: return 4;
    case 2: return 3;
    default: return 1;
  }
}

// Pixels where `see_through` of them (first in row order) have alpha 0 and the rest 255;
// colour bytes vary so that every filter has work to do.
inline Bytes alpha_pixels(const PngRecipe& recipe, std::size_t see_through) {
  const std::size_t pixel = bytes_per_pixel(recipe.colour_type);
  Bytes pixels;
  for (std::size_t i = 0; i < std::size_t{recipe.width} * recipe.height; ++i) {
    for (std::size_t b = 0; b + 1 < pixel; ++b) pixels.push_back(static_cast<std::uint8_t>(i * 7 + b * 31));
    pixels.push_back(i < see_through ? 0 : 255);
  }
  return pixels;
}

inline Bytes make_png(const PngRecipe& recipe) {
  const std::size_t pixel = bytes_per_pixel(recipe.colour_type) * (recipe.bit_depth == 16 ? 2 : 1);
  const std::size_t row_bytes = std::size_t{recipe.width} * pixel;
  Bytes filtered;
  for (std::size_t row = 0; row < recipe.height; ++row) {
    filtered.push_back(recipe.filter);
    for (std::size_t i = 0; i < row_bytes; ++i) {
      auto raw = [&](std::size_t r, std::size_t c) -> int { return recipe.pixels[r * row_bytes + c]; };
      const int x = raw(row, i);
      const int a = i >= pixel ? raw(row, i - pixel) : 0;
      const int b = row > 0 ? raw(row - 1, i) : 0;
      const int c = row > 0 && i >= pixel ? raw(row - 1, i - pixel) : 0;
      int value = x;
      switch (recipe.filter) {
        case 1: value = x - a; break;
        case 2: value = x - b; break;
        case 3: value = x - ((a + b) >> 1); break;
        case 4: value = x - paeth_predictor(a, b, c); break;
        default: break;
      }
      filtered.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
  }
  uLongf compressed_size = compressBound(static_cast<uLong>(filtered.size()));
  Bytes compressed(compressed_size);
  compress2(compressed.data(), &compressed_size, filtered.data(), static_cast<uLong>(filtered.size()), 9);
  compressed.resize(compressed_size);

  Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  append_u32_be(header, recipe.width);
  append_u32_be(header, recipe.height);
  header.insert(header.end(), {recipe.bit_depth, recipe.colour_type, 0, 0, recipe.interlace});
  append_chunk(png, "IHDR", header);
  for (const auto& [type, data] : recipe.extra_chunks) append_chunk(png, type, data);
  const std::size_t piece = compressed.size() / static_cast<std::size_t>(recipe.idat_pieces) + 1;
  for (std::size_t offset = 0; offset < compressed.size(); offset += piece) {
    append_chunk(png, "IDAT", Bytes(compressed.begin() + static_cast<std::ptrdiff_t>(offset),
                                    compressed.begin() + static_cast<std::ptrdiff_t>(std::min(compressed.size(), offset + piece))));
  }
  append_chunk(png, "IEND", {});
  return png;
}

// A 16x16 RGBA texture with `see_through` of its 256 pixels at alpha 0.
inline Bytes texture(std::size_t see_through, std::uint8_t filter = 0) {
  PngRecipe recipe;
  recipe.filter = filter;
  recipe.pixels = alpha_pixels(recipe, see_through);
  return make_png(recipe);
}

// --- gzip ---

inline Bytes gzip_bytes(std::string_view text) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace corvid::testing
