#pragma once
// The Prefetch folder as the Prefetch step reads it: the names of its entries, each
// file's bytes and creation time. Elsewhere than Windows there is no such folder.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::platform {

// Shown in finding paths and error texts, and the folder the Windows side lists.
inline constexpr std::string_view PREFETCH_FOLDER = "C:\\Windows\\Prefetch";

// Windows writes .pf files of a few hundred KiB; a larger file is damage, and reading it
// whole must not grow memory without bound.
inline constexpr std::uint64_t MAX_PREFETCH_FILE_BYTES = 64u * 1024u * 1024u;

enum class FolderErrorKind : std::uint8_t {
  unavailable,  // this system has no Prefetch folder
  failed,       // the listing could not be opened
};

struct FolderError {
  FolderErrorKind kind = FolderErrorKind::failed;
  std::string text;  // the system's text for the failure
};

class PrefetchFolder {
 public:
  virtual ~PrefetchFolder() = default;
  // Entry names in any order; an entry whose name cannot be read is skipped.
  virtual std::expected<std::vector<std::string>, FolderError> list_names() const = 0;
  // The whole file; a failure is the system's text.
  virtual std::expected<std::vector<std::uint8_t>, std::string> read(std::string_view name) const = 0;
  // Creation time as a FILETIME read as signed; nothing when the metadata cannot be read.
  virtual std::optional<std::int64_t> creation_filetime(std::string_view name) const = 0;
  // Whether the file carries the read-only attribute; false when it cannot be read.
  virtual bool read_only(std::string_view name) const = 0;
};

const PrefetchFolder& real_prefetch_folder();

}  // namespace corvid::platform
