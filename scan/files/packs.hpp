#pragma once
// Resource packs: X-ray packs found by their see-through block textures, and packs named
// after X-ray or a cheat client.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "signatures/signatures.hpp"

namespace corvid::scan {

inline constexpr std::size_t MAX_PACKS_PER_FOLDER = 500;
inline constexpr std::size_t MAX_PACK_ZIP_NAMES = 100'000;
inline constexpr std::uint64_t MAX_TEXTURE_BYTES = 4'194'304;

// The tracked blocks whose textures in the pack (folder or zip) are transparent, in
// reading order, repeats kept.
std::vector<std::string> transparent_blocks_of_pack(const std::filesystem::path& pack, bool is_folder);

// The pack verdict: at most one finding from the pack's name, path, time and transparent
// blocks.
std::optional<core::Finding> judge_pack(const signatures::Signatures& signatures, std::string_view pack_name_lower,
                                        const std::string& path_text, std::optional<std::int64_t> time,
                                        std::vector<std::string> transparent_blocks);

// The finding for a game version folder named after a client, when it is.
std::optional<core::Finding> judge_version_name(const signatures::Signatures& signatures,
                                                std::string_view folder_name, const std::string& path_text,
                                                std::optional<std::int64_t> time);

// The location of a jar found below a mods folder: a backup when a folder between the two
// begins with ".".
bool is_mods_backup_path(std::string_view relative_path);

}  // namespace corvid::scan
