#pragma once
// Where players keep Minecraft: the launchers' game folders and instance folders, and the
// bounded walk that finds jar files below a folder.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::scan {

struct ScanContext;

// The game directories of every known launcher layout, in a fixed order, each existing
// and none repeated (paths compared lower-cased).
std::vector<std::filesystem::path> find_game_dirs(const ScanContext& context);

// The entries of one folder that are directories (links followed), in listing order.
std::vector<std::filesystem::path> list_subdirs(const std::filesystem::path& folder);

// True when the path can be examined (links followed) and is a directory.
bool is_dir(const std::filesystem::path& path);

inline constexpr std::size_t MAX_JARS_PER_WALK = 3000;
inline constexpr std::size_t MAX_OPEN_FOLDERS = 10;

// Plain files (no links) with the extension "jar" in any letter case, depth first, at most
// `max_depth` levels below `folder` (its own entries are depth 1), at most 3000 of them.
// Links inside the tree are not followed.
std::vector<std::filesystem::path> collect_jars(const std::filesystem::path& folder, int max_depth);

// The text after the last "." of a file name, a leading "." not counting; empty when none.
std::string extension_of(std::string_view file_name);

}  // namespace corvid::scan
