#pragma once
// What the game-file checks ask of the file system: the kind of a folder entry, whether a
// path is a directory, modification times, files opened for buffered reading, digests.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace corvid::platform {

enum class EntryKind : std::uint8_t { file, directory, link, other, unreadable };

// The entry itself, links not followed. On Windows a name-surrogate reparse point
// (symbolic link, junction) is a link; other reparse points (cloud placeholders) are not.
EntryKind entry_kind(const std::filesystem::path& path);

// True when the path's attributes can be read with links followed and it is a directory.
// On Windows a path that still reports a name-surrogate reparse point after following is
// not a directory (a link whose target is gone or loops).
bool is_directory(const std::filesystem::path& path);

// Last modification, Unix seconds, links followed.
std::optional<std::int64_t> modified_unix(const std::filesystem::path& path);

// Size in bytes, links followed.
std::optional<std::uint64_t> file_size(const std::filesystem::path& path);

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens an existing file for binary reading; empty on failure.
UniqueFile open_for_reading(const std::filesystem::path& path);

// SHA-256 of the whole file as 64 lower-case hexadecimal digits, read in 64 KiB pieces;
// nothing when the file cannot be opened or read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

// Bytes as lower-case hexadecimal digits, two per byte.
std::string lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace corvid::platform
