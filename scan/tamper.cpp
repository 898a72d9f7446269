// Step: services and session. Windows records program runs through a few services (and
// the bam driver); a player who wants no traces stops or disables them, restarts them to
// empty what they hold in memory, or deletes the change journal. The service manager
// shows their state now; the logs since the boot show what was done to them.
#include "scan/tamper.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "scan/context.hpp"
#include "scan/eventlog.hpp"
#include "scan/steps.hpp"

namespace corvid::scan {
namespace {

using core::Finding;
using core::Severity;

constexpr std::string_view SERVICE_STOPPED_TITLE = "Usluga {} zatrzymana";
constexpr std::string_view SERVICE_STOPPED_DETAIL = "Usluga {} nie dziala. {}";
constexpr std::string_view SERVICE_DISABLED_TITLE = "Usluga {} wylaczona";
constexpr std::string_view SERVICE_DISABLED_DETAIL = "Usluga {} ma typ uruchamiania \"wylaczona\". {}";
constexpr std::string_view DRIVER_DISABLED_TITLE = "Sterownik {} wylaczony";
constexpr std::string_view DRIVER_DISABLED_DETAIL = "Sterownik {} ma typ uruchamiania \"wylaczony\". {}";
constexpr std::string_view SERVICE_EVIDENCE = "{}: stan {}, start {}";
constexpr std::string_view RESTARTED_TITLE = "Usluga {} uruchomiona ponownie";
constexpr std::string_view RESTARTED_DETAIL =
    "Proces uslugi {} wystartowal {} min po uruchomieniu komputera - ponowny start czysci to, co usluga trzymala "
    "w pamieci.";
constexpr std::string_view RESTARTED_EVIDENCE = "{}: pid {}";

constexpr std::string_view STOP_EVENT_TITLE = "Usluga {} zatrzymana po starcie systemu";
constexpr std::string_view STOP_EVENT_DETAIL =
    "Usluga {} zostala zatrzymana po uruchomieniu komputera ({}). {}";
constexpr std::string_view STOP_EVENT_EVIDENCE = "System 7036 {}";
constexpr std::string_view START_TYPE_TITLE = "Zmieniono typ uruchamiania uslugi {}";
constexpr std::string_view START_TYPE_DETAIL = "Typ uruchamiania uslugi {} zmieniono po uruchomieniu komputera ({}).";
constexpr std::string_view START_TYPE_EVIDENCE = "System 7040 {}";
constexpr std::string_view LOGGING_STOPPED_TITLE = "Usluga dziennika zdarzen zamknieta";
constexpr std::string_view LOGGING_STOPPED_DETAIL =
    "Usluga dziennika zdarzen zostala zamknieta po uruchomieniu komputera ({}) - do jej ponownego startu zdarzenia "
    "nie byly zapisywane.";
constexpr std::string_view LOGGING_STOPPED_EVIDENCE = "Security 1100";
constexpr std::string_view JOURNAL_DELETED_TITLE = "Dziennik zmian NTFS usuniety";
constexpr std::string_view JOURNAL_DELETED_DETAIL =
    "Dziennik zmian NTFS zostal usuniety po uruchomieniu komputera ({}) - to zaciera slady usunietych i "
    "przemianowanych plikow.";
constexpr std::string_view JOURNAL_DELETED_EVIDENCE = "Application {}";

constexpr std::string_view ERROR_SERVICE = "usluga {}: {}";
constexpr std::string_view ERROR_LOG = "dziennik {}: {}";
constexpr std::string_view ERROR_SECURITY_NEEDS_ADMIN = "dziennik Security wymaga administratora";
constexpr std::string_view TAMPER_QUERY = "*[System[(EventID={}) and TimeCreated[timediff(@SystemTime) <= {}]]]";

constexpr std::uint32_t EVENT_SERVICE_STATE = 7036;
constexpr std::uint32_t EVENT_START_TYPE = 7040;
constexpr std::uint32_t EVENT_LOGGING_STOPPED = 1100;
// The Ntfs provider's event for a deleted change journal, written to the Application log.
constexpr std::uint32_t EVENT_JOURNAL_DELETED = 3079;
constexpr std::string_view NTFS_PROVIDER = "Ntfs";
constexpr std::int64_t QUERY_SLACK_S = 60;
constexpr std::size_t MAX_BINARY_TEXT = 1024;

struct WatchedService {
  std::string_view name;
  std::string_view why;  // what stops being recorded without it
};

constexpr std::array<WatchedService, std::size(RECORDING_SERVICES_AND_DRIVER)> WATCHED = {{
    {"SysMain", "Bez niej Windows nie tworzy plikow Prefetch."},
    {"PcaSvc", "Bez niej Asystent zgodnosci programow nie zapisuje uruchamianych programow."},
    {"DPS", "Bez niej Windows nie zbiera danych diagnostycznych o uruchamianych programach."},
    {"EventLog", "Bez niej Windows nie zapisuje dziennikow zdarzen."},
    {"bam", "Bez niego Windows nie zapisuje w rejestrze czasow uruchomien programow."},
}};

static_assert([] {
  for (std::size_t i = 0; i < WATCHED.size(); ++i)
    if (WATCHED[i].name != RECORDING_SERVICES_AND_DRIVER[i]) return false;
  return true;
}());

// The watched service of this key name, compared as Windows compares them.
const WatchedService* watched(std::string_view name) {
  const std::string lowered = core::ascii_lower(name);
  for (const WatchedService& service : WATCHED)
    if (core::ascii_lower(service.name) == lowered) return &service;
  return nullptr;
}

Severity weight(const WatchedService& service) {
  return service.name == EVENT_LOG_SERVICE ? Severity::high : Severity::medium;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]), low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = base64_value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

std::optional<std::uint32_t> small_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

Finding system_finding(Severity severity, std::string title, std::string detail, std::string evidence,
                       std::optional<std::int64_t> time = std::nullopt) {
  return core::with_evidence(core::make_finding(severity, core::Category::system, std::move(title), std::move(detail),
                                                std::nullopt, time),
                             evidence);
}

Finding event_finding(Severity severity, std::string title, std::string detail, std::int64_t time,
                      std::string_view evidence) {
  return core::with_evidence(
      core::make_finding(severity, core::Category::eventlog, std::move(title), std::move(detail), std::nullopt, time),
      evidence);
}

std::string query_since_boot(std::string_view ids, std::int64_t now, std::int64_t boot_time) {
  const std::int64_t since_boot_s = std::max<std::int64_t>(now - boot_time, 0) + QUERY_SLACK_S;
  return fmt::format(TAMPER_QUERY, ids, since_boot_s * 1000);
}

}  // namespace

