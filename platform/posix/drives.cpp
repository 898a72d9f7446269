#include "platform/drives.hpp"

#include <filesystem>
#include <system_error>

namespace corvid::platform {
namespace {

// No drive letters here: recorded kernel paths have no drive to land on.
class NoDrives final : public Drives {
 public:
  std::uint32_t logical_drive_mask() const override { return 0; }
  std::optional<std::string> dos_device(std::string_view) const override { return std::nullopt; }
  bool path_exists(std::string_view path) const override {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(std::string(path)), error);
  }
};

}  // namespace

const Drives& real_drives() {
  static const NoDrives drives;
  return drives;
}

}  // namespace corvid::platform
