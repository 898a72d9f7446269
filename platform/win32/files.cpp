#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/win32/win.hpp"
// After windows.h, which it needs.
#include <shellapi.h>

namespace corvid::platform {

namespace win32 {
std::string system_message(DWORD code, HMODULE module) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  const DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return narrow(text);
}
}  // namespace win32

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win32::widen(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return win32::narrow(path.native()); }

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", win32::system_message(static_cast<DWORD>(code)), code);
}

std::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) {
      return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    }
    done += written;
  }
  return {};
}

std::optional<std::filesystem::path> temp_folder() {
  // GetTempPath2W (Windows 11, later Windows 10 updates) gives SYSTEM processes their own
  // folder; older systems and Wine only have GetTempPathW.
  using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  auto get_temp_path = &GetTempPathW;
  GetTempPath2Fn get_temp_path2 = nullptr;
  if (HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll")) {
    get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(reinterpret_cast<void*>(GetProcAddress(kernel32, "GetTempPath2W")));
  }
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD length = get_temp_path2 != nullptr ? get_temp_path2(MAX_PATH + 1, buffer) : get_temp_path(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH + 1) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, length));
}

std::vector<std::string> command_line_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_args == nullptr) return args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(win32::narrow(wide_args[i]));
  LocalFree(wide_args);
  return args;
}

}  // namespace corvid::platform
