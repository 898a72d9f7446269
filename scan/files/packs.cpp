#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"
#include "platform/file_system.hpp"
#include "scan/files/packs.hpp"
#include "scan/files/png.hpp"
#include "scan/files/zip_archive.hpp"
#include "scan/item_finding.hpp"
#include "scan/lowering.hpp"
#include "scan/signature_lookup.hpp"

namespace corvid::scan {

namespace {

constexpr std::string_view TITLE_XRAY_TEXTURES = "X-ray (resource pack)";
constexpr std::string_view DETAIL_XRAY_TEXTURES = "Paczka zasobow robi przezroczyste bloki: {} - to klasyczny X-ray.";
constexpr std::string_view TITLE_XRAY_NAME = "X-ray (nazwa paczki)";
constexpr std::string_view DETAIL_XRAY_NAME = "Nazwa paczki zasobow wskazuje na X-ray.";
constexpr std::string_view DETAIL_PACK_CLIENT = "Nazwa paczki zasobow zawiera nazwe {}.";
constexpr std::string_view DETAIL_VERSION_CLIENT = "W launcherze jest wersja gry o nazwie klienta {}.";

constexpr std::array<std::string_view, 2> TEXTURE_PREFIXES = {"assets/minecraft/textures/block/",
                                                              "assets/minecraft/textures/blocks/"};

// A whole texture file of a folder pack, up to the same limit as a texture in a zip.
std::optional<std::vector<std::uint8_t>> read_texture_file(const std::filesystem::path& path) {
  const auto size = platform::file_size(path);
  if (!size || *size > MAX_TEXTURE_BYTES) return std::nullopt;
  platform::UniqueFile file = platform::open_for_reading(path);
  if (!file) return std::nullopt;
  // One byte more than the size, to notice a file that grew meanwhile.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size) + 1);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (std::ferror(file.get()) || got > MAX_TEXTURE_BYTES) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::vector<std::string> transparent_blocks_of_pack(const std::filesystem::path& pack, bool is_folder) {
  std::vector<std::string> transparent;
  if (is_folder) {
    for (const char* folder : {"block", "blocks"}) {
      const std::filesystem::path textures = pack / "assets" / "minecraft" / "textures" / folder;
      for (std::string_view block : TRACKED_BLOCKS) {
        if (auto bytes = read_texture_file(textures / fmt::format("{}.png", block))) {
          check_block_texture(transparent, block, *bytes);
        }
      }
    }
    return transparent;
  }
  const auto archive = ZipArchive::open_file(pack);
  if (!archive) return transparent;
  std::string lowered;
  const std::uint64_t count = std::min<std::uint64_t>(archive->entry_count(), MAX_PACK_ZIP_NAMES);
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::string_view name = archive->name_at(index);
    lower_into(lowered, name);
    for (std::string_view prefix : TEXTURE_PREFIXES) {
      if (!lowered.starts_with(prefix)) continue;
      std::string_view rest = std::string_view(lowered).substr(prefix.size());
      if (rest.size() < 4 || !rest.ends_with(".png")) break;
      rest.remove_suffix(4);
      if (!is_tracked_block(rest)) break;
      if (auto bytes = read_entry(*archive, name, MAX_TEXTURE_BYTES)) check_block_texture(transparent, rest, *bytes);
      break;
    }
  }
  return transparent;
}

std::optional<core::Finding> judge_pack(const signatures::Signatures& signatures, std::string_view pack_name_lower,
                                        const std::string& path_text, std::optional<std::int64_t> time,
                                        std::vector<std::string> transparent_blocks) {
  std::sort(transparent_blocks.begin(), transparent_blocks.end());
  transparent_blocks.erase(std::unique(transparent_blocks.begin(), transparent_blocks.end()), transparent_blocks.end());
  if (transparent_blocks.size() >= 2) {
    std::string names;
    for (const std::string& block : transparent_blocks) names += (names.empty() ? "" : ", ") + block;
    auto finding = item_finding(core::Severity::critical, core::Category::resourcepack, TITLE_XRAY_TEXTURES,
                                fmt::format(DETAIL_XRAY_TEXTURES, names), path_text, time);
    return core::with_evidence(std::move(finding), names);
  }
  for (std::string_view marker : {"xray", "x-ray", "x_ray"}) {
    if (core::contains(pack_name_lower, marker)) {
      return item_finding(core::Severity::high, core::Category::resourcepack, TITLE_XRAY_NAME,
                          std::string(DETAIL_XRAY_NAME), path_text, time);
    }
  }
  if (const signatures::Client* client = client_named_in(signatures, pack_name_lower)) {
    return item_finding(core::Severity::low, core::Category::resourcepack, client->name,
                        fmt::format(DETAIL_PACK_CLIENT, client->name), path_text, time);
  }
  return std::nullopt;
}

std::optional<core::Finding> judge_version_name(const signatures::Signatures& signatures,
                                                std::string_view folder_name, const std::string& path_text,
                                                std::optional<std::int64_t> time) {
  const signatures::Client* client = client_named_in(signatures, core::to_lower(folder_name));
  if (client == nullptr) return std::nullopt;
  return item_finding(core::severity_lower(client->severity), core::Category::mod, client->name,
                      fmt::format(DETAIL_VERSION_CLIENT, client->name), path_text, time);
}

bool is_mods_backup_path(std::string_view relative_path) {
  // Every part but the last (the jar's own name) is a folder between mods and the jar.
  const std::size_t last = relative_path.find_last_of("\\/");
  if (last == std::string_view::npos) return false;
  std::string_view folders = relative_path.substr(0, last);
  while (!folders.empty()) {
    const std::size_t cut = folders.find_first_of("\\/");
    const std::string_view part = folders.substr(0, cut);
    if (part.starts_with('.')) return true;
    folders = cut == std::string_view::npos ? std::string_view() : folders.substr(cut + 1);
  }
  return false;
}

}  // namespace corvid::scan
