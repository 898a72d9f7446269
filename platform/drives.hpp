#pragma once
// Today's drives as the recorded kernel paths need them: which letters exist, which
// device each letter stands for, and whether a path exists. Elsewhere than Windows there
// are no drive letters, so every recorded path stays unresolved.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvid::platform {

class Drives {
 public:
  virtual ~Drives() = default;
  // Bit n set: drive letter 'A' + n exists (bits 0 to 25).
  virtual std::uint32_t logical_drive_mask() const = 0;
  // The first device path the system gives for a drive text such as "C:"
  // (e.g. \Device\HarddiskVolume3); nothing on failure or when it is empty.
  virtual std::optional<std::string> dos_device(std::string_view drive) const = 0;
  // True when the path's attributes can be read, links followed.
  virtual bool path_exists(std::string_view path) const = 0;
};

const Drives& real_drives();

}  // namespace corvid::platform
