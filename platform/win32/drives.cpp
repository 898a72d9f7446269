#include "platform/drives.hpp"

#include "platform/win32/win.hpp"

namespace corvid::platform {
namespace {

constexpr DWORD DEVICE_BUFFER_UNITS = 1024;

class Win32Drives final : public Drives {
 public:
  std::uint32_t logical_drive_mask() const override { return GetLogicalDrives() & 0x03FFFFFFu; }

  std::optional<std::string> dos_device(std::string_view drive) const override {
    std::wstring buffer(DEVICE_BUFFER_UNITS, L'\0');
    const DWORD stored = QueryDosDeviceW(win32::widen(drive).c_str(), buffer.data(), DEVICE_BUFFER_UNITS);
    if (stored == 0) return std::nullopt;
    const std::wstring_view units(buffer.data(), std::min<DWORD>(stored, DEVICE_BUFFER_UNITS));
    const std::wstring_view first = units.substr(0, units.find(L'\0'));
    if (first.empty()) return std::nullopt;
    return win32::narrow(first);
  }

  bool path_exists(std::string_view path) const override {
    return GetFileAttributesW(win32::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

}  // namespace

const Drives& real_drives() {
  static const Win32Drives drives;
  return drives;
}

}  // namespace corvid::platform
