#pragma once
// The services-and-session step's rules, pure: the state of the services that record
// program runs, and the events since boot that show them stopped, reconfigured or a
// journal deleted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "platform/event_log.hpp"
#include "platform/processes.hpp"
#include "platform/service_manager.hpp"

namespace corvid::scan {

// The services whose traces the other steps read, and the driver that feeds the BAM keys.
inline constexpr std::string_view RECORDING_SERVICES_AND_DRIVER[] = {"SysMain", "PcaSvc", "DPS", "EventLog", "bam"};
inline constexpr std::string_view BAM_DRIVER = "bam";
inline constexpr std::string_view EVENT_LOG_SERVICE = "EventLog";
// A service process younger than this, counted from the boot, was started again later.
inline constexpr std::int64_t RESTART_AFTER_BOOT_S = 600;

struct ServiceFacts {
  std::string name;
  platform::ServiceStatus status;
  std::optional<std::int64_t> process_started;  // Unix seconds, when its process could be asked
  bool operator==(const ServiceFacts&) const = default;
};

// Stopped or disabled, or (while running) a process started well after the boot. The
// bam driver is judged by its start type only.
std::vector<core::Finding> judge_service(const ServiceFacts& facts, std::optional<std::int64_t> boot_time);

struct ServiceStateChange {
  std::string text;  // as recorded, e.g. "SysMain/1"
  std::string name;
  std::uint32_t state = 0;
  bool operator==(const ServiceStateChange&) const = default;
};
// The binary data of a 7036 event: the service's key name and its new state, "name/N" in
// UTF-16, rendered as hexadecimal digits (Windows) or base64 (some converters). Nothing
// for data that is not that.
std::optional<ServiceStateChange> service_state_change(std::string_view xml);
// The key name of a 7040 event (param4); empty when there is none.
std::string start_type_change_service(std::string_view xml);
// The channel the event was written to (its System part's Channel); empty without one.
std::string event_channel(std::string_view xml);

// The finding one event gives, when it is a tamper event at or after the boot.
std::optional<core::Finding> judge_tamper_event(std::string_view channel, std::string_view xml, std::int64_t now,
                                                std::int64_t boot_time);

// The queries of the three logs, over the time since the boot (with a minute to spare:
// the rules cut at the boot exactly).
std::string system_tamper_query(std::int64_t now, std::int64_t boot_time);
std::string security_tamper_query(std::int64_t now, std::int64_t boot_time);
std::string application_tamper_query(std::int64_t now, std::int64_t boot_time);

inline constexpr std::size_t SYSTEM_TAMPER_LIMIT = 5000;
inline constexpr std::size_t OTHER_TAMPER_LIMIT = 50;

struct ServicesStepInputs {
  std::int64_t now = 0;
  std::int64_t boot_time = 0;
  bool is_admin = false;
};
core::StepResult scan_services_and_session(const ServicesStepInputs& inputs, const platform::ServiceManager& manager,
                                           const platform::Processes& processes, const platform::EventLog& event_log);

}  // namespace corvid::scan
