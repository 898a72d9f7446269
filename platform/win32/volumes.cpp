// The change journal through the volume handle: FSCTL_QUERY_USN_JOURNAL,
// FSCTL_READ_USN_JOURNAL, and a folder's path from its file id.
#include "platform/volumes.hpp"

#include <array>

#include "platform/win32/win.hpp"
// After windows.h, whose types it uses.
#include <winioctl.h>

namespace corvid::platform {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD READ_ATTRIBUTES_ACCESS = 0x80;
constexpr DWORD FINAL_PATH_UNITS = 1024;

class Win32Volume final : public Volume {
 public:
  explicit Win32Volume(win32::UniqueHandle handle) : handle_(std::move(handle)) {}

  std::expected<UsnJournalInfo, std::uint32_t> query_usn_journal() override {
    std::array<std::uint8_t, USN_QUERY_ANSWER_BYTES> answer{};
    DWORD returned = 0;
    if (!DeviceIoControl(handle_.get(), FSCTL_QUERY_USN_JOURNAL, nullptr, 0, answer.data(),
                         static_cast<DWORD>(answer.size()), &returned, nullptr))
      return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
    auto info = decode_usn_journal_info(std::span<const std::uint8_t>(answer.data(), returned));
    if (!info) return std::unexpected(static_cast<std::uint32_t>(ERROR_INVALID_DATA));
    return *info;
  }

  std::expected<std::size_t, std::uint32_t> read_usn_journal(const UsnReadRequest& request,
                                                             std::span<std::uint8_t> out) override {
    auto bytes = encode_usn_read_request(request);
    DWORD returned = 0;
    if (!DeviceIoControl(handle_.get(), FSCTL_READ_USN_JOURNAL, bytes.data(), static_cast<DWORD>(bytes.size()),
                         out.data(), static_cast<DWORD>(out.size()), &returned, nullptr))
      return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
    return std::min<std::size_t>(returned, out.size());
  }

  std::optional<std::string> folder_path_by_id(std::uint64_t file_id) override {
    FILE_ID_DESCRIPTOR descriptor{};
    descriptor.dwSize = 24;
    descriptor.Type = FileIdType;
    descriptor.FileId.QuadPart = static_cast<LONGLONG>(file_id);
    win32::UniqueHandle folder(
        OpenFileById(handle_.get(), &descriptor, READ_ATTRIBUTES_ACCESS, SHARE_ALL, nullptr, FILE_FLAG_BACKUP_SEMANTICS));
    if (!folder) return std::nullopt;
    std::array<wchar_t, FINAL_PATH_UNITS> path{};
    const DWORD length = GetFinalPathNameByHandleW(folder.get(), path.data(), FINAL_PATH_UNITS, 0);
    if (length < 1 || length >= FINAL_PATH_UNITS) return std::nullopt;
    return win32::narrow(std::wstring_view(path.data(), length));
  }

 private:
  win32::UniqueHandle handle_;
};

class Win32Volumes final : public Volumes {
 public:
  std::expected<std::unique_ptr<Volume>, std::uint32_t> open_volume(char letter) const override {
    const std::wstring name = std::wstring(L"\\\\.\\") + static_cast<wchar_t>(letter) + L":";
    win32::UniqueHandle handle(CreateFileW(name.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle) return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
    return std::make_unique<Win32Volume>(std::move(handle));
  }
};

}  // namespace

const Volumes& real_volumes() {
  static const Win32Volumes volumes;
  return volumes;
}

}  // namespace corvid::platform