std::vector<Finding> judge_service(const ServiceFacts& facts, std::optional<std::int64_t> boot_time) {
  std::vector<Finding> findings;
  const WatchedService* service = watched(facts.name);
  if (service == nullptr) return findings;
  const std::string evidence =
      fmt::format(SERVICE_EVIDENCE, facts.name, facts.status.state, facts.status.start_type);
  const bool disabled = facts.status.start_type == platform::SERVICE_START_DISABLED_TYPE;
  if (service->name == BAM_DRIVER) {
    if (disabled)
      findings.push_back(system_finding(weight(*service), fmt::format(DRIVER_DISABLED_TITLE, facts.name),
                                        fmt::format(DRIVER_DISABLED_DETAIL, facts.name, service->why), evidence));
    return findings;
  }
  if (disabled) {
    findings.push_back(system_finding(weight(*service), fmt::format(SERVICE_DISABLED_TITLE, facts.name),
                                      fmt::format(SERVICE_DISABLED_DETAIL, facts.name, service->why), evidence));
  } else if (facts.status.state == platform::SERVICE_STATE_STOPPED ||
             facts.status.state == platform::SERVICE_STATE_STOP_PENDING) {
    findings.push_back(system_finding(weight(*service), fmt::format(SERVICE_STOPPED_TITLE, facts.name),
                                      fmt::format(SERVICE_STOPPED_DETAIL, facts.name, service->why), evidence));
  }
  if (facts.status.state == platform::SERVICE_STATE_RUNNING && facts.status.process_id != 0 && boot_time &&
      facts.process_started && *facts.process_started - *boot_time > RESTART_AFTER_BOOT_S) {
    findings.push_back(system_finding(
        weight(*service), fmt::format(RESTARTED_TITLE, facts.name),
        fmt::format(RESTARTED_DETAIL, facts.name, (*facts.process_started - *boot_time) / 60),
        fmt::format(RESTARTED_EVIDENCE, facts.name, facts.status.process_id), facts.process_started));
  }
  return findings;
}

