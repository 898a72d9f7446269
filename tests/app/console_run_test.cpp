#include "app/console_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace corvid::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeServices;
using testing::ScriptedConsole;

TEST(PromptPin, AcceptsTrimmedSixDigitsAndRepeatsOnBadInput) {
  ScriptedConsole console({"12 3456", "abcdef", "1234567", "  654321 \r"});
  EXPECT_EQ(prompt_pin(console), "654321");
  const std::string prompt = "Podaj 6-cyfrowy PIN od administracji (Enter = skan bez wysylania): ";
  const std::string error = "  PIN to dokladnie 6 cyfr.\n";
  EXPECT_EQ(console.output, prompt + error + prompt + error + prompt + error + prompt);
}

TEST(PromptPin, EmptyLineOrClosedInputMeansNoPin) {
  ScriptedConsole empty_line({"   "});
  EXPECT_EQ(prompt_pin(empty_line), std::nullopt);
  ScriptedConsole closed;
  EXPECT_EQ(prompt_pin(closed), std::nullopt);
}

TEST(PrintProgress, StepLinesStatusLinesAndMarks) {
  ScriptedConsole console;
  print_progress(console, run::progress::StatusText{"Sygnatury z serwera: wersja 3"});
  print_progress(console, run::progress::StepStarted{2});
  print_progress(console, run::progress::StepFinished{2, 1.25f, 0});
  print_progress(console, run::progress::StepStarted{6});
  print_progress(console, run::progress::StepFinished{6, 0.04f, 1});
  EXPECT_EQ(console.output,
            "  (Sygnatury z serwera: wersja 3)\n"
            "  [..] Procesy i pamięć gry"
            "\r  [\x1b[32mOK\x1b[0m] Procesy i pamięć gry  (1.2s)\n"  // 1.25 is exact: the tie goes to even
            "  [..] Dziennik zdarzeń"
            "\r  [\x1b[31m1 znal.\x1b[0m] Dziennik zdarzeń  (0.0s)\n");
  EXPECT_EQ(console.flushes, 2);
}

class ConsoleRunTest : public ::testing::Test {
 protected:
  std::string run(const run::Options& options, std::deque<std::string> input = {}) {
    ScriptedConsole console(std::move(input));
    ConsoleEnvironment env{console, fake.services,
                           run::ServerEnvironment{[this](std::string_view) -> std::expected<signatures::Signatures, std::string> {
                             ++fetches;
                             return std::unexpected(std::string("brak"));
                           },
                           [this](std::string_view server, std::string_view pin,
                                  const core::ScanReport&) -> std::expected<std::string, std::string> {
                             uploads.push_back(std::string(server) + " " + std::string(pin));
                             if (upload_fails) return std::unexpected(std::string("polaczenie odrzucone"));
                             return std::string("Raport przyjety.");
                           }}};
    run_console(options, env);
    return console.output;
  }
  FakeServices fake;
  int fetches = 0;
  bool upload_fails = false;
  std::vector<std::string> uploads;
};

TEST_F(ConsoleRunTest, OfflineRunPrintsEveryLineInOrder) {
  fake.system.elevated = true;
  run::Options options;
  options.cli = options.offline = options.no_pause = true;
  options.pin = "123456";
  std::string out = run(options);
  EXPECT_EQ(fetches, 0);
  EXPECT_TRUE(uploads.empty());

  // Step times vary: blank them before comparing.
  for (std::size_t at = out.find("s)\n"); at != std::string::npos; at = out.find("s)\n", at + 1))
    out.replace(at - 3, 3, "T.T");
  EXPECT_EQ(out,
            "\x1b[1;31mCorvid Anti-Cheat v1.0.0\x1b[0m - skaner dla graczy CorvidSMP (tryb konsolowy)\n\n"
            "  [..] Mody i resource packi\r  [\x1b[32mOK\x1b[0m] Mody i resource packi  (T.Ts)\n"
            "  [..] Logi Minecrafta\r  [\x1b[32mOK\x1b[0m] Logi Minecrafta  (T.Ts)\n"
            "  [..] Procesy i pamięć gry\r  [\x1b[32mOK\x1b[0m] Procesy i pamięć gry  (T.Ts)\n"
            "  [..] Prefetch\r  [\x1b[32mOK\x1b[0m] Prefetch  (T.Ts)\n"
            "  [..] Rejestr systemu\r  [\x1b[32mOK\x1b[0m] Rejestr systemu  (T.Ts)\n"
            "  [..] Kosz i usunięte pliki\r  [\x1b[32mOK\x1b[0m] Kosz i usunięte pliki  (T.Ts)\n"
            "  [..] Dziennik zdarzeń\r  [\x1b[32mOK\x1b[0m] Dziennik zdarzeń  (T.Ts)\n"
            "  [..] Usługi i sesja\r  [\x1b[32mOK\x1b[0m] Usługi i sesja  (T.Ts)\n"
            "\n"
            "  Nic podejrzanego nie znaleziono.\n"
            "\n  Wynik: \x1b[1;32mCZYSTO\x1b[0m (punkty: 0)\n");
}

