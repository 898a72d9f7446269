#pragma once
// Facts about the program and the computer that go into every report.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "core/version.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"

namespace corvid::run {

using core::MachineInfo;

// Unix seconds now; 0 when the clock reads before 1970.
std::int64_t unix_now(const platform::SystemFacts& system);
bool is_elevated(const platform::SystemFacts& system);
// "{product} (build {build})", or "Windows" when the version key cannot be opened.
std::string os_description(const platform::SystemFacts& system);
MachineInfo machine_info(const platform::SystemFacts& system, bool is_admin);
// When the computer started: `now` minus the uptime.
std::int64_t boot_time(const platform::SystemFacts& system, std::int64_t now);
// When the user logged on: the earliest start of explorer.exe in this program's own
// session; nothing when there is none or no start can be read.
std::optional<std::int64_t> logon_time(const platform::Processes& processes);

}  // namespace corvid::run
