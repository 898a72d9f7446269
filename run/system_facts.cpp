#include "run/system_facts.hpp"

#include <fmt/format.h>

#include "core/time.hpp"

namespace corvid::run {

std::int64_t unix_now(const platform::SystemFacts& system) {
  return core::clock_filetime_to_unix(system.now_filetime());
}

bool is_elevated(const platform::SystemFacts& system) { return system.is_elevated(); }

std::string os_description(const platform::SystemFacts& system) {
  const auto version = system.os_version();
  if (!version) return "Windows";
  return fmt::format("{} (build {})", version->product, version->build);
}

MachineInfo machine_info(const platform::SystemFacts& system, bool is_admin) {
  MachineInfo info;
  info.os = os_description(system);
  info.uptime_s = system.tick_count_ms() / 1000;
  info.is_admin = is_admin;
  return info;
}

}  // namespace corvid::run
