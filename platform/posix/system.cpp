// Linux answers for the system facts: root stands for an elevated token, os-release and
// the kernel release stand for the Windows version key.
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/time.hpp"
#include "platform/system.hpp"

namespace corvid::platform {
namespace {

// PRETTY_NAME of /etc/os-release, unquoted.
std::string pretty_name() {
  std::ifstream file("/etc/os-release");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return "Linux";
}

class PosixSystem final : public SystemFacts {
 public:
  bool is_elevated() const override { return geteuid() == 0; }

  std::uint64_t now_filetime() const override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto seconds = static_cast<std::int64_t>(now.tv_sec) + core::SECONDS_1601_TO_1970;
    if (seconds < 0) return 0;
    return static_cast<std::uint64_t>(seconds) * core::FILETIME_TICKS_PER_SECOND +
           static_cast<std::uint64_t>(now.tv_nsec) / 100;
  }

  std::uint64_t tick_count_ms() const override {
    timespec up{};
    clock_gettime(CLOCK_BOOTTIME, &up);
    return static_cast<std::uint64_t>(up.tv_sec) * 1000 + static_cast<std::uint64_t>(up.tv_nsec) / 1'000'000;
  }

  std::optional<OsVersion> os_version() const override {
    utsname names{};
    OsVersion version{pretty_name(), {}};
    if (uname(&names) == 0) version.build = names.release;
    return version;
  }

  std::optional<std::filesystem::path> env_path(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
  }

  bool relaunch_elevated(std::string_view) const override { return false; }
};

}  // namespace

const SystemFacts& real_system_facts() {
  static const PosixSystem system;
  return system;
}

}  // namespace corvid::platform
