#include <set>
#include <string>
#include <system_error>

#include "scan/context.hpp"
#include "core/text.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "scan/files/locations.hpp"

namespace corvid::scan {

namespace {

std::filesystem::path folder_or_empty(const std::optional<std::filesystem::path>& folder) {
  return folder.value_or(std::filesystem::path());
}

// The launchers whose instances sit in one sub-folder each. The last four keep their
// instances both in roaming application data and under the local Programs folder.
enum class Base { appdata, userprofile, localappdata };
struct InstanceFolder {
  Base base;
  std::vector<const char*> parts;
};

std::vector<InstanceFolder> instance_folders() {
  std::vector<InstanceFolder> folders = {
      {Base::appdata, {".minecraft", "corvid-launcher", "instances"}},
      {Base::userprofile, {"curseforge", "minecraft", "Instances"}},
      {Base::appdata, {"com.modrinth.theseus", "profiles"}},
      {Base::appdata, {"ModrinthApp", "profiles"}},
      {Base::appdata, {"gdlauncher_next", "instances"}},
      {Base::appdata, {".lunarclient", "profiles"}},
      {Base::userprofile, {".lunarclient", "profiles"}},
  };
  for (const char* launcher : {"PrismLauncher", "PolyMC", "MultiMC", "ATLauncher"}) {
    folders.push_back({Base::appdata, {launcher, "instances"}});
    folders.push_back({Base::localappdata, {"Programs", launcher, "instances"}});
  }
  return folders;
}

}  // namespace

bool is_dir(const std::filesystem::path& path) { return platform::is_directory(path); }

std::vector<std::filesystem::path> list_subdirs(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> subdirs;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return subdirs;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_dir(it->path())) subdirs.push_back(it->path());
  }
  return subdirs;
}

std::vector<std::filesystem::path> find_game_dirs(const scan::ScanContext& context) {
  const std::filesystem::path userprofile = folder_or_empty(context.userprofile);
  const std::filesystem::path appdata = folder_or_empty(context.appdata);
  const std::filesystem::path localappdata = folder_or_empty(context.localappdata);

  std::vector<std::filesystem::path> candidates = {
      appdata / ".minecraft",
      appdata / ".tlauncher" / "legacy" / "Minecraft" / "game",
  };

  for (const InstanceFolder& folder : instance_folders()) {
    std::filesystem::path base = folder.base == Base::appdata       ? appdata
                                 : folder.base == Base::userprofile ? userprofile
                                                                    : localappdata;
    for (const char* part : folder.parts) base /= part;
    for (const std::filesystem::path& instance : list_subdirs(base)) {
      bool appended = false;
      for (const char* game : {".minecraft", "minecraft"}) {
        if (is_dir(instance / game)) {
          candidates.push_back(instance / game);
          appended = true;
        }
      }
      if (!appended) candidates.push_back(instance);
    }
  }
  for (const std::filesystem::path& instance : list_subdirs(appdata / "gdlauncher_carbon" / "data" / "instances")) {
    candidates.push_back(instance / "instance");
  }

  std::vector<std::filesystem::path> game_dirs;
  std::set<std::string> seen_keys;
  for (std::filesystem::path& candidate : candidates) {
    if (!is_dir(candidate)) continue;
    if (!seen_keys.insert(core::to_lower(platform::path_to_utf8(candidate))).second) continue;
    game_dirs.push_back(std::move(candidate));
  }
  return game_dirs;
}

std::string extension_of(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(file_name.substr(dot + 1));
}

std::vector<std::filesystem::path> collect_jars(const std::filesystem::path& folder, int max_depth) {
  std::vector<std::filesystem::path> jars;
  if (max_depth < 1) return jars;
  // One open listing per level being walked; the depth limits keep this far below the
  // cap, which guards against a deeper walk ever being asked for.
  std::vector<std::filesystem::directory_iterator> open_listings;
  std::error_code ec;
  open_listings.emplace_back(folder, ec);
  if (ec) return jars;
  while (!open_listings.empty() && jars.size() < MAX_JARS_PER_WALK) {
    std::filesystem::directory_iterator& listing = open_listings.back();
    if (listing == std::filesystem::directory_iterator()) {
      open_listings.pop_back();
      continue;
    }
    const std::filesystem::path entry = listing->path();
    listing.increment(ec);
    if (ec) listing = std::filesystem::directory_iterator();  // an unreadable rest ends this folder
    const int depth = static_cast<int>(open_listings.size());
    switch (platform::entry_kind(entry)) {
      case platform::EntryKind::directory:
        if (depth < max_depth && open_listings.size() < MAX_OPEN_FOLDERS) {
          std::filesystem::directory_iterator sub(entry, ec);
          if (!ec) open_listings.push_back(std::move(sub));
        }
        break;
      case platform::EntryKind::file: {
        const std::string name = platform::path_to_utf8(entry.filename());
        if (core::ascii_lower(extension_of(name)) == "jar") jars.push_back(entry);
        break;
      }
      default: break;
    }
  }
  return jars;
}

}  // namespace corvid::scan
