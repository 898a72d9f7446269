#include <zip.h>

#include "platform/file_system.hpp"
#include "scan/files/zip_archive.hpp"

namespace corvid::scan {

namespace {
constexpr std::size_t READ_BUFFER_BYTES = 8192;
}

void ZipArchive::Closer::operator()(zip* archive) const {
  if (archive != nullptr) zip_discard(archive);
}

std::optional<ZipArchive> ZipArchive::open_file(const std::filesystem::path& path) {
  platform::UniqueFile file = platform::open_for_reading(path);
  if (!file) return std::nullopt;
  std::setvbuf(file.get(), nullptr, _IOFBF, READ_BUFFER_BYTES);
  zip_error_t error;
  zip_error_init(&error);
  // The source owns the FILE from here on and closes it.
  zip_source_t* source = zip_source_filep_create(file.get(), 0, -1, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  file.release();
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(source);
    return std::nullopt;
  }
  return ZipArchive(archive, nullptr);
}

std::optional<ZipArchive> ZipArchive::open_memory(std::vector<std::uint8_t> bytes) {
  auto owned = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(owned->data(), owned->size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(source);
    return std::nullopt;
  }
  return ZipArchive(archive, std::move(owned));
}

std::uint64_t ZipArchive::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

std::string_view ZipArchive::name_at(std::uint64_t index) const {
  const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_GUESS);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

std::optional<std::vector<std::uint8_t>> read_entry(const ZipArchive& archive, std::string_view name,
                                                    std::uint64_t limit_bytes) {
  zip_t* handle = archive.handle();
  const std::string name_text(name);
  const zip_int64_t index = zip_name_locate(handle, name_text.c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return std::nullopt;
  // zip_name_locate may find a name that only matches after its own conversions; the
  // entry must carry exactly this name.
  const char* found = zip_get_name(handle, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
  if (found == nullptr || std::string_view(found) != name) return std::nullopt;

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(handle, static_cast<zip_uint64_t>(index), 0, &stat) != 0) return std::nullopt;
  if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > limit_bytes) return std::nullopt;
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) return std::nullopt;
  if ((stat.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(stat.comp_method, 0)) {
    return std::nullopt;
  }

  zip_file_t* file = zip_fopen_index(handle, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.size) + 1);
  std::size_t filled = 0;
  bool failed = false;
  while (filled < bytes.size()) {
    const zip_int64_t got = zip_fread(file, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (zip_fclose(file) != 0 && !failed && filled <= stat.size) failed = true;
  // More than declared: the header lies; less: the data is cut short.
  if (failed || filled != stat.size) return std::nullopt;
  bytes.resize(filled);
  return bytes;
}

}  // namespace corvid::scan
