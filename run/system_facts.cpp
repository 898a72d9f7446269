#include "run/system_facts.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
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

std::int64_t boot_time(const platform::SystemFacts& system, std::int64_t now) {
  return now - static_cast<std::int64_t>(system.tick_count_ms() / 1000);
}

std::optional<std::int64_t> logon_time(const platform::Processes& processes) {
  const auto own_session = processes.session_id(processes.current_process_id());
  const auto listed = processes.list_processes();
  if (!own_session || !listed) return std::nullopt;
  std::optional<std::int64_t> earliest;
  for (const platform::ProcessEntry& entry : *listed) {
    if (core::ascii_lower(entry.exe_name) != "explorer.exe") continue;
    if (processes.session_id(entry.pid) != own_session) continue;
    const auto started = processes.creation_time(entry.pid);
    if (started && (!earliest || *started < *earliest)) earliest = started;
  }
  return earliest;
}

}  // namespace corvid::run
