#include "platform/registry.hpp"

#include "platform/win32/win.hpp"

namespace corvid::platform {
namespace {

// Subkey names are read into a buffer of this many UTF-16 units; a longer name is
// skipped like any other unreadable item.
constexpr DWORD SUBKEY_NAME_UNITS = 2048;
// Value names are at most 16,383 units; data starts small and grows on demand.
constexpr DWORD VALUE_NAME_UNITS = 16384;
constexpr DWORD FIRST_DATA_BYTES = 4096;

class Win32RegistryKey final : public RegistryKey {
 public:
  explicit Win32RegistryKey(win32::RegKey key) : key_(std::move(key)) {}

  std::vector<std::string> subkey_names() const override {
    std::vector<std::string> names;
    std::wstring name(SUBKEY_NAME_UNITS, L'\0');
    for (DWORD index = 0;; ++index) {
      DWORD units = SUBKEY_NAME_UNITS;
      const LSTATUS status =
          RegEnumKeyExW(key_.get(), index, name.data(), &units, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) continue;
      names.push_back(win32::narrow(std::wstring_view(name.data(), units)));
    }
    return names;
  }

  std::vector<RegistryValue> values() const override {
    std::vector<RegistryValue> values;
    std::wstring name(VALUE_NAME_UNITS, L'\0');
    std::vector<std::uint8_t> data(FIRST_DATA_BYTES);
    for (DWORD index = 0;; ++index) {
      LSTATUS status = ERROR_SUCCESS;
      DWORD units = 0;
      DWORD type = 0;
      DWORD size = 0;
      // A value that grows between the size answer and the read asks again; give up on it
      // after a few rounds rather than chase a value that keeps changing.
      for (int attempt = 0; attempt < 4; ++attempt) {
        units = VALUE_NAME_UNITS;
        size = static_cast<DWORD>(data.size());
        status = RegEnumValueW(key_.get(), index, name.data(), &units, nullptr, &type, data.data(), &size);
        if (status != ERROR_MORE_DATA) break;
        data.resize(std::max<std::size_t>(size, data.size() * 2));
      }
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) continue;
      values.push_back({win32::narrow(std::wstring_view(name.data(), units)), type,
                        std::vector<std::uint8_t>(data.begin(), data.begin() + size)});
    }
    return values;
  }

  std::optional<RegistryValue> value(std::string_view name) const override {
    const std::wstring wide = win32::widen(name);
    std::vector<std::uint8_t> data(FIRST_DATA_BYTES);
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(data.size());
      const LSTATUS status = RegQueryValueExW(key_.get(), wide.c_str(), nullptr, &type, data.data(), &size);
      if (status == ERROR_MORE_DATA) {
        data.resize(std::max<std::size_t>(size, data.size() * 2));
        continue;
      }
      if (status != ERROR_SUCCESS) return std::nullopt;
      data.resize(size);
      return RegistryValue{std::string(name), type, std::move(data)};
    }
    return std::nullopt;
  }

 private:
  win32::RegKey key_;
};

class Win32Registry final : public Registry {
 public:
  std::expected<std::unique_ptr<RegistryKey>, RegistryError> open(RegistryHive hive,
                                                                  std::string_view path) const override {
    const HKEY root = hive == RegistryHive::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    win32::RegKey key;
    const LSTATUS status = RegOpenKeyExW(root, win32::widen(path).c_str(), 0, KEY_READ, key.out());
    if (status != ERROR_SUCCESS) {
      const bool missing = status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
      return std::unexpected(RegistryError{missing ? RegistryErrorKind::not_found : RegistryErrorKind::other,
                                           win32::system_message(static_cast<DWORD>(status))});
    }
    return std::make_unique<Win32RegistryKey>(std::move(key));
  }
};

}  // namespace

const Registry& real_registry() {
  static const Win32Registry registry;
  return registry;
}

}  // namespace corvid::platform
