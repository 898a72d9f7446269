#include "scan/eventlog.hpp"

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

constexpr std::int64_t NOW = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
constexpr std::int64_t HOUR = 3'600;

std::string stamp(std::int64_t unix_seconds) { return testing::event_stamp(unix_seconds); }

// An event shaped like the XML that Windows renders for the System log.
std::string event_xml(std::string_view id_element, std::optional<std::int64_t> created, std::string_view provider,
                      std::string_view event_data) {
  const std::string time_created =
      created ? fmt::format("<TimeCreated SystemTime='{}'/>", stamp(*created)) : std::string("<TimeCreated/>");
  return fmt::format(
      "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='{}'/>{}"
      "<Version>0</Version><Level>4</Level><Task>0</Task><Opcode>0</Opcode><Keywords>0x8080000000000000</Keywords>"
      "{}<EventRecordID>4711</EventRecordID><Correlation/><Execution ProcessID='4' ThreadID='60'/>"
      "<Channel>System</Channel><Computer>DESKTOP-TEST</Computer><Security UserID='S-1-5-18'/></System>{}</Event>",
      provider, id_element, time_created, event_data);
}

std::string cleared(std::optional<std::int64_t> created, std::string_view data = "<EventData><Data Name='Channel'>System</Data></EventData>") {
  return event_xml("<EventID Qualifiers='16384'>104</EventID>", created, "Microsoft-Windows-Eventlog", data);
}

std::string boot(std::int64_t created) {
  return event_xml("<EventID Qualifiers='32768'>6005</EventID>", created, "EventLog", "<EventData></EventData>");
}

std::string clock_set(std::int64_t created, std::int64_t shift_s) {
  const std::int64_t old_time = created - 1;
  return event_xml(
      "<EventID>1</EventID>", created, "Microsoft-Windows-Kernel-General",
      fmt::format("<EventData><Data Name='NewTime'>{}</Data><Data Name='OldTime'>{}</Data><Data Name='Reason'>2</Data>"
                  "</EventData>",
                  stamp(old_time + shift_s), stamp(old_time)));
}

std::string security_cleared(std::optional<std::int64_t> created) {
  return event_xml("<EventID>1102</EventID>", created, "Microsoft-Windows-Eventlog",
                   "<UserData><LogFileCleared><SubjectUserName>gracz</SubjectUserName></LogFileCleared></UserData>");
}

