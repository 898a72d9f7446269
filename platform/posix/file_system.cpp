#include <openssl/evp.h>

#include <array>
#include <system_error>

#include "platform/file_system.hpp"

namespace corvid::platform {

EntryKind entry_kind(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec) return EntryKind::unreadable;
  switch (status.type()) {
    case std::filesystem::file_type::regular: return EntryKind::file;
    case std::filesystem::file_type::directory: return EntryKind::directory;
    case std::filesystem::file_type::symlink: return EntryKind::link;
    default: return EntryKind::other;
  }
}

bool is_directory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec) && !ec;
}

UniqueFile open_for_reading(const std::filesystem::path& path) { return UniqueFile(std::fopen(path.c_str(), "rb")); }

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path) {
  UniqueFile file = open_for_reading(path);
  if (!file) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::array<unsigned char, 65536> piece;
  for (;;) {
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), file.get());
    if (got > 0 && EVP_DigestUpdate(context.get(), piece.data(), got) != 1) return std::nullopt;
    if (got < piece.size()) {
      if (std::ferror(file.get())) return std::nullopt;
      break;
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  return lower_hex(std::span<const std::uint8_t>(digest.data(), length));
}

}  // namespace corvid::platform
