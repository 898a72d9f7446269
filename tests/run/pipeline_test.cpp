#include "run/pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace corvid::run {
namespace {

using namespace core;

using ::testing::ElementsAre;

Finding make(Severity s, std::string title) { return Finding{s, Category::system, std::move(title), "", {}, {}, {}}; }

StepResult step_high_a(const ScanContext&) {
  StepResult r;
  r.findings.push_back(make(Severity::high, "high step 0"));
  r.findings.push_back(make(Severity::low, "low step 0"));
  add_stat(r, "shared", 3);
  add_stat(r, "zeta", 0);
  return r;
}
StepResult step_high_b(const ScanContext&) {
  StepResult r;
  r.findings.push_back(make(Severity::high, "high step 1"));
  r.errors.push_back("nie udalo sie");
  add_stat(r, "shared", 4);
  return r;
}
StepResult step_critical(const ScanContext&) {
  StepResult r;
  r.findings.push_back(make(Severity::critical, "critical step 2"));
  r.findings.push_back(make(Severity::medium, "medium step 2"));
  r.findings.push_back(make(Severity::info, "info step 2"));
  add_stat(r, "alpha", 1);
  return r;
}
StepResult step_empty(const ScanContext&) { return {}; }

struct Recorder {
  std::vector<ProgressEvent> events;
  ProgressCallback callback() {
    return [this](const ProgressEvent& e) { events.push_back(e); };
  }
};

class PipelineTest : public ::testing::Test {
 protected:
  ScanContext context() {
    ScanContext c;
    c.services = &fake.services;
    c.started = 1'700'000'000;
    c.boot_time = 1'700'000'000 - 18'000;
    c.is_admin = true;
    return c;
  }
  testing::FakeServices fake;
};

TEST_F(PipelineTest, MergesSortsStablyAndPrefixesErrors) {
  const ScanStep steps[] = {{"Zero", step_high_a}, {"Jeden", step_high_b}, {"Dwa", step_critical}};
  const ScanReport report = run_steps(context(), steps, {});

  std::vector<std::string> titles;
  for (const auto& f : report.findings) titles.push_back(f.title);
  EXPECT_THAT(titles, ElementsAre("critical step 2", "high step 0", "high step 1", "medium step 2", "low step 0",
                                  "info step 2"));
  EXPECT_THAT(report.errors, ElementsAre("Jeden: nie udalo sie"));
  EXPECT_EQ(report.stats, (Stats{{"alpha", 1}, {"shared", 7}, {"zeta", 0}}));
  EXPECT_EQ(report.score, 100u + 50 + 50 + 20 + 5);
  EXPECT_EQ(report.verdict, "cheating");
  EXPECT_EQ(report.scanner_version, "1.0.0");
  EXPECT_EQ(report.started, 1'700'000'000);
  EXPECT_EQ(report.machine,
            (MachineInfo{"Windows 10 Pro (build 19045)", 18'000, true, 1'700'000'000 - 18'000, std::nullopt, std::nullopt}));
}

StepResult step_game(const ScanContext&) {
  StepResult r;
  r.game_started = 1'699'999'000;
  for (const std::int64_t time : {1'699'999'000, 1'699'998'999, 1'700'000'000 - 18'000, 1'700'000'000 - 18'001})
    r.findings.push_back(make_finding(Severity::low, Category::process, std::to_string(time), "", std::nullopt, time));
  r.findings.push_back(make_finding(Severity::low, Category::process, "no time", ""));
  return r;
}
StepResult step_later_game(const ScanContext&) {
  StepResult r;
  r.game_started = 1'699'999'500;
  return r;
}

// Findings are tied to the game session from the earliest game start any step found,
// else to the boot; the report carries the three session times.
TEST_F(PipelineTest, SessionTimesTieFindingsToTheGameOrTheBoot) {
  fake.processes.processes = {{"explorer.exe", 10, std::nullopt, std::nullopt, {}, true, {}, 1'699'990'000, 1},
                              {"Explorer.EXE", 11, std::nullopt, std::nullopt, {}, true, {}, 1'699'985'000, 1},
                              {"explorer.exe", 12, std::nullopt, std::nullopt, {}, true, {}, 1'699'983'000, 2},
                              {"corvidac.exe", fake.processes.own_pid, std::nullopt, std::nullopt, {}, true, {}, 1'700'000'000, 1}};
  const ScanStep steps[] = {{"Zero", step_later_game}, {"Jeden", step_game}};
  const ScanReport report = run_steps(context(), steps, {});
  std::vector<std::pair<std::string, std::optional<core::Session>>> sessions;
  for (const auto& f : report.findings) sessions.emplace_back(f.title, f.session);
  EXPECT_THAT(sessions, ElementsAre(std::pair{std::string("1699999000"), std::optional(core::Session::game)},
                                    std::pair{std::string("1699998999"), std::optional(core::Session::boot)},
                                    std::pair{std::string("1699982000"), std::optional(core::Session::boot)},
                                    std::pair{std::string("1699981999"), std::optional<core::Session>()},
                                    std::pair{std::string("no time"), std::optional<core::Session>()}));
  EXPECT_EQ(report.machine.boot_time, 1'700'000'000 - 18'000);
  EXPECT_EQ(report.machine.logon_time, 1'699'985'000);
  EXPECT_EQ(report.machine.game_started, 1'699'999'000);
  EXPECT_EQ(report.score, 25u);  // sessions change no points

  fake.processes.processes.pop_back();  // our own session unknown: no logon time
  EXPECT_EQ(run_steps(context(), steps, {}).machine.logon_time, std::nullopt);
}

TEST_F(PipelineTest, ProgressEventsCountMediumAndAbove) {
  Recorder recorder;
  const ScanStep steps[] = {{"Zero", step_high_a}, {"Jeden", step_empty}, {"Dwa", step_critical}};
  run_steps(context(), steps, recorder.callback());
  ASSERT_EQ(recorder.events.size(), 6u);
  std::vector<std::pair<std::size_t, std::size_t>> finished;
  for (std::size_t i = 0; i < recorder.events.size(); ++i) {
    if (i % 2 == 0) {
      ASSERT_TRUE(std::holds_alternative<progress::StepStarted>(recorder.events[i]));
      EXPECT_EQ(std::get<progress::StepStarted>(recorder.events[i]).index, i / 2);
    } else {
      const auto& f = std::get<progress::StepFinished>(recorder.events[i]);
      EXPECT_GE(f.seconds, 0.0f);
      finished.emplace_back(f.index, f.medium_or_higher);
    }
  }
  EXPECT_THAT(finished, ElementsAre(std::pair<std::size_t, std::size_t>{0, 1}, std::pair<std::size_t, std::size_t>{1, 0},
                                    std::pair<std::size_t, std::size_t>{2, 2}));
}

TEST_F(PipelineTest, TheRealStepListIsFixedAndAnEmptyRunIsClean) {
  std::vector<std::string_view> names;
  for (const auto& step : STEPS) names.push_back(step.name);
  EXPECT_THAT(names, ElementsAre("Mody i resource packi", "Logi Minecrafta", "Procesy i pamięć gry", "Prefetch",
                                 "Rejestr systemu", "Kosz i usunięte pliki", "Dziennik zdarzeń", "Usługi i sesja"));

  const ScanStep steps[] = {{"A", step_empty}, {"B", step_empty}};
  const ScanReport report = run_steps(context(), steps, {});
  EXPECT_TRUE(report.findings.empty());
  EXPECT_TRUE(report.stats.empty());
  EXPECT_TRUE(report.errors.empty());
  EXPECT_EQ(report.verdict, "clean");
  EXPECT_EQ(report.score, 0u);
}

class BuildContextTest : public ::testing::Test {
 protected:
  ScanContext build(bool offline, SignatureFetcher fetch) {
    return build_context(fake.services, "https://example.test", offline, recorder.callback(), fetch);
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : recorder.events) out.push_back(std::get<progress::StatusText>(e).text);
    return out;
  }
  testing::FakeServices fake;
  Recorder recorder;
};

signatures::Signatures server_copy(std::uint32_t version) {
  signatures::Signatures db;
  db.version = version;
  db.clients.push_back({"Serwerowy", Severity::high, {}, {}, {}, {}, {}});
  return db;
}

TEST_F(BuildContextTest, OfflineUsesTheBuiltInCopyAndSendsNothing) {
  int requests = 0;
  fake.system.elevated = true;
  fake.system.environment = {{"USERPROFILE", "/home/gracz"}, {"APPDATA", ""}};
  const ScanContext c = build(true, [&](std::string_view) {
    ++requests;
    return server_copy(9);
  });
  EXPECT_EQ(requests, 0);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(c.signatures.version, 2u);
  EXPECT_EQ(c.signatures.clients.size(), 26u);
  EXPECT_TRUE(c.is_admin);
  EXPECT_EQ(c.started, 1'700'000'000);
  EXPECT_EQ(c.userprofile, std::filesystem::path("/home/gracz"));
  EXPECT_EQ(c.appdata, std::filesystem::path(""));  // set but empty is not absent
  EXPECT_EQ(c.localappdata, std::nullopt);
  EXPECT_EQ(c.lookback_days, 30u);
  EXPECT_EQ(c.services, &fake.services);
}

TEST_F(BuildContextTest, ServerCopyIsUsedWhenNotOlder) {
  for (std::uint32_t version : {2u, 3u}) {
    recorder.events.clear();
    const ScanContext c = build(false, [&](std::string_view server) {
      EXPECT_EQ(server, "https://example.test");
      return server_copy(version);
    });
    EXPECT_EQ(c.signatures.version, version);
    EXPECT_EQ(c.signatures.clients.size(), 1u);
    EXPECT_THAT(statuses(), ElementsAre("Sygnatury z serwera: wersja " + std::to_string(version)));
  }
}

TEST_F(BuildContextTest, OlderServerCopyIsDroppedSilentlyAndFailuresFallBack) {
  ScanContext c = build(false, [](std::string_view) { return server_copy(1); });
  EXPECT_EQ(c.signatures.version, 2u);
  EXPECT_TRUE(recorder.events.empty());

  c = build(false, [](std::string_view) -> std::expected<signatures::Signatures, std::string> {
    return std::unexpected(std::string("https://example.test/api/ac/signatures: status code 404"));
  });
  EXPECT_EQ(c.signatures.clients.size(), 26u);
  EXPECT_THAT(statuses(), ElementsAre("Sygnatury z serwera niedostepne (https://example.test/api/ac/signatures: "
                                      "status code 404) - uzywam wbudowanych"));
}

}  // namespace
}  // namespace corvid::run
