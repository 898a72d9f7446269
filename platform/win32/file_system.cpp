#include <array>
#include <cwchar>

#include "platform/file_system.hpp"
#include "platform/win32/win.hpp"
// After windows.h, which it needs.
#include <bcrypt.h>

namespace corvid::platform {

namespace {

struct TagInfo {
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
};

// Attributes and reparse tag through an open handle; `follow` decides whether links are
// followed to their target.
std::optional<TagInfo> tag_info(const std::filesystem::path& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  win32::UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, flags, nullptr));
  if (!handle.valid()) return std::nullopt;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info, sizeof info)) {
    BY_HANDLE_FILE_INFORMATION basic{};
    if (!GetFileInformationByHandle(handle.get(), &basic)) return std::nullopt;
    return TagInfo{basic.dwFileAttributes, 0};
  }
  return TagInfo{info.FileAttributes, (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0};
}

bool is_name_surrogate(const TagInfo& info) {
  return (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(info.reparse_tag);
}

}  // namespace

EntryKind entry_kind(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::unreadable;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    const auto info = tag_info(path, false);
    if (!info) return EntryKind::unreadable;
    if (is_name_surrogate(*info)) return EntryKind::link;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::file;
}

bool is_directory(const std::filesystem::path& path) {
  const auto info = tag_info(path, true);
  if (!info) return false;
  if (is_name_surrogate(*info)) return false;
  return (info->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

UniqueFile open_for_reading(const std::filesystem::path& path) { return UniqueFile(_wfopen(path.c_str(), L"rb")); }

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path) {
  UniqueFile file = open_for_reading(path);
  if (!file) return std::nullopt;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return std::nullopt;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::optional<std::string> hex;
  if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    std::array<unsigned char, 65536> piece;
    bool ok = true;
    for (;;) {
      const std::size_t got = std::fread(piece.data(), 1, piece.size(), file.get());
      if (got > 0 && BCryptHashData(hash, piece.data(), static_cast<ULONG>(got), 0) != 0) {
        ok = false;
        break;
      }
      if (got < piece.size()) {
        ok = !std::ferror(file.get());
        break;
      }
    }
    std::array<std::uint8_t, 32> digest;
    if (ok && BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0) {
      hex = lower_hex(digest);
    }
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return hex;
}

}  // namespace corvid::platform
