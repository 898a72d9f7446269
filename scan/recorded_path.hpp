#pragma once
// Paths that Windows recorded in kernel form (\VOLUME{...}\..., \DEVICE\HARDDISKVOLUME3\...)
// mapped onto today's drives, to tell whether the file they name still exists.
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives.hpp"

namespace corvid::scan {

enum class PathPresence { present, gone, unresolved };

// "A:" to "Z:" for every drive that exists, in letter order.
using DriveList = std::vector<std::string>;

struct DeviceEntry {
  std::string device;  // lower-cased, e.g. \device\harddiskvolume3
  std::string drive;   // e.g. C:
};
using DeviceMap = std::vector<DeviceEntry>;

DriveList build_drive_list(const platform::Drives& drives);
DeviceMap build_device_map(const DriveList& drive_list, const platform::Drives& drives);

// present: a candidate path on today's drives exists; gone: candidates were formed and
// none exists; unresolved: the recorded form gives no candidate at all.
PathPresence resolve_recorded_path(std::string_view path, const DriveList& drive_list, const DeviceMap& device_map,
                                   const platform::Drives& drives);

}  // namespace corvid::scan
