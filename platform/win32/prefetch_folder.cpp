#include "platform/prefetch_folder.hpp"

#include "platform/win32/win.hpp"

namespace corvid::platform {
namespace {

struct CloseFind {
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  void operator()(HANDLE h) const { FindClose(h); }
};
using FindHandle = win32::Owned<HANDLE, CloseFind>;

std::wstring entry_path(std::string_view name) {
  return win32::widen(PREFETCH_FOLDER) + L"\\" + win32::widen(name);
}

class Win32PrefetchFolder final : public PrefetchFolder {
 public:
  std::expected<std::vector<std::string>, FolderError> list_names() const override {
    WIN32_FIND_DATAW entry{};
    FindHandle find(FindFirstFileExW((win32::widen(PREFETCH_FOLDER) + L"\\*").c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) {
      const DWORD code = GetLastError();
      // An existing but empty folder still answers "." and ".."; no file at all is
      // an empty listing, not a failure.
      if (code == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
      return std::unexpected(FolderError{FolderErrorKind::failed, win32::system_message(code)});
    }
    std::vector<std::string> names;
    do {
      const std::wstring_view name(entry.cFileName);
      if (name != L"." && name != L"..") names.push_back(win32::narrow(name));
    } while (FindNextFileW(find.get(), &entry));
    return names;
  }

  std::expected<std::vector<std::uint8_t>, std::string> read(std::string_view name) const override {
    win32::UniqueHandle file(CreateFileW(entry_path(name).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(win32::system_message(GetLastError()));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return std::unexpected(win32::system_message(GetLastError()));
    if (static_cast<std::uint64_t>(size.QuadPart) > MAX_PREFETCH_FILE_BYTES)
      return std::unexpected(std::string("plik wiekszy niz 64 MiB"));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD got = 0;
      if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr))
        return std::unexpected(win32::system_message(GetLastError()));
      if (got == 0) break;  // the file shrank while being read
      done += got;
    }
    bytes.resize(done);
    return bytes;
  }

  std::optional<std::int64_t> creation_filetime(std::string_view name) const override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(entry_path(name).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    const std::uint64_t value =
        (static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
    return static_cast<std::int64_t>(value);
  }

  bool read_only(std::string_view name) const override {
    const DWORD attributes = GetFileAttributesW(entry_path(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  }
};

}  // namespace

const PrefetchFolder& real_prefetch_folder() {
  static const Win32PrefetchFolder folder;
  return folder;
}

}  // namespace corvid::platform
