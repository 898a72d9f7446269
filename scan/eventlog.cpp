// Step: the uptime and the Windows event logs. A restart just before the check wipes the
// memory of processes; a cleared log or a clock set far off hides what happened before.
// The rendered events are searched as plain text: the few items needed sit in fixed
// places of the XML that Windows renders, and a damaged rendering must not stop the step.
#include "scan/eventlog.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/calendar.hpp"
#include "core/text.hpp"
#include "scan/context.hpp"
#include "scan/steps.hpp"

namespace corvid::scan {
namespace {

constexpr std::string_view TITLE_UPTIME = "Czas pracy systemu";
constexpr std::string_view DETAIL_UPTIME = "Komputer dziala od {} min.";
constexpr std::string_view TITLE_RESTART = "Restart tuz przed skanem";
constexpr std::string_view DETAIL_RESTART =
    "Komputer zostal uruchomiony {} min przed skanem - restart czysci pamiec procesow i czesc sladow.";
constexpr std::string_view TITLE_RECENT_RESTART = "Niedawny restart";
constexpr std::string_view DETAIL_RECENT_RESTART = "Komputer zostal uruchomiony {} min przed skanem.";
constexpr std::string_view TITLE_CLOCK = "Zmiana czasu systemowego";
constexpr std::string_view DETAIL_CLOCK = "Czas systemu przestawiono o {} h ({}). Moze to falszowac daty plikow.";
constexpr std::string_view TITLE_CLEARED = "Dziennik zdarzen wyczyszczony";
constexpr std::string_view DETAIL_CLEARED =
    "Ktos wyczyscil dziennik Windows ({}). Zacieranie sladow przed skanem jest podejrzane.";
constexpr std::string_view EVIDENCE_CLEARED = "System 104 {}";
constexpr std::string_view TITLE_SECURITY_CLEARED = "Dziennik zabezpieczen wyczyszczony";
constexpr std::string_view DETAIL_SECURITY_CLEARED = "Dziennik Security zostal wyczyszczony ({}).";
constexpr std::string_view EVIDENCE_SECURITY_CLEARED = "Security 1102";
constexpr std::string_view ERROR_SYSTEM_LOG = "dziennik System: {}";
constexpr std::string_view ERROR_SECURITY_LOG = "dziennik Security: {}";
constexpr std::string_view ERROR_SECURITY_NEEDS_ADMIN = "dziennik Security wymaga administratora";
constexpr std::string_view SYSTEM_QUERY =
    "*[System[(EventID=104 or EventID=6005 or EventID=6006 or EventID=6008 or EventID=1) and "
    "TimeCreated[timediff(@SystemTime) <= {}]]]";
constexpr std::string_view SECURITY_QUERY =
    "*[System[(EventID=1102) and TimeCreated[timediff(@SystemTime) <= {}]]]";

constexpr std::uint32_t EVENT_CLOCK_CHANGE = 1;
constexpr std::uint32_t EVENT_LOG_CLEARED = 104;
constexpr std::uint32_t EVENT_BOOT = 6005;
constexpr std::uint64_t MS_PER_MINUTE = 60'000;
constexpr std::uint64_t RESTART_JUST_BEFORE_MS = 599'999;
constexpr std::uint64_t RESTART_RECENT_MS = 1'799'999;
constexpr std::uint64_t MS_PER_DAY = 86'400'000;
constexpr std::int64_t SECONDS_PER_HOUR = 3'600;
constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::int64_t DAYS_FORM_FROM = 2 * SECONDS_PER_DAY;  // days only after 48 hours
constexpr std::int64_t CLOCK_CHANGE_MIN_SECONDS = 3'600;
constexpr std::size_t MAX_CLOCK_FINDINGS = 3;
constexpr std::size_t TIME_STAMP_CHARS = 19;


std::optional<int> fixed_number(std::string_view text, std::size_t at, std::size_t width) {
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The first time stamp right after `marker`.
std::optional<std::int64_t> stamp_after(std::string_view xml, std::string_view marker) {
  const std::size_t at = xml.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return parse_event_time(xml.substr(at + marker.size()));
}


core::Severity severity_by_age(std::int64_t now, std::optional<std::int64_t> time) {
  return time && now - *time < SECONDS_PER_DAY ? core::Severity::high : core::Severity::low;
}

core::Finding event_finding(core::Severity severity, std::string_view title, std::string detail,
                            std::optional<std::int64_t> time) {
  return core::make_finding(severity, core::Category::eventlog, std::string(title), std::move(detail), std::nullopt, time);
}

void add_uptime_findings(core::StepResult& result, std::int64_t now, std::uint64_t uptime_ms) {
  const std::uint64_t minutes = uptime_ms / MS_PER_MINUTE;
  result.findings.push_back({core::Severity::info, core::Category::system, std::string(TITLE_UPTIME),
                             fmt::format(DETAIL_UPTIME, minutes), std::nullopt,
                             now - static_cast<std::int64_t>(uptime_ms / 1000), std::nullopt});
  if (uptime_ms <= RESTART_JUST_BEFORE_MS) {
    result.findings.push_back({core::Severity::medium, core::Category::system, std::string(TITLE_RESTART),
                               fmt::format(DETAIL_RESTART, minutes), std::nullopt, std::nullopt, std::nullopt});
  } else if (uptime_ms <= RESTART_RECENT_MS) {
    result.findings.push_back({core::Severity::low, core::Category::system, std::string(TITLE_RECENT_RESTART),
                               fmt::format(DETAIL_RECENT_RESTART, minutes), std::nullopt, std::nullopt,
                               std::nullopt});
  }
}

void read_system_log(core::StepResult& result, const EventLogInputs& inputs, const platform::EventLog& event_log) {
  const auto events =
      event_log.read_event_log("System", system_log_query(inputs.lookback_days), SYSTEM_LOG_LIMIT);
  if (!events) {
    result.errors.push_back(fmt::format(ERROR_SYSTEM_LOG, events.error()));
    return;
  }
  core::add_stat(result, "events", events->size());
  std::size_t boots = 0;
  std::size_t clock_findings = 0;
  for (const std::string& xml : *events) {
    const auto id = event_id(xml);
    if (!id) continue;
    const auto time = event_time(xml);
    if (*id == EVENT_BOOT) {
      ++boots;
    } else if (*id == EVENT_CLOCK_CHANGE) {
      if (clock_findings >= MAX_CLOCK_FINDINGS || !time) continue;
      const auto change = clock_change(xml);
      if (!change) continue;
      const std::int64_t shift_s = change->new_time - change->old_time;
      if ((shift_s > CLOCK_CHANGE_MIN_SECONDS || shift_s < -CLOCK_CHANGE_MIN_SECONDS) &&
          inputs.now - *time <= SECONDS_PER_DAY - 1) {
        result.findings.push_back(event_finding(
            core::Severity::low, TITLE_CLOCK,
            fmt::format(DETAIL_CLOCK, shift_s / SECONDS_PER_HOUR, core::age_text(inputs.now - *time, core::NEVER_DAYS)), time));
        ++clock_findings;
      }
    } else if (*id == EVENT_LOG_CLEARED) {
      result.findings.push_back(core::with_evidence(
          event_finding(severity_by_age(inputs.now, time), TITLE_CLEARED,
                        fmt::format(DETAIL_CLEARED, age_text(inputs.now, time)), time),
          fmt::format(EVIDENCE_CLEARED, cleared_channel(xml))));
    }
  }
  core::add_stat(result, "boots", boots);
}

void read_security_log(core::StepResult& result, const EventLogInputs& inputs, const platform::EventLog& event_log) {
  if (!inputs.is_admin) {
    result.errors.emplace_back(ERROR_SECURITY_NEEDS_ADMIN);
    return;
  }
  const auto events =
      event_log.read_event_log("Security", security_log_query(inputs.lookback_days), SECURITY_LOG_LIMIT);
  if (!events) {
    result.errors.push_back(fmt::format(ERROR_SECURITY_LOG, events.error()));
    return;
  }
  // The query asks for 1102 only, so any event with a readable id counts.
  for (const std::string& xml : *events) {
    if (!event_id(xml)) continue;
    const auto time = event_time(xml);
    result.findings.push_back(core::with_evidence(
        event_finding(severity_by_age(inputs.now, time), TITLE_SECURITY_CLEARED,
                      fmt::format(DETAIL_SECURITY_CLEARED, age_text(inputs.now, time)), time),
        EVIDENCE_SECURITY_CLEARED));
  }
}

}  // namespace

std::optional<std::string_view> element_text(std::string_view xml, std::string_view open, std::string_view close) {
  const std::size_t start = xml.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t tag_end = xml.find('>', start + open.size());
  if (tag_end == std::string_view::npos) return std::nullopt;
  const std::size_t end = xml.find(close, tag_end + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return xml.substr(tag_end + 1, end - tag_end - 1);
}

std::optional<std::uint32_t> event_id(std::string_view xml) {
  const auto text = element_text(xml, "<EventID", "</EventID>");
  if (!text) return std::nullopt;
  std::string_view digits = core::trim_unicode_space(*text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::int64_t> parse_event_time(std::string_view stamp) {
  if (stamp.size() < TIME_STAMP_CHARS) return std::nullopt;
  const auto year = fixed_number(stamp, 0, 4);
  const auto month = fixed_number(stamp, 5, 2);
  const auto day = fixed_number(stamp, 8, 2);
  const auto hour = fixed_number(stamp, 11, 2);
  const auto minute = fixed_number(stamp, 14, 2);
  const auto second = fixed_number(stamp, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  const core::CivilDate date{*year, static_cast<int>(*month), static_cast<int>(*day)};
  return core::days_from_civil(date) * SECONDS_PER_DAY + *hour * SECONDS_PER_HOUR + *minute * 60 + *second;
}

std::optional<std::int64_t> event_time(std::string_view xml) {
  constexpr std::string_view marker = "SystemTime=";
  const std::size_t at = xml.find(marker);
  if (at == std::string_view::npos || at + marker.size() >= xml.size()) return std::nullopt;
  const char quote = xml[at + marker.size()];
  if (quote != '\'' && quote != '"') return std::nullopt;
  const std::size_t start = at + marker.size() + 1;
  const std::size_t end = xml.find(quote, start);
  if (end == std::string_view::npos) return std::nullopt;
  return parse_event_time(xml.substr(start, end - start));
}

std::string first_data(std::string_view xml) {
  const auto text = element_text(xml, "<Data", "</Data>");
  return text ? std::string(*text) : std::string();
}

std::string cleared_channel(std::string_view xml) {
  if (core::contains(xml, "<Data")) return first_data(xml);
  // The System part names the log the event was written to; only the UserData part names
  // the log that was cleared.
  const std::size_t user_data = xml.find("<UserData");
  if (user_data == std::string_view::npos) return {};
  const auto channel = element_text(xml.substr(user_data), "<Channel", "</Channel>");
  return channel ? std::string(*channel) : std::string();
}

std::optional<ClockChange> clock_change(std::string_view xml) {
  if (!core::contains(xml, "Kernel-General")) return std::nullopt;
  const auto new_time = stamp_after(xml, "Name='NewTime'>");
  const auto old_time = stamp_after(xml, "Name='OldTime'>");
  if (!new_time || !old_time) return std::nullopt;
  return ClockChange{*new_time, *old_time};
}

std::string age_text(std::int64_t now, std::optional<std::int64_t> time) {
  if (!time) return {};
  return core::age_text(now - *time, {SECONDS_PER_HOUR, DAYS_FORM_FROM});
}

std::string system_log_query(std::uint64_t lookback_days) {
  return fmt::format(SYSTEM_QUERY, std::max<std::uint64_t>(lookback_days, 1) * MS_PER_DAY);
}

std::string security_log_query(std::uint64_t lookback_days) {
  return fmt::format(SECURITY_QUERY, std::max<std::uint64_t>(lookback_days, 1) * MS_PER_DAY);
}

core::StepResult scan_event_logs(const EventLogInputs& inputs, const platform::EventLog& event_log) {
  core::StepResult result;
  add_uptime_findings(result, inputs.now, inputs.uptime_ms);
  read_system_log(result, inputs, event_log);
  read_security_log(result, inputs, event_log);
  return result;
}

core::StepResult scan_event_logs(const scan::ScanContext& context) {
  const platform::Services& services = *context.services;
  return scan_event_logs({context.started, context.lookback_days, context.is_admin, services.system.tick_count_ms()},
                         services.event_log);
}

}  // namespace corvid::scan
