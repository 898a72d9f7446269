#include "scan/recorded_path.hpp"

#include "core/text.hpp"

namespace corvid::scan {
namespace {

// Byte length of the UTF-8 sequence that starts with `lead` (1 for anything malformed, so
// that walking by characters always moves on).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// A path that already names a drive: its second character is ':' and its third a slash.
bool is_drive_path(std::string_view path) {
  const std::size_t second = sequence_length(static_cast<unsigned char>(path[0]));
  return path.size() > second + 1 && path[second] == ':' && (path[second + 1] == '\\' || path[second + 1] == '/');
}

// Where the volume-relative rest of a \VOLUME{...}\ or \DEVICE\NAME\ path begins.
std::size_t volume_rest_start(std::string_view path, std::size_t separators_to_skip) {
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '\\') continue;
    if (separators_to_skip == 0) return i;
    --separators_to_skip;
  }
  return std::string_view::npos;
}

std::vector<std::string> candidates_for(std::string_view path, const DriveList& drive_list,
                                        const DeviceMap& device_map) {
  if (is_drive_path(path)) return {std::string(path)};
  const std::string lowered = core::ascii_lower(path);
  for (const DeviceEntry& entry : device_map) {
    if (entry.device.size() < lowered.size() && lowered.starts_with(entry.device) &&
        lowered[entry.device.size()] == '\\')
      return {entry.drive + std::string(path.substr(entry.device.size()))};
  }
  std::size_t rest = std::string_view::npos;
  if (lowered.starts_with("\\volume{")) rest = volume_rest_start(path, 0);
  else if (lowered.starts_with("\\device\\")) rest = volume_rest_start(path, 1);
  if (rest == std::string_view::npos) return {};
  const std::string_view tail = path.substr(rest);
  std::vector<std::string> candidates;
  // Profiles live on the system drive nearly always, so try it first.
  const bool under_users = core::ascii_lower(tail).starts_with("\\users\\");
  if (under_users) candidates.push_back("C:" + std::string(tail));
  for (const std::string& drive : drive_list) {
    if (under_users && drive == "C:") continue;
    candidates.push_back(drive + std::string(tail));
  }
  return candidates;
}

}  // namespace

DriveList build_drive_list(const platform::Drives& drives) {
  DriveList list;
  const std::uint32_t mask = drives.logical_drive_mask();
  for (int letter = 0; letter < 26; ++letter) {
    if ((mask >> letter) & 1u) list.push_back(std::string{static_cast<char>('A' + letter), ':'});
  }
  return list;
}

DeviceMap build_device_map(const DriveList& drive_list, const platform::Drives& drives) {
  DeviceMap map;
  for (const std::string& drive : drive_list) {
    std::optional<std::string> device = drives.dos_device(drive);
    if (device && !device->empty()) map.push_back({core::to_lower(*device), drive});
  }
  return map;
}

PathPresence resolve_recorded_path(std::string_view path, const DriveList& drive_list, const DeviceMap& device_map,
                                   const platform::Drives& drives) {
  if (path.empty()) return PathPresence::unresolved;
  const std::vector<std::string> candidates = candidates_for(path, drive_list, device_map);
  if (candidates.empty()) return PathPresence::unresolved;
  for (const std::string& candidate : candidates)
    if (drives.path_exists(candidate)) return PathPresence::present;
  return PathPresence::gone;
}

}  // namespace corvid::scan
