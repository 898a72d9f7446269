#include "scan/tamper.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/event_stamp.hpp"

#include <chrono>

#include "scan/context.hpp"
#include "scan/steps.hpp"
#include "support/fakes.hpp"

namespace corvid::scan {
namespace {

using core::Category;
using core::Finding;
using core::Severity;
using platform::ServiceErrorKind;
using platform::ServiceStatus;

constexpr std::int64_t NOW = 1'700'000'000;   // 2023-11-14 22:13:20 UTC
constexpr std::int64_t BOOT = NOW - 7'200;    // two hours before

std::string stamp(std::int64_t unix_seconds) { return testing::event_stamp(unix_seconds, "5000000"); }

// An event as Windows renders it; `extra` is its EventData or UserData.
std::string event(std::uint32_t id, std::int64_t created, std::string_view channel, std::string_view extra,
                  std::string_view provider = "Service Control Manager") {
  return fmt::format(
      "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='{}'/>"
      "<EventID Qualifiers='16384'>{}</EventID><Level>4</Level><TimeCreated SystemTime='{}'/>"
      "<EventRecordID>12</EventRecordID><Channel>{}</Channel><Computer>DESKTOP-TEST</Computer></System>{}</Event>",
      provider, id, stamp(created), channel, extra);
}

// The UTF-16 text with its closing NUL, as hexadecimal digits (Windows) or base64.
std::string hex_utf16(std::string_view text) {
  std::string out;
  for (const char c : text) out += fmt::format("{:02X}00", static_cast<unsigned char>(c));
  return out + "0000";
}

std::string state_change(std::int64_t created, std::string_view binary, std::string_view display = "Superfetch") {
  return event(7036, created, "System",
               fmt::format("<EventData><Data Name='param1'>{}</Data><Data Name='param2'>zatrzymano</Data>"
                           "<Binary>{}</Binary></EventData>",
                           display, binary));
}

std::string start_type_change(std::int64_t created, std::string_view key_name) {
  return event(7040, created, "System",
               fmt::format("<EventData><Data Name='param1'>Superfetch</Data><Data Name='param2'>auto start</Data>"
                           "<Data Name='param3'>disabled</Data><Data Name='param4'>{}</Data></EventData>",
                           key_name));
}

std::string logging_stopped(std::int64_t created) {
  return event(1100, created, "Security",
               "<UserData><ServiceShutdown xmlns='http://manifests.microsoft.com/win/2004/08/windows/eventlog'/>"
               "</UserData>",
               "Microsoft-Windows-Eventlog");
}

std::string journal_deleted(std::int64_t created, std::string_view provider = "Ntfs") {
  return event(3079, created, "Application", "<EventData><Data>C:</Data></EventData>", provider);
}

std::optional<std::string> evidence_of(const std::optional<Finding>& finding) {
  return finding ? finding->evidence : std::nullopt;
}

TEST(TamperEvents, ServiceStateFromTheBinaryDataInEitherRendering) {
  struct Case {
    std::string binary;
    std::optional<ServiceStateChange> change;
  };
  const Case cases[] = {
      {hex_utf16("SysMain/1"), ServiceStateChange{"SysMain/1", "SysMain", 1}},
      {"UABsAHUAZwBQAGwAYQB5AC8ANAAAAA==", ServiceStateChange{"PlugPlay/4", "PlugPlay", 4}},
      {" " + hex_utf16("Sys/Main/99") + "\n", ServiceStateChange{"Sys/Main/99", "Sys/Main", 99}},
      {hex_utf16("SysMain"), std::nullopt},          // no state
      {hex_utf16("SysMain/x"), std::nullopt},        // no number
      {hex_utf16("/1"), std::nullopt},               // no name
      {"53007", std::nullopt},                      // odd hexadecimal
      {"%%%", std::nullopt},                        // neither form
      {"", std::nullopt},
      {std::string(4000, 'A'), std::nullopt},       // far longer than a key name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binary);
    EXPECT_EQ(service_state_change(state_change(NOW, c.binary)), c.change);
  }
  EXPECT_EQ(service_state_change("<EventData><Data>SysMain/1</Data></EventData>"), std::nullopt);
  EXPECT_EQ(start_type_change_service(start_type_change(NOW, "PcaSvc")), "PcaSvc");
  EXPECT_EQ(start_type_change_service("<Data Name=\"param4\">DPS</Data>"), "DPS");
  EXPECT_EQ(start_type_change_service("<Data Name='param3'>DPS</Data>"), "");
  EXPECT_EQ(event_channel(logging_stopped(NOW)), "Security");
}

TEST(TamperEvents, OnlyTamperingAtOrAfterTheBootCounts) {
  struct Case {
    std::string_view name;
    std::string channel;
    std::string xml;
    std::optional<std::string> evidence;
    Severity severity = Severity::medium;
  };
  const Case cases[] = {
      {"stop exactly at boot", "System", state_change(BOOT, hex_utf16("SysMain/1")), "System 7036 SysMain/1"},
      {"stop a second before boot", "System", state_change(BOOT - 1, hex_utf16("SysMain/1")), std::nullopt},
      {"stop at shutdown", "System", state_change(BOOT - 30, hex_utf16("EventLog/1")), std::nullopt},
      {"start after boot", "System", state_change(BOOT + 5, hex_utf16("EventLog/4")), std::nullopt},
      {"event log stopped", "System", state_change(NOW - 60, hex_utf16("EventLog/1")), "System 7036 EventLog/1",
       Severity::high},
      {"key name in other case", "System", state_change(NOW, hex_utf16("sysmain/1")), "System 7036 sysmain/1"},
      {"unwatched service", "System", state_change(NOW, hex_utf16("Spooler/1")), std::nullopt},
      {"unknown state code", "System", state_change(NOW, hex_utf16("SysMain/9")), std::nullopt},
      {"garbage binary data", "System", state_change(NOW, "zzzz"), std::nullopt},
      {"start type changed", "System", start_type_change(NOW, "SysMain"), "System 7040 SysMain"},
      {"start type of the driver", "System", start_type_change(NOW, "bam"), "System 7040 bam"},
      {"start type of another", "System", start_type_change(NOW, "Spooler"), std::nullopt},
      {"logging stopped", "Security", logging_stopped(NOW - 10), "Security 1100", Severity::high},
      {"logging stopped at shutdown", "Security", logging_stopped(BOOT - 5), std::nullopt},
      {"1100 outside Security", "System", logging_stopped(NOW - 10), std::nullopt},
      {"journal deleted", "Application", journal_deleted(NOW), "Application 3079", Severity::high},
      {"3079 of another provider", "Application", journal_deleted(NOW, "Outlook"), std::nullopt},
      {"time unreadable", "System", "<EventID>7036</EventID><Binary>" + hex_utf16("SysMain/1") + "</Binary>",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto finding = judge_tamper_event(c.channel, c.xml, NOW, BOOT);
    EXPECT_EQ(evidence_of(finding), c.evidence);
    if (finding && c.evidence) {
      EXPECT_EQ(finding->severity, c.severity);
      EXPECT_EQ(finding->category, Category::eventlog);
      EXPECT_TRUE(finding->time.has_value());
    }
  }
  const auto stop = judge_tamper_event("System", state_change(NOW - 90 * 60, hex_utf16("PcaSvc/1")), NOW, BOOT);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->title, "Usluga PcaSvc zatrzymana po starcie systemu");
  EXPECT_EQ(stop->detail,
            "Usluga PcaSvc zostala zatrzymana po uruchomieniu komputera (1 h temu). Bez niej Asystent zgodnosci "
            "programow nie zapisuje uruchamianych programow.");
  EXPECT_EQ(stop->time, NOW - 90 * 60);
}

TEST(ServiceState, StoppedDisabledAndRestartedServices) {
  struct Case {
    std::string_view name;
    ServiceFacts facts;
    std::vector<std::string> titles;
    Severity severity = Severity::medium;
  };
  const Case cases[] = {
      {"running since boot", {"SysMain", {4, 2, 900}, BOOT + 20}, {}},
      {"stopped", {"PcaSvc", {1, 3, 0}, std::nullopt}, {"Usluga PcaSvc zatrzymana"}},
      {"stopping", {"DPS", {3, 2, 0}, std::nullopt}, {"Usluga DPS zatrzymana"}},
      {"disabled and stopped", {"SysMain", {1, 4, 0}, std::nullopt}, {"Usluga SysMain wylaczona"}},
      {"event log stopped", {"EventLog", {1, 2, 0}, std::nullopt}, {"Usluga EventLog zatrzymana"}, Severity::high},
      {"restarted after ten minutes", {"EventLog", {4, 2, 1234}, BOOT + 601}, {"Usluga EventLog uruchomiona ponownie"},
       Severity::high},
      {"started at ten minutes", {"SysMain", {4, 2, 900}, BOOT + 600}, {}},
      {"disabled while still running, restarted",
       {"DPS", {4, 4, 77}, NOW - 60},
       {"Usluga DPS wylaczona", "Usluga DPS uruchomiona ponownie"}},
      {"start unknown", {"SysMain", {4, 2, 900}, std::nullopt}, {}},
      {"unknown state code", {"SysMain", {42, 2, 0}, std::nullopt}, {}},
      {"driver disabled", {"bam", {1, 4, 0}, std::nullopt}, {"Sterownik bam wylaczony"}},
      {"driver stopped, not disabled", {"bam", {1, 1, 0}, std::nullopt}, {}},
      {"unwatched", {"Spooler", {1, 4, 0}, std::nullopt}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto findings = judge_service(c.facts, BOOT);
    std::vector<std::string> titles;
    for (const Finding& f : findings) {
      titles.push_back(f.title);
      EXPECT_EQ(f.severity, c.severity);
      EXPECT_EQ(f.category, Category::system);
    }
    EXPECT_EQ(titles, c.titles);
  }
  const auto restarted = judge_service({"EventLog", {4, 2, 1234}, BOOT + 1800}, BOOT);
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_EQ(restarted[0].time, BOOT + 1800);
  EXPECT_EQ(restarted[0].evidence, "EventLog: pid 1234");
  EXPECT_EQ(restarted[0].detail,
            "Proces uslugi EventLog wystartowal 30 min po uruchomieniu komputera - ponowny start czysci to, co usluga "
            "trzymala w pamieci.");
  EXPECT_TRUE(judge_service({"EventLog", {4, 2, 1234}, BOOT + 1800}, std::nullopt).empty());
}

TEST(ServicesStep, AsksTheManagerAndTheThreeLogsSinceBoot) {
  testing::FakeServices fakes;
  auto& manager = fakes.service_manager;
  manager.services["SysMain"] = ServiceStatus{1, 4, 0};
  manager.services["PcaSvc"] = ServiceStatus{4, 3, 300};
  manager.services["DPS"] = std::unexpected(platform::ServiceError{ServiceErrorKind::missing, "brak"});
  manager.services["EventLog"] =
      std::unexpected(platform::ServiceError{ServiceErrorKind::failed, "Odmowa dostepu. (os error 5)"});
  manager.services["bam"] = ServiceStatus{4, 1, 0};
  fakes.processes.processes.push_back({"svchost.exe", 300, std::nullopt, std::nullopt, {}, true, {}, NOW - 120, 0});
  fakes.event_log.channels["System"] = std::vector<std::string>{state_change(NOW - 60, hex_utf16("DPS/1")),
                                                                state_change(BOOT - 60, hex_utf16("DPS/1"))};
  fakes.event_log.channels["Security"] = std::vector<std::string>{logging_stopped(NOW - 30)};
  fakes.event_log.channels["Application"] = std::vector<std::string>{journal_deleted(NOW - 5)};

  const auto result = scan_services_and_session({NOW, BOOT, true}, manager, fakes.processes, fakes.event_log);
  std::vector<std::string> evidence;
  for (const Finding& f : result.findings) evidence.push_back(f.evidence.value_or(""));
  EXPECT_EQ(evidence, (std::vector<std::string>{"SysMain: stan 1, start 4", "PcaSvc: pid 300", "System 7036 DPS/1",
                                                "Security 1100", "Application 3079"}));
  EXPECT_EQ(result.errors, std::vector<std::string>{"usluga EventLog: Odmowa dostepu. (os error 5)"});
  EXPECT_EQ(result.stats, (core::Stats{{"services", 5}}));
  EXPECT_EQ(manager.queries, (std::vector<std::string>{"SysMain", "PcaSvc", "DPS", "EventLog", "bam"}));
  ASSERT_EQ(fakes.event_log.queries.size(), 3u);
  EXPECT_EQ(fakes.event_log.queries[0],
            (testing::FakeEventLog::Query{
                "System", "*[System[(EventID=7036 or EventID=7040) and TimeCreated[timediff(@SystemTime) <= 7260000]]]",
                SYSTEM_TAMPER_LIMIT}));
  EXPECT_EQ(fakes.event_log.queries[1].query,
            "*[System[(EventID=1100) and TimeCreated[timediff(@SystemTime) <= 7260000]]]");
  EXPECT_EQ(fakes.event_log.queries[2].channel, "Application");
}

TEST(ServicesStep, WithoutAManagerOrRightsSaysSoOnce) {
  testing::FakeServices fakes;
  fakes.event_log.channels["System"] = std::unexpected(std::string("System: nie ma"));
  scan::ScanContext context;
  context.started = NOW;
  context.boot_time = BOOT;
  context.services = &fakes.services;
  const auto result = scan_services_and_session(context);
  EXPECT_TRUE(result.findings.empty());
  EXPECT_EQ(result.stats, (core::Stats{{"services", 0}}));
  EXPECT_EQ(fakes.service_manager.queries.size(), 1u);
  EXPECT_EQ(result.errors, (std::vector<std::string>{"menedzer uslug Windows niedostepny na tym systemie",
                                                     "dziennik System: System: nie ma",
                                                     "dziennik Security wymaga administratora",
                                                     "dziennik Application: Application: nie ma takiego kanalu"}));
}

}  // namespace
}  // namespace corvid::scan
