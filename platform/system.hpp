#pragma once
// System facts and system-level requests: the token, the clock, the version key,
// the environment, and the elevated restart. win32/ and posix/ implement it; tests
// hand in recorded answers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvid::platform {

struct OsVersion {
  std::string product;  // empty when the value is missing or unreadable
  std::string build;
};

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;

  // Whether the process token is elevated; false when the token cannot be read.
  virtual bool is_elevated() const = 0;
  // The system time as FILETIME (100 ns units since 1601-01-01 UTC).
  virtual std::uint64_t now_filetime() const = 0;
  // Milliseconds since the computer started.
  virtual std::uint64_t tick_count_ms() const = 0;
  // Product name and build; nothing when the version key cannot be opened.
  virtual std::optional<OsVersion> os_version() const = 0;
  // The raw value of an environment variable; nothing when it is not set.
  virtual std::optional<std::filesystem::path> env_path(std::string_view name) const = 0;
  // Asks the system to start this program again with administrator rights and the given
  // parameter text; true when the request was accepted.
  virtual bool relaunch_elevated(std::string_view parameters) const = 0;
};

// The facts of the machine this program runs on; lives for the whole process.
const SystemFacts& real_system_facts();

}  // namespace corvid::platform
