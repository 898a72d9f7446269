// The whole process step on recorded processes, modules, command lines and memory.
#include "scan/processes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace corvid::scan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeProcess;
using testing::FakeRegion;

constexpr std::string_view CLIENT_COMMAND_LINE = "\"C:\\Java\\bin\\javaw.exe\" -Xmx2G net.minecraft.client.main.Main --gameDir C:\\mc";

class ProcessStep : public ::testing::Test {
 protected:
  ProcessStep() {
    signatures::Client wurst;
    wurst.name = "Wurst Client";
    wurst.severity = core::Severity::critical;
    wurst.names = {"wurst-client"};
    wurst.strings = {"net.wurstclient.hacks"};
    signatures::Client baritone;
    baritone.name = "Baritone";
    baritone.severity = core::Severity::high;
    baritone.names = {"baritone"};
    baritone.strings = {"baritone.api", "baritone.launch"};
    db.clients = {wurst, baritone};
    db.cleaners = {"ccleaner"};
  }

  FakeProcess& java(std::uint32_t pid, std::string memory, std::optional<std::string> command_line =
                                                                std::string(CLIENT_COMMAND_LINE)) {
    FakeProcess p;
    p.exe_name = "javaw.exe";
    p.pid = pid;
    p.image_path = "C:\\Java\\bin\\javaw.exe";
    p.command_line = std::move(command_line);
    p.regions = {{0x10000, std::move(memory)}};
    fake.processes.push_back(std::move(p));
    return fake.processes.back();
  }

  core::StepResult run() {
    return scan_processes(db, fake, [this] { return now += tick; });
  }

  static std::vector<std::string> titles(const core::StepResult& result) {
    std::vector<std::string> out;
    for (const auto& f : result.findings) out.push_back(f.title);
    return out;
  }

  signatures::Signatures db;
  testing::FakeProcesses fake;
  std::chrono::steady_clock::time_point now{};
  std::chrono::milliseconds tick{1};
};

TEST_F(ProcessStep, ListFailuresEndTheStepWithoutStatistics) {
  fake.list_error = platform::ProcessListError::snapshot;
  auto result = run();
  EXPECT_THAT(result.errors, ElementsAre("CreateToolhelp32Snapshot(procesy) nie powiodl sie"));
  EXPECT_THAT(result.stats, IsEmpty());
  fake.list_error = platform::ProcessListError::first_entry;
  result = run();
  EXPECT_THAT(result.errors, ElementsAre("Process32FirstW nie powiodl sie"));
  EXPECT_THAT(result.findings, IsEmpty());
}

TEST_F(ProcessStep, NoJavaGivesProcessFindingsOnceAndTheNotRunningFinding) {
  fake.processes = {
      {"System Idle Process", 0},
      {"Wurst-Client.exe", 4},  // the system's id is never examined
      {"CorvidAC.exe", fake.own_pid, "C:\\x\\ccleaner\\CorvidAC.exe"},
      {"Wurst-Client.exe", 30},  // no image path: the name is the key and the path text
      {"Wurst-Client.exe", 31},  // same key, skipped
      {"ccleaner.exe", 40, "C:\\CC\\ccleaner.exe"},
      {"CCLEANER.EXE", 41, "C:\\CC\\ccleaner.exe"},  // same path, skipped
      {"ccleaner.exe", 42, "D:\\Other\\ccleaner.exe"},
  };
  const auto result = run();
  EXPECT_THAT(titles(result), ElementsAre("Wurst Client", "Narzedzie do czyszczenia sladow",
                                          "Narzedzie do czyszczenia sladow", "Minecraft nie byl uruchomiony"));
  EXPECT_EQ(result.findings[0].path, "Wurst-Client.exe");
  EXPECT_EQ(result.findings[0].evidence, "pid 30");
  EXPECT_EQ(result.findings[2].path, "D:\\Other\\ccleaner.exe");
  EXPECT_EQ(result.findings[3].severity, core::Severity::info);
  EXPECT_EQ(result.stats, (core::Stats{{"java_processes", 0}, {"memory_mb_scanned", 0}, {"processes", 8}}));
  EXPECT_THAT(result.errors, IsEmpty());
}

TEST_F(ProcessStep, JavaByPathNeedsTheJvmModule) {
  FakeProcess lunar{"Lunar Client.exe", 50, "C:\\Users\\a\\.lunarclient\\Lunar Client.exe"};
  lunar.modules = std::vector<platform::ModuleEntry>{{"JVM.dll", "C:\\Users\\a\\.lunarclient\\jre\\bin\\server\\jvm.dll"}};
  FakeProcess launcher{"launcher.exe", 51, "C:\\Games\\launcher.exe"};  // a Java word, but no JVM
  FakeProcess windows{"javaclient.exe", 52, "C:\\Windows\\javaclient.exe"};
  windows.modules = lunar.modules;
  fake.processes = {lunar, launcher, windows};
  const auto result = run();
  EXPECT_EQ(result.stats.at("java_processes"), 1u);
  EXPECT_THAT(fake.module_queries, ElementsAre(50, 51, 50));  // recognition, then the module rules
}