TEST_F(ConsoleRunTest, WarnsWithoutRightsPromptsForPinUploadsAndPauses) {
  run::Options options;
  options.cli = true;
  const std::string out = run(options, {"111222", ""});
  EXPECT_THAT(out, HasSubstr("\x1b[33m[!] Brak uprawnien administratora - czesc testow zostanie pominieta.\x1b[0m\n\n"
                             "Podaj 6-cyfrowy PIN"));
  EXPECT_EQ(fetches, 1);
  EXPECT_THAT(out, HasSubstr("  (Sygnatury z serwera niedostepne (brak) - uzywam wbudowanych)\n  [..] Mody"));
  EXPECT_THAT(uploads, ::testing::ElementsAre(std::string(run::DEFAULT_SERVER_URL) + " 111222"));
  EXPECT_THAT(out, ::testing::EndsWith("(punkty: 0)\n\n  Wysylanie raportu na serwer... \x1b[32mgotowe\x1b[0m. "
                                       "Raport przyjety.\n\nNacisnij Enter, aby zamknac..."));
}

TEST_F(ConsoleRunTest, PinFromCommandLineSkipsThePromptAndFailuresArePrinted) {
  fake.system.elevated = true;
  upload_fails = true;
  run::Options options;
  options.cli = options.no_pause = true;
  options.pin = "999000";
  options.json_path = "/nonexistent-dir/raport.json";
  const std::string out = run(options);
  EXPECT_THAT(out, Not(HasSubstr("Podaj 6-cyfrowy PIN")));
  EXPECT_THAT(out, HasSubstr("  Nie udalo sie zapisac raportu: "));
  EXPECT_THAT(out, ::testing::EndsWith("\n  Wysylanie raportu na serwer... \x1b[31mblad\x1b[0m: polaczenie odrzucone\n"));
}

// Findings tied to a session say so after their title; the others read as before.
TEST(PrintFindings, SessionSuffixAfterTheTitle) {
  core::ScanReport report;
  for (const auto session : {std::optional(core::Session::game), std::optional(core::Session::boot),
                             std::optional<core::Session>()}) {
    core::Finding finding{core::Severity::high, core::Category::eventlog, "T", "D", {}, std::int64_t{5}, {}};
    finding.session = session;
    report.findings.push_back(finding);
  }
  testing::ScriptedConsole console;
  print_findings(console, report);
  EXPECT_EQ(console.output,
            "  Znaleziska (3):\n   - [WYSOKI] T (w tej sesji gry) - D\n   - [WYSOKI] T (od uruchomienia komputera) - D\n"
            "   - [WYSOKI] T - D\n");
}

}  // namespace
}  // namespace corvid::app

namespace corvid::app {
namespace {

TEST(PrintFindings, ListsAtMostFortyNonInfoFindingsWithPaths) {
  core::ScanReport report;
  for (int i = 0; i < 5; ++i) report.findings.push_back({core::Severity::info, core::Category::system, "i", "d", {}, {}, {}});
  for (int i = 0; i < 50; ++i)
    report.findings.push_back({core::Severity::medium, core::Category::mod, "T" + std::to_string(i), "D",
                               i == 0 ? std::optional<std::string>("C:\\mods\\x.jar") : std::nullopt,
                               std::int64_t{5}, std::string("dowod")});
  testing::ScriptedConsole console;
  print_findings(console, report);
  EXPECT_THAT(console.output, ::testing::StartsWith("  Znaleziska (50):\n   - [SREDNI] T0 - D\n       C:\\mods\\x.jar\n"
                                                    "   - [SREDNI] T1 - D\n"));
  EXPECT_THAT(console.output, ::testing::EndsWith("   - [SREDNI] T39 - D\n"));
  EXPECT_THAT(console.output, ::testing::Not(::testing::HasSubstr("dowod")));
  std::size_t lines = 0;
  for (char c : console.output) lines += c == '\n';
  EXPECT_EQ(lines, 1u + 40u + 1u);
}

}  // namespace
}  // namespace corvid::app
