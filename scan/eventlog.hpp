#pragma once
// The event log step's rules: what it reads from one rendered event, and the findings it
// makes of the uptime and the two logs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "platform/event_log.hpp"

namespace corvid::scan {

inline constexpr std::size_t SYSTEM_LOG_LIMIT = 2000;
inline constexpr std::size_t SECURITY_LOG_LIMIT = 50;

// The text between the first `open`, the first '>' after it, and the next `close`.
std::optional<std::string_view> element_text(std::string_view xml, std::string_view open, std::string_view close);
// The event id; nothing when the text holds no readable one (the event is then ignored).
std::optional<std::uint32_t> event_id(std::string_view xml);
// A time stamp "YYYY-MM-DDThh:mm:ss..." read as UTC, anything after the seconds ignored.
std::optional<std::int64_t> parse_event_time(std::string_view stamp);
// When the event was logged (its SystemTime).
std::optional<std::int64_t> event_time(std::string_view xml);
// The text of the first Data element; empty when there is none.
std::string first_data(std::string_view xml);
// The channel a cleared-log event names: its first Data value, or, when it has no Data
// element, the Channel inside its UserData (the shape Windows writes); empty otherwise.
std::string cleared_channel(std::string_view xml);

struct ClockChange {
  std::int64_t new_time = 0;
  std::int64_t old_time = 0;
  bool operator==(const ClockChange&) const = default;
};
// The new and old clock of a Kernel-General event; nothing unless both stamps read.
std::optional<ClockChange> clock_change(std::string_view xml);

// "{} min temu", "{} h temu" or "{} dni temu" for an event at `time`; empty without one.
std::string age_text(std::int64_t now, std::optional<std::int64_t> time);

// The XPath queries over the look-back window.
std::string system_log_query(std::uint64_t lookback_days);
std::string security_log_query(std::uint64_t lookback_days);

struct EventLogInputs {
  std::int64_t now = 0;
  std::uint64_t lookback_days = 0;
  bool is_admin = false;
  std::uint64_t uptime_ms = 0;
};
core::StepResult scan_event_logs(const EventLogInputs& inputs, const platform::EventLog& event_log);

}  // namespace corvid::scan