TEST_F(ProcessStep, ServersAndProcessesWithoutClientMarkersAreSkipped) {
  java(60, "net.wurstclient.hacks", "java -Xmx8G -jar server.jar nogui");
  java(61, "net.wurstclient.hacks", "java -jar jenkins.war");
  const auto result = run();
  EXPECT_THAT(titles(result), ElementsAre("Proces Javy (nie klient Minecrafta)", "Proces Javy (nie klient Minecrafta)",
                                          "Nie przeskanowano pamieci gry"));
  EXPECT_EQ(result.findings[0].detail,
            "Proces javaw.exe (pid 60) nie wyglada na klienta Minecrafta (serwer / Gradle / inna aplikacja) - pominieto.");
  EXPECT_EQ(result.findings[0].path, "C:\\Java\\bin\\javaw.exe");
  EXPECT_THAT(fake.module_queries, IsEmpty());
  EXPECT_THAT(fake.reads, IsEmpty());
}

TEST_F(ProcessStep, AClientIsCheckedForAgentsModulesAndMemory) {
  FakeProcess& p = java(70, "....Net.WurstClient.Hacks....Baritone.API....Baritone.Launch....Baritone.Api....",
                        std::string(CLIENT_COMMAND_LINE) + " -javaagent:C:\\tools\\evil-agent.jar=x");
  p.modules = std::vector<platform::ModuleEntry>{{"javaw.exe", "C:\\Java\\bin\\javaw.exe"},
                                                 {"inject.dll", "C:\\Users\\a\\AppData\\Local\\Temp\\inject.dll"}};
  const auto result = run();
  EXPECT_THAT(titles(result), ElementsAre("Nieznany -javaagent w Minecrafcie", "DLL wstrzykniety z folderu tymczasowego",
                                          "Wurst Client", "Baritone"));
  EXPECT_EQ(result.findings[2].detail,
            "W pamieci dzialajacego Minecrafta (javaw.exe, pid 70) znaleziono slad cheatu \"Wurst Client\" (ASCII, 1 "
            "trafien) - klient moze byc wstrzykniety do gry.");
  EXPECT_EQ(result.findings[2].path, "C:\\Java\\bin\\javaw.exe");
  EXPECT_EQ(result.findings[2].evidence, "net.wurstclient.hacks | ....Net.WurstClient.Hacks....Baritone.API....");
  EXPECT_EQ(result.findings[2].category, core::Category::memory);
  EXPECT_EQ(result.findings[3].severity, core::Severity::high);
  EXPECT_THAT(result.findings[3].detail, ::testing::HasSubstr("(ASCII, 3 trafien)"));
  EXPECT_THAT(*result.findings[3].evidence, ::testing::StartsWith("baritone.api | "));
  EXPECT_THAT(result.errors, IsEmpty());
  EXPECT_EQ(result.stats.at("memory_mb_scanned"), 0u);
  EXPECT_EQ(result.stats.count("memory_scan_ms"), 1u);
}

TEST_F(ProcessStep, UnreadableCommandLineModulesOrMemoryAreErrorsNotStops) {
  FakeProcess& p = java(80, "", std::nullopt);  // no command line: still a client
  p.modules = std::nullopt;
  p.memory_opens = false;
  const auto result = run();
  EXPECT_THAT(result.errors,
              ElementsAre("brak dostepu do listy modulow procesu javaw.exe (pid 80)",
                          "brak dostepu do pamieci procesu javaw.exe (pid 80) - uruchom jako administrator"));
  EXPECT_THAT(titles(result), ElementsAre("Nie przeskanowano pamieci gry"));
}

TEST_F(ProcessStep, HeuristicsFromAllProcessesMakeOneFindingSortedAndDistinct) {
  java(90, "xx killaura.class yy");
  java(91, "zz KillAura.class clickgui.class");
  const auto result = run();
  ASSERT_THAT(titles(result), ElementsAre("Wstrzykniety klient (heurystyka)"));
  const auto& finding = result.findings[0];
  EXPECT_EQ(finding.severity, core::Severity::medium);
  EXPECT_EQ(finding.detail,
            "W pamieci gry sa sciezki klas modulow typowe dla hacked clientow (2 roznych). Tak wyglada tez nieznany lub "
            "prywatny klient wstrzykniety do gry (np. Doomsday) - sprawdz recznie.");
  EXPECT_EQ(finding.evidence, "clickgui.class, killaura.class | zz KillAura.class clickgui.class");
}

TEST_F(ProcessStep, TheSharedDeadlineSkipsLaterProcessesAndStopsAWalk) {
  java(100, std::string(3 * 1048576, 'a') + "net.wurstclient.hacks");
  java(101, "net.wurstclient.hacks");
  tick = std::chrono::seconds(7);  // every look at the clock moves it 7 s
  const auto result = run();
  ASSERT_EQ(result.errors.size(), 2u);
  // Two chunks were read before the look that passed the budget.
  EXPECT_EQ(result.errors[0], "skan pamieci pid 100 przerwany po limicie 40s (przeskanowano 2 MB)");
  EXPECT_EQ(result.errors[1], "przekroczono limit czasu 40s - pominieto pamiec procesu pid 101");
  EXPECT_EQ(result.stats.at("memory_scan_timeout"), 1u);
  EXPECT_THAT(titles(result), IsEmpty());  // the text past the third MiB was never reached
}

TEST_F(ProcessStep, SizeLimitsMarkTheProcessTruncated) {
  FakeProcess& p = java(110, "net.wurstclient.hacks");
  p.regions[0].size = 600ull * 1048576;  // larger than one region may be scanned
  const auto result = run();
  EXPECT_EQ(result.stats.at("memory_scan_truncated"), 1u);
  EXPECT_THAT(titles(result), ElementsAre("Wurst Client"));
}

}  // namespace
}  // namespace corvid::scan
