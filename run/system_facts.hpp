#pragma once
// Facts about the program and the computer that go into every report.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "core/version.hpp"
#include "platform/system.hpp"

namespace corvid::run {

using core::MachineInfo;

// Unix seconds now; 0 when the clock reads before 1970.
std::int64_t unix_now(const platform::SystemFacts& system);
bool is_elevated(const platform::SystemFacts& system);
// "{product} (build {build})", or "Windows" when the version key cannot be opened.
std::string os_description(const platform::SystemFacts& system);
MachineInfo machine_info(const platform::SystemFacts& system, bool is_admin);

}  // namespace corvid::run
