#include <cstdlib>

#include "platform/registry_value.hpp"
#include "platform/system.hpp"
#include "platform/win32/win.hpp"
// After windows.h, which it needs.
#include <shellapi.h>

namespace corvid::platform {
namespace {

class Win32System final : public SystemFacts {
 public:
  bool is_elevated() const override {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return false;
    win32::UniqueHandle token(raw_token);
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    const BOOL ok = GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &returned);
    return ok && elevation.TokenIsElevated != 0;
  }

  std::uint64_t now_filetime() const override {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  }

  std::uint64_t tick_count_ms() const override { return GetTickCount64(); }

  std::optional<OsVersion> os_version() const override {
    auto key = real_registry().open(RegistryHive::local_machine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    if (!key) return std::nullopt;
    const auto text = [&](std::string_view name) {
      const auto value = (*key)->value(name);
      return value ? registry_value_text(value->type, value->data) : std::string();
    };
    return OsVersion{text("ProductName"), text("CurrentBuild")};
  }

  std::optional<std::filesystem::path> env_path(std::string_view name) const override {
    const wchar_t* value = _wgetenv(win32::widen(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(std::wstring(value));
  }

  bool relaunch_elevated(std::string_view parameters) const override {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) return false;
      if (length < path.size()) {
        path.resize(length);
        break;
      }
      if (path.size() >= 32768) return false;
      path.resize(path.size() * 2);
    }
    const std::wstring wide_parameters = win32::widen(parameters);
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"runas", path.c_str(), wide_parameters.c_str(), nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
  }
};

}  // namespace

const SystemFacts& real_system_facts() {
  static const Win32System system;
  return system;
}

}  // namespace corvid::platform