Finding uptime_finding(std::uint64_t uptime_ms) {
  return {Severity::info, Category::system, "Czas pracy systemu", fmt::format("Komputer dziala od {} min.", uptime_ms / 60'000),
          std::nullopt, NOW - static_cast<std::int64_t>(uptime_ms / 1000), std::nullopt};
}

Finding cleared_finding(Severity severity, std::string_view ago, std::optional<std::int64_t> time,
                        std::string_view evidence) {
  return {severity, Category::eventlog, "Dziennik zdarzen wyczyszczony",
          fmt::format("Ktos wyczyscil dziennik Windows ({}). Zacieranie sladow przed skanem jest podejrzane.", ago),
          std::nullopt, time, std::string(evidence)};
}

Finding clock_finding(std::string_view hours, std::string_view ago, std::int64_t time) {
  return {Severity::low, Category::eventlog, "Zmiana czasu systemowego",
          fmt::format("Czas systemu przestawiono o {} h ({}). Moze to falszowac daty plikow.", hours, ago), std::nullopt,
          time, std::nullopt};
}

Finding security_finding(Severity severity, std::string_view ago, std::optional<std::int64_t> time) {
  return {severity, Category::eventlog, "Dziennik zabezpieczen wyczyszczony",
          fmt::format("Dziennik Security zostal wyczyszczony ({}).", ago), std::nullopt, time, "Security 1102"};
}

constexpr std::uint64_t LONG_UPTIME_MS = 5 * 3'600'000;

TEST(EventXml, EventIdIsTheFirstEventIdElementAsAnUnsignedNumber) {
  struct Case {
    std::string_view xml;
    std::optional<std::uint32_t> id;
  };
  const Case cases[] = {
      {"<System><EventID>104</EventID><EventID>1</EventID>", 104},
      {"<EventID Qualifiers='16384'>104</EventID>", 104},
      {"<EventID> \t+6005\r\n</EventID>", 6005},
      {"<EventID>4294967295</EventID>", 4'294'967'295u},
      {"<EventID>4294967296</EventID>", std::nullopt},
      {"<EventID>12a</EventID>", std::nullopt},
      {"<EventID>-1</EventID>", std::nullopt},
      {"<EventID>+ 1</EventID>", std::nullopt},
      {"<EventID>+</EventID>", std::nullopt},
      {"<EventID></EventID>", std::nullopt},
      {"<EventID>104", std::nullopt},
      {"<EventID", std::nullopt},
      {"<Event><System></System></Event>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(event_id(c.xml), c.id);
  }
}

TEST(EventXml, TimeStampsAreFixedPositionsReadAsUtc) {
  struct Case {
    std::string_view stamp;
    std::optional<std::int64_t> unix_seconds;
  };
  const Case cases[] = {
      {"2024-03-07T18:05:12.1234567Z", 1'709'834'712},
      {"2024-03-07T18:05:12", 1'709'834'712},
      {"2024/03/07 18:05:12.99999999999999999999999999Z", 1'709'834'712},  // separators unchecked
      {"2000-02-29T00:00:00Z", 951'782'400},
      {"2016-12-31T23:59:60Z", 1'483'228'800},  // a leap second counts on
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"1601-01-01T00:00:00Z", -11'644'473'600},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"2024-01-32T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:61Z", std::nullopt},
      {"2024-03-07T18:05:1", std::nullopt},
      {"2024-03-07T18:05:1x", std::nullopt},
      {"2024-03-07T18:05:+1", std::nullopt},
      {"2024-03-07T18:05:1\xC5\xBC", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(parse_event_time(c.stamp), c.unix_seconds);
  }
  for (const std::int64_t t : {std::int64_t{0}, std::int64_t{951'868'799}, NOW, std::int64_t{4'102'444'800},
                               std::int64_t{253'402'300'799}, std::int64_t{-11'644'473'600}}) {
    EXPECT_EQ(parse_event_time(stamp(t)), t) << stamp(t);
  }
}

TEST(EventXml, TimeCreatedTakesEitherQuote) {
  struct Case {
    std::string_view xml;
    std::optional<std::int64_t> time;
  };
  const Case cases[] = {
      {"<TimeCreated SystemTime='2024-03-07T18:05:12.1234567Z'/>", 1'709'834'712},
      {"<TimeCreated SystemTime=\"2024-03-07T18:05:12.1234567Z\"/>", 1'709'834'712},
      {"<TimeCreated SystemTime='2024-03-07T18:05:12.1234567Z\"/>", std::nullopt},  // never closed
      {"<TimeCreated SystemTime=2024-03-07T18:05:12Z/>", std::nullopt},
      {"<TimeCreated SystemTime='2024-13-01T00:00:00Z'/>", std::nullopt},
      {"<TimeCreated SystemTime='2024-03-07'/>", std::nullopt},
      {"<TimeCreated SystemTime=", std::nullopt},
      {"<TimeCreated/>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(event_time(c.xml), c.time);
  }
}

TEST(EventXml, FirstDataAndClockChange) {
  EXPECT_EQ(first_data("<EventData><Data Name='Channel'>Application</Data><Data>x</Data></EventData>"), "Application");
  EXPECT_EQ(first_data("<EventData><Data>Setup</Data>"), "Setup");
  EXPECT_EQ(first_data("<UserData><LogFileCleared/></UserData>"), "");
  EXPECT_EQ(first_data("<EventData><Data Name='x'>never closed"), "");

  const std::string change = clock_set(NOW, 5'400);
  EXPECT_EQ(clock_change(change), (ClockChange{NOW - 1 + 5'400, NOW - 1}));
  std::string other_provider = change;
  other_provider.replace(other_provider.find("Kernel-General"), 14, "Kernel-Power");
  EXPECT_EQ(clock_change(other_provider), std::nullopt);
  std::string bad_old = change;
  bad_old.replace(bad_old.find("Name='OldTime'>") + 20, 1, "x");  // the month becomes "x1"
  EXPECT_EQ(clock_change(bad_old), std::nullopt);
  EXPECT_EQ(clock_change("Kernel-General <Data Name=\"NewTime\">2024-03-07T18:05:12Z</Data>"
                         "<Data Name=\"OldTime\">2024-03-07T18:05:12Z</Data>"),
            std::nullopt);
}

// Windows names the cleared log in UserData, not in a Data element; the System part's
// Channel is the log the event went to, not the one that was cleared.
TEST(EventXml, ClearedChannelComesFromDataOrElseFromUserData) {
  const std::string windows_shape = event_xml(
      "<EventID>104</EventID>\n", NOW, "Microsoft-Windows-Eventlog",
      "<UserData><LogFileCleared xmlns='http://manifests.microsoft.com/win/2004/08/windows/eventlog'>"
      "<SubjectUserName>gracz</SubjectUserName>\n<SubjectDomainName>DESKTOP-TEST</SubjectDomainName>\n"
      "<Channel>Security</Channel>\n<BackupPath></BackupPath>\n</LogFileCleared>\n</UserData>");
  struct Case {
    std::string xml;
    std::string_view channel;
  };
  const Case cases[] = {
      {windows_shape, "Security"},
      {cleared(NOW, "<EventData><Data Name='Channel'>Application</Data></EventData><UserData><Channel>x</Channel>"),
       "Application"},
      {cleared(NOW, "<UserData><LogFileCleared/></UserData>"), ""},
      {cleared(NOW, "<UserData><LogFileCleared><Channel>Security"), ""},
      {cleared(NOW, ""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(cleared_channel(c.xml), c.channel);
  }
  testing::FakeEventLog event_log;
  event_log.channels["System"] = std::vector<std::string>{windows_shape};
  const auto result = scan_event_logs({NOW, 30, false, LONG_UPTIME_MS}, event_log);
  ASSERT_EQ(result.findings.size(), 2u);
  EXPECT_EQ(result.findings[1], cleared_finding(Severity::high, "0 min temu", NOW, "System 104 Security"));
}

TEST(EventXml, AgeTextStartsDaysOnlyAfter48Hours) {
  struct Case {
    std::optional<std::int64_t> age_s;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "0 min temu"},           {3'599, "59 min temu"},      {3'600, "1 h temu"},
      {90 * 60, "1 h temu"},       {47 * HOUR, "47 h temu"},    {172'799, "47 h temu"},
      {172'800, "2 dni temu"},     {3 * 86'400, "3 dni temu"},  {-500, "0 min temu"},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(age_text(NOW, c.age_s ? std::optional(NOW - *c.age_s) : std::nullopt), c.text);
  }
}

TEST(EventLogStep, UptimeAndRestartFindings) {
  struct Case {
    std::uint64_t uptime_ms;
    std::optional<Finding> restart;
  };
  const Case cases[] = {
      {0, Finding{Severity::medium, Category::system, "Restart tuz przed skanem",
                  "Komputer zostal uruchomiony 0 min przed skanem - restart czysci pamiec procesow i czesc sladow.",
                  std::nullopt, std::nullopt, std::nullopt}},
      {599'999, Finding{Severity::medium, Category::system, "Restart tuz przed skanem",
                        "Komputer zostal uruchomiony 9 min przed skanem - restart czysci pamiec procesow i czesc "
                        "sladow.",
                        std::nullopt, std::nullopt, std::nullopt}},
      {600'000, Finding{Severity::low, Category::system, "Niedawny restart",
                        "Komputer zostal uruchomiony 10 min przed skanem.", std::nullopt, std::nullopt, std::nullopt}},
      {1'799'999, Finding{Severity::low, Category::system, "Niedawny restart",
                          "Komputer zostal uruchomiony 29 min przed skanem.", std::nullopt, std::nullopt, std::nullopt}},
      {1'800'000, std::nullopt},
  };
  testing::FakeEventLog event_log;
  event_log.channels["System"] = std::vector<std::string>{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uptime_ms);
    const auto result = scan_event_logs({NOW, 30, true, c.uptime_ms}, event_log);
    std::vector<Finding> expected = {uptime_finding(c.uptime_ms)};
    if (c.restart) expected.push_back(*c.restart);
    EXPECT_EQ(result.findings, expected);
  }
}

TEST(EventLogStep, SystemEventsInReadingOrderWithAgesAndSeverities) {
  testing::FakeEventLog event_log;
  event_log.channels["System"] = std::vector<std::string>{
      cleared(NOW + 300),                      // clock skew: in the future
      clock_set(NOW - 2 * HOUR, 5'400),        // +1.5 h, two hours ago
      boot(NOW - 2 * HOUR),
      cleared(NOW - 90 * 60),
      clock_set(NOW - 30 * 60, -7'200),
      clock_set(NOW - 3 * HOUR, 3'600),        // exactly an hour: nothing
      clock_set(NOW - 4 * HOUR, -5'399),       // toward zero
      clock_set(NOW - 25 * HOUR, 9'000),       // older than a day: nothing
      clock_set(NOW - 5 * HOUR, 9'000),        // a fourth qualifying change: nothing
      cleared(NOW - 47 * HOUR, "<UserData><LogFileCleared/></UserData>"),
      event_xml("<EventID>12a</EventID>", NOW, "EventLog", ""),
      event_xml("<EventID>104", NOW, "EventLog", ""),
      boot(NOW - 3 * 86'400),
      cleared(NOW - 3 * 86'400),
      cleared(std::nullopt),
      event_xml("<EventID>6006</EventID>", NOW, "EventLog", "<EventData><Data>x</Data></EventData>"),
      event_xml("<EventID>6008</EventID>", NOW, "EventLog", "<EventData><Data>x</Data></EventData>"),
  };
  event_log.channels["Security"] = std::vector<std::string>{};
  const auto result = scan_event_logs({NOW, 30, true, LONG_UPTIME_MS}, event_log);

  const std::vector<Finding> expected = {
      uptime_finding(LONG_UPTIME_MS),
      cleared_finding(Severity::high, "0 min temu", NOW + 300, "System 104 System"),
      clock_finding("1", "2 h temu", NOW - 2 * HOUR),
      cleared_finding(Severity::high, "1 h temu", NOW - 90 * 60, "System 104 System"),
      clock_finding("-2", "30 min temu", NOW - 30 * 60),
      clock_finding("-1", "4 h temu", NOW - 4 * HOUR),
      cleared_finding(Severity::low, "47 h temu", NOW - 47 * HOUR, "System 104 "),
      cleared_finding(Severity::low, "3 dni temu", NOW - 3 * 86'400, "System 104 System"),
      cleared_finding(Severity::low, "", std::nullopt, "System 104 System"),
  };
  EXPECT_EQ(result.findings, expected);
  EXPECT_EQ(result.stats, (core::Stats{{"boots", 2}, {"events", 17}}));
  EXPECT_TRUE(result.errors.empty());
}

TEST(EventLogStep, ClockChangeAgeBoundaries) {
  struct Case {
    std::int64_t age_s;
    std::optional<std::string_view> ago;
  };
  const Case cases[] = {{3'599, "59 min temu"}, {3'600, "1 h temu"}, {86'399, "23 h temu"},
                        {86'400, std::nullopt},  {-120, "0 min temu"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age_s);
    testing::FakeEventLog event_log;
    event_log.channels["System"] = std::vector<std::string>{clock_set(NOW - c.age_s, 3'601)};
    const auto result = scan_event_logs({NOW, 30, false, LONG_UPTIME_MS}, event_log);
    std::vector<Finding> expected = {uptime_finding(LONG_UPTIME_MS)};
    if (c.ago) expected.push_back(clock_finding("1", *c.ago, NOW - c.age_s));
    EXPECT_EQ(result.findings, expected);
  }
}

TEST(EventLogStep, QueriesCoverTheLookBackWindow) {
  testing::FakeEventLog event_log;
  event_log.channels["System"] = std::vector<std::string>{};
  event_log.channels["Security"] = std::vector<std::string>{};
  scan_event_logs({NOW, 30, true, LONG_UPTIME_MS}, event_log);
  scan_event_logs({NOW, 0, true, LONG_UPTIME_MS}, event_log);
  using Query = testing::FakeEventLog::Query;
  const std::vector<Query> expected = {
      {"System",
       "*[System[(EventID=104 or EventID=6005 or EventID=6006 or EventID=6008 or EventID=1) and "
       "TimeCreated[timediff(@SystemTime) <= 2592000000]]]",
       2000},
      {"Security", "*[System[(EventID=1102) and TimeCreated[timediff(@SystemTime) <= 2592000000]]]", 50},
      {"System",
       "*[System[(EventID=104 or EventID=6005 or EventID=6006 or EventID=6008 or EventID=1) and "
       "TimeCreated[timediff(@SystemTime) <= 86400000]]]",
       2000},
      {"Security", "*[System[(EventID=1102) and TimeCreated[timediff(@SystemTime) <= 86400000]]]", 50},
  };
  EXPECT_EQ(event_log.queries, expected);
}

TEST(EventLogStep, SecurityLogOnlyForAdministrators) {
  testing::FakeEventLog event_log;
  event_log.channels["System"] = std::vector<std::string>{cleared(NOW - 60)};
  event_log.channels["Security"] = std::vector<std::string>{
      security_cleared(NOW - 2 * HOUR), security_cleared(NOW - 86'400), security_cleared(std::nullopt),
      event_xml("<EventID>x</EventID>", NOW, "EventLog", "")};

  const auto as_user = scan_event_logs({NOW, 30, false, LONG_UPTIME_MS}, event_log);
  EXPECT_EQ(as_user.findings.size(), 2u);
  EXPECT_EQ(as_user.errors, std::vector<std::string>{"dziennik Security wymaga administratora"});
  EXPECT_EQ(event_log.queries.size(), 1u);

  const auto as_admin = scan_event_logs({NOW, 30, true, LONG_UPTIME_MS}, event_log);
  const std::vector<Finding> expected = {
      uptime_finding(LONG_UPTIME_MS),
      cleared_finding(Severity::high, "1 min temu", NOW - 60, "System 104 System"),
      security_finding(Severity::high, "2 h temu", NOW - 2 * HOUR),
      security_finding(Severity::low, "24 h temu", NOW - 86'400),
      security_finding(Severity::low, "", std::nullopt),
  };
  EXPECT_EQ(as_admin.findings, expected);
  EXPECT_TRUE(as_admin.errors.empty());
  EXPECT_EQ(as_admin.stats, (core::Stats{{"boots", 0}, {"events", 1}}));
}

TEST(EventLogStep, EitherLogFailingLeavesTheOtherRead) {
  testing::FakeEventLog event_log;
  event_log.channels["System"] = std::unexpected(std::string("System: Access is denied. (os error 5)"));
  event_log.channels["Security"] = std::vector<std::string>{security_cleared(NOW - 60)};
  const auto system_failed = scan_event_logs({NOW, 30, true, LONG_UPTIME_MS}, event_log);
  EXPECT_EQ(system_failed.errors, std::vector<std::string>{"dziennik System: System: Access is denied. (os error 5)"});
  EXPECT_TRUE(system_failed.stats.empty());
  EXPECT_EQ(system_failed.findings,
            (std::vector<Finding>{uptime_finding(LONG_UPTIME_MS), security_finding(Severity::high, "1 min temu", NOW - 60)}));

  event_log.channels["System"] = std::vector<std::string>{boot(NOW - 60)};
  event_log.channels["Security"] = std::unexpected(std::string("Security: nieznany blad (os error 15007)"));
  const auto security_failed = scan_event_logs({NOW, 30, true, LONG_UPTIME_MS}, event_log);
  EXPECT_EQ(security_failed.errors,
            std::vector<std::string>{"dziennik Security: Security: nieznany blad (os error 15007)"});
  EXPECT_EQ(security_failed.stats, (core::Stats{{"boots", 1}, {"events", 1}}));
}

TEST(EventLogStep, DamagedRenderingsAreIgnoredOrLoseTheirTime) {
  testing::FakeEventLog event_log;
  event_log.channels["System"] = std::vector<std::string>{
      "", "<Event", "<EventID>104</EventID><TimeCreated SystemTime='2023-11-14T22:13:20.99999999999999999999",
      "<EventID>104</EventID>\xEF\xBF\xBD<TimeCreated SystemTime='\xC5\xBC\xC5\xBC\xC5\xBC\xC5\xBC-11-14T22:13:20Z'/>"
      "<Data>\xEF\xBF\xBD</Data>",
      "<EventID>1</EventID>Kernel-General<TimeCreated SystemTime='2023-11-14T22:00:00Z'/><Data Name='NewTime'>20",
      std::string(1 << 20, '<')};
  const auto result = scan_event_logs({NOW, 30, false, LONG_UPTIME_MS}, event_log);
  const std::vector<Finding> expected = {
      uptime_finding(LONG_UPTIME_MS),
      cleared_finding(Severity::low, "", std::nullopt, "System 104 "),
      cleared_finding(Severity::low, "", std::nullopt, "System 104 \xEF\xBF\xBD"),
  };
  EXPECT_EQ(result.findings, expected);
  EXPECT_EQ(result.stats.at("events"), 6u);
}

TEST(EventLogStep, ReadsTheContextAndTheServicesInForce) {
  testing::FakeServices fakes;
  fakes.system.ticks_ms = 120'000;
  fakes.event_log.channels["System"] = std::vector<std::string>{boot(NOW - 60)};
  scan::ScanContext context;
  context.started = NOW;
  context.is_admin = false;
  context.services = &fakes.services;
  const auto result = scan_event_logs(context);
  ASSERT_EQ(result.findings.size(), 2u);
  EXPECT_EQ(result.findings[0], uptime_finding(120'000));
  EXPECT_EQ(result.findings[1].title, "Restart tuz przed skanem");
  EXPECT_EQ(result.stats.at("boots"), 1u);
  EXPECT_EQ(result.errors, std::vector<std::string>{"dziennik Security wymaga administratora"});
}

}  // namespace
}  // namespace corvid::scan