std::optional<ServiceStateChange> service_state_change(std::string_view xml) {
  const auto binary = element_text(xml, "<Binary", "</Binary>");
  if (!binary) return std::nullopt;
  const std::string_view text = core::trim_unicode_space(*binary);
  if (text.empty() || text.size() > MAX_BINARY_TEXT) return std::nullopt;
  auto bytes = from_hex(text);
  if (!bytes) bytes = from_base64(text);
  if (!bytes) return std::nullopt;
  std::size_t end = 0;
  while (end + 1 < bytes->size() && ((*bytes)[end] != 0 || (*bytes)[end + 1] != 0)) end += 2;
  const std::string decoded = core::utf8_from_utf16le(std::span(bytes->data(), end));
  const std::size_t slash = decoded.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  const auto state = small_number(std::string_view(decoded).substr(slash + 1));
  if (!state) return std::nullopt;
  return ServiceStateChange{decoded, decoded.substr(0, slash), *state};
}

std::string start_type_change_service(std::string_view xml) {
  const std::size_t at = xml.find("Name=\"param4\"") != std::string_view::npos ? xml.find("Name=\"param4\"")
                                                                               : xml.find("Name='param4'");
  if (at == std::string_view::npos) return {};
  const std::size_t tag_end = xml.find('>', at);
  if (tag_end == std::string_view::npos) return {};
  const std::size_t end = xml.find("</Data>", tag_end + 1);
  if (end == std::string_view::npos) return {};
  return std::string(core::trim_unicode_space(xml.substr(tag_end + 1, end - tag_end - 1)));
}

std::string event_channel(std::string_view xml) {
  const auto channel = element_text(xml, "<Channel", "</Channel>");
  return channel ? std::string(core::trim_unicode_space(*channel)) : std::string();
}

std::optional<Finding> judge_tamper_event(std::string_view channel, std::string_view xml, std::int64_t now,
                                          std::int64_t boot_time) {
  const auto id = event_id(xml);
  const auto time = event_time(xml);
  if (!id || !time || *time < boot_time) return std::nullopt;
  const std::string ago = age_text(now, time);
  if (*id == EVENT_SERVICE_STATE) {
    const auto change = service_state_change(xml);
    if (!change || change->state != platform::SERVICE_STATE_STOPPED) return std::nullopt;
    const WatchedService* service = watched(change->name);
    if (service == nullptr) return std::nullopt;
    return event_finding(weight(*service), fmt::format(STOP_EVENT_TITLE, change->name),
                         fmt::format(STOP_EVENT_DETAIL, change->name, ago, service->why), *time,
                         fmt::format(STOP_EVENT_EVIDENCE, change->text));
  }
  if (*id == EVENT_START_TYPE) {
    const std::string name = start_type_change_service(xml);
    const WatchedService* service = watched(name);
    if (service == nullptr) return std::nullopt;
    return event_finding(Severity::medium, fmt::format(START_TYPE_TITLE, name),
                         fmt::format(START_TYPE_DETAIL, name, ago), *time, fmt::format(START_TYPE_EVIDENCE, name));
  }
  if (*id == EVENT_LOGGING_STOPPED && channel == "Security") {
    return event_finding(Severity::high, std::string(LOGGING_STOPPED_TITLE), fmt::format(LOGGING_STOPPED_DETAIL, ago),
                         *time, LOGGING_STOPPED_EVIDENCE);
  }
  if (*id == EVENT_JOURNAL_DELETED && channel == "Application" && core::contains(xml, NTFS_PROVIDER)) {
    return event_finding(Severity::high, std::string(JOURNAL_DELETED_TITLE), fmt::format(JOURNAL_DELETED_DETAIL, ago),
                         *time, fmt::format(JOURNAL_DELETED_EVIDENCE, *id));
  }
  return std::nullopt;
}

