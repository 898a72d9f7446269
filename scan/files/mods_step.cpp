// Step: mods and resource packs. Every game directory's mods, versions and resource packs,
// then the other clients' mod folders, then Downloads and the Desktops.
#include <set>
#include <system_error>

#include "scan/context.hpp"
#include "core/text.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "scan/files/jar.hpp"
#include "scan/files/locations.hpp"
#include "scan/files/packs.hpp"
#include "scan/steps.hpp"

namespace corvid::scan {

namespace {

constexpr int MODS_DEPTH = 3;
constexpr int VERSION_DEPTH = 1;
constexpr int OTHER_CLIENTS_DEPTH = 5;
constexpr int DOWNLOADS_DEPTH = 3;

struct StepRun {
  const scan::ScanContext& context;
  core::StepResult result;
  std::set<std::string> inspected_jars;

  void inspect_all(const std::filesystem::path& folder, int depth, JarLocation location) {
    for (const auto& jar : collect_jars(folder, depth)) inspect_jar(context, result, jar, location, inspected_jars);
  }
};

void scan_mods_folder(StepRun& run, const std::filesystem::path& mods) {
  if (!is_dir(mods)) return;
  for (const auto& jar : collect_jars(mods, MODS_DEPTH)) {
    const std::string relative = platform::path_to_utf8(jar.lexically_relative(mods));
    const JarLocation location = is_mods_backup_path(relative) ? JarLocation::mods_backup : JarLocation::mods_folder;
    inspect_jar(run.context, run.result, jar, location, run.inspected_jars);
  }
}

void scan_versions(StepRun& run, const std::filesystem::path& versions) {
  for (const auto& version : list_subdirs(versions)) {
    const std::string name = platform::path_to_utf8(version.filename());
    if (auto finding = judge_version_name(run.context.signatures, name, platform::path_to_utf8(version),
                                          platform::modified_unix(version))) {
      run.result.findings.push_back(std::move(*finding));
    }
    run.inspect_all(version, VERSION_DEPTH, JarLocation::launcher_version);
  }
}

void scan_resource_packs(StepRun& run, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  std::size_t considered = 0;
  for (const std::filesystem::directory_iterator end; it != end && considered < MAX_PACKS_PER_FOLDER;
       it.increment(ec)) {
    if (ec) break;
    ++considered;
    const std::filesystem::path pack = it->path();
    const std::string file_name = platform::path_to_utf8(pack.filename());
    const bool is_folder = is_dir(pack);
    if (!is_folder && core::ascii_lower(extension_of(file_name)) != "zip") continue;
    core::add_stat(run.result, "resourcepacks", 1);
    if (auto finding = judge_pack(run.context.signatures, core::to_lower(file_name), platform::path_to_utf8(pack),
                                  platform::modified_unix(pack), transparent_blocks_of_pack(pack, is_folder))) {
      run.result.findings.push_back(std::move(*finding));
    }
  }
}

}  // namespace

core::StepResult scan_mods_and_packs(const scan::ScanContext& context) {
  StepRun run{context, {}, {}};
  const auto game_dirs = find_game_dirs(context);
  core::add_stat(run.result, "instances", game_dirs.size());
  for (const auto& game : game_dirs) {
    scan_mods_folder(run, game / "mods");
    scan_versions(run, game / "versions");
    scan_resource_packs(run, game / "resourcepacks");
  }

  const std::filesystem::path userprofile = context.userprofile.value_or(std::filesystem::path());
  const std::filesystem::path appdata = context.appdata.value_or(std::filesystem::path());
  for (const auto& folder : {appdata / ".feather", userprofile / ".lunarclient" / "offline", appdata / "Badlion Client"}) {
    if (is_dir(folder)) run.inspect_all(folder, OTHER_CLIENTS_DEPTH, JarLocation::mods_folder);
  }
  for (const auto& folder : {userprofile / "Downloads", userprofile / "Desktop", userprofile / "OneDrive" / "Desktop"}) {
    if (is_dir(folder)) run.inspect_all(folder, DOWNLOADS_DEPTH, JarLocation::downloads_or_desktop);
  }
  return std::move(run.result);
}

}  // namespace corvid::scan
