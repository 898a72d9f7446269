#pragma once
// Registry reads: open a key under one of the two hives the scan looks at, list its
// subkeys and values, read one value. The win32 side wraps the Reg* calls; elsewhere
// every open answers "unavailable", and tests hand in recorded trees.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::platform {

enum class RegistryHive : std::uint8_t { local_machine, current_user };

struct RegistryValue {
  std::string name;  // UTF-16 name decoded leniently; the default value has an empty name
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

enum class RegistryErrorKind : std::uint8_t {
  not_found,    // the key does not exist
  unavailable,  // this system has no registry
  other,        // denied, or any other failure
};

struct RegistryError {
  RegistryErrorKind kind = RegistryErrorKind::other;
  std::string text;  // the system's text for the failure
};

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Subkey names in enumeration order; a name that cannot be read is skipped.
  virtual std::vector<std::string> subkey_names() const = 0;
  // Every value in enumeration order; a value that cannot be read is skipped.
  virtual std::vector<RegistryValue> values() const = 0;
  // One value by name; nothing when it is missing or cannot be read.
  virtual std::optional<RegistryValue> value(std::string_view name) const = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens `path` (backslash-separated) for reading.
  virtual std::expected<std::unique_ptr<RegistryKey>, RegistryError> open(RegistryHive hive,
                                                                          std::string_view path) const = 0;
};

const Registry& real_registry();

}  // namespace corvid::platform