std::string system_tamper_query(std::int64_t now, std::int64_t boot_time) {
  return query_since_boot(fmt::format("{} or EventID={}", EVENT_SERVICE_STATE, EVENT_START_TYPE), now, boot_time);
}

std::string security_tamper_query(std::int64_t now, std::int64_t boot_time) {
  return query_since_boot(fmt::format("{}", EVENT_LOGGING_STOPPED), now, boot_time);
}

std::string application_tamper_query(std::int64_t now, std::int64_t boot_time) {
  return query_since_boot(fmt::format("{}", EVENT_JOURNAL_DELETED), now, boot_time);
}

core::StepResult scan_services_and_session(const ServicesStepInputs& inputs, const platform::ServiceManager& manager,
                                           const platform::Processes& processes, const platform::EventLog& event_log) {
  core::StepResult result;
  std::uint64_t queried = 0;
  for (const WatchedService& service : WATCHED) {
    const auto status = manager.query_service(service.name);
    if (!status) {
      if (status.error().kind == platform::ServiceErrorKind::unavailable) {
        result.errors.push_back(status.error().text);
        break;
      }
      ++queried;
      // A service this Windows does not have (an older release) says nothing.
      if (status.error().kind == platform::ServiceErrorKind::failed)
        result.errors.push_back(fmt::format(ERROR_SERVICE, service.name, status.error().text));
      continue;
    }
    ++queried;
    ServiceFacts facts{std::string(service.name), *status, std::nullopt};
    if (status->process_id != 0) facts.process_started = processes.creation_time(status->process_id);
    for (Finding& finding : judge_service(facts, inputs.boot_time)) result.findings.push_back(std::move(finding));
  }
  core::add_stat(result, "services", queried);

  struct Log {
    std::string_view channel;
    std::string query;
    std::size_t limit;
    bool needs_admin;
  };
  const Log logs[] = {
      {"System", system_tamper_query(inputs.now, inputs.boot_time), SYSTEM_TAMPER_LIMIT, false},
      {"Security", security_tamper_query(inputs.now, inputs.boot_time), OTHER_TAMPER_LIMIT, true},
      {"Application", application_tamper_query(inputs.now, inputs.boot_time), OTHER_TAMPER_LIMIT, false},
  };
  for (const Log& log : logs) {
    if (log.needs_admin && !inputs.is_admin) {
      result.errors.emplace_back(ERROR_SECURITY_NEEDS_ADMIN);
      continue;
    }
    const auto events = event_log.read_event_log(log.channel, log.query, log.limit);
    if (!events) {
      result.errors.push_back(fmt::format(ERROR_LOG, log.channel, events.error()));
      continue;
    }
    for (const std::string& xml : *events)
      if (auto finding = judge_tamper_event(log.channel, xml, inputs.now, inputs.boot_time))
        result.findings.push_back(std::move(*finding));
  }
  return result;
}

core::StepResult scan_services_and_session(const scan::ScanContext& context) {
  const platform::Services& services = *context.services;
  return scan_services_and_session({context.started, context.boot_time, context.is_admin}, services.service_manager,
                                   services.processes, services.event_log);
}

}  // namespace corvid::scan
