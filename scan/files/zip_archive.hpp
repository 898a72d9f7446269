#pragma once
// Read-only ZIP archives (jars and resource packs) through libzip: opened from a file or
// from bytes in memory (jars nested in jars), names in central-directory order, entries
// read by exact name with a byte limit.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace corvid::scan {

class ZipArchive {
 public:
  // Reads through an 8192-byte buffer. Nothing when the file does not open or is no
  // valid archive.
  static std::optional<ZipArchive> open_file(const std::filesystem::path& path);
  // The archive keeps the bytes for as long as it lives.
  static std::optional<ZipArchive> open_memory(std::vector<std::uint8_t> bytes);

  std::uint64_t entry_count() const;
  // The name of entry `index`; valid while the archive lives. Empty when unreadable.
  std::string_view name_at(std::uint64_t index) const;

  zip* handle() const { return archive_.get(); }

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };
  ZipArchive(zip* archive, std::shared_ptr<std::vector<std::uint8_t>> bytes)
      : bytes_(std::move(bytes)), archive_(archive) {}

  // Declared before the archive, so the archive is closed first.
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  std::unique_ptr<zip, Closer> archive_;
};

// The bytes of the entry named exactly `name` (case-sensitive), or nothing when there is
// no such entry, its declared uncompressed size is above `limit_bytes`, it is encrypted or
// compressed in a way the reader does not know, or reading fails. Inflating stops one byte
// past the declared size, so an entry whose header lies about its size cannot grow memory.
std::optional<std::vector<std::uint8_t>> read_entry(const ZipArchive& archive, std::string_view name,
                                                    std::uint64_t limit_bytes);

}  // namespace corvid::scan
