// The Prefetch step on recorded registry answers, folder listings, file bytes, creation
// times and uptime.
#include "scan/prefetch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "scan/context.hpp"
#include "platform/registry_value.hpp"
#include "support/fakes.hpp"
#include "support/prefetch_fixtures.hpp"

namespace corvid::scan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using core::Severity;
using platform::RegistryHive;
using testing::build_scca;
using testing::filetime_of;
using testing::SccaFixture;

constexpr std::int64_t NOW_SECONDS = 1'700'000'000;
constexpr std::int64_t ONE_DAY = 86'400;
constexpr std::string_view PREFETCHER_KEY =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\PrefetchParameters";
constexpr std::string_view SYS_MAIN_KEY = "SYSTEM\\CurrentControlSet\\Services\\SysMain";

using FakeFolder = testing::FakePrefetchFolder;

class PrefetchStep : public ::testing::Test {
 protected:
  PrefetchStep() {
    context.services = &fake.services;
    context.started = NOW_SECONDS;
    context.is_admin = true;
    folder.list_error.reset();  // a Windows folder, empty until a test fills it
    signatures::Client cheat_engine;
    cheat_engine.name = "Cheat Engine";
    cheat_engine.severity = Severity::high;
    cheat_engine.names = {"", "cheatengine"};
    signatures::Client meteor;
    meteor.name = "Meteor Client";
    meteor.severity = Severity::critical;
    meteor.names = {"meteor-client"};
    context.signatures.clients = {cheat_engine, meteor};
    context.signatures.allow_names = {"sodium", "notcheat"};
    context.signatures.suspicious_words = {"killaura", "inject"};
    context.signatures.cleaners = {"ccleaner", "jnativehook"};
    fake.system.ticks_ms = 60'000;
    fake.drives.mask = 0b1100;  // C: and D:
    fake.drives.devices = {{"C:", "\\Device\\HarddiskVolume3"}, {"D:", "\\Device\\HarddiskVolume4"}};
  }

  void add_pf(const std::string& name, std::u16string exe, std::vector<std::int64_t> runs,
              std::vector<std::u16string> files = {}, std::uint32_t run_count = 3) {
    SccaFixture fixture{.version = 30, .exe_name = std::move(exe), .run_count = run_count, .files = std::move(files)};
    for (std::int64_t run : runs) fixture.slots.push_back(filetime_of(run));
    folder.files[name] = build_scca(fixture);
  }
  void set_dword(std::string_view key, std::string name, std::uint32_t type, std::vector<std::uint8_t> data) {
    fake.registry.add_value(RegistryHive::local_machine, key, std::move(name), type, std::move(data));
  }

  core::StepResult run() { return scan_prefetch_folder(context, folder, xpress_huffman()); }

  static std::vector<std::string> titles(const core::StepResult& result) {
    std::vector<std::string> out;
    for (const auto& f : result.findings) out.push_back(f.title);
    return out;
  }

  testing::FakeServices fake;
  scan::ScanContext context;
  FakeFolder folder;
};

TEST_F(PrefetchStep, RegistrySwitchesOffGiveFindings) {
  struct Case {
    std::uint32_t prefetcher_type;
    std::vector<std::uint8_t> prefetcher;
    std::uint32_t start_type;
    std::vector<std::uint8_t> start;
    std::vector<std::string> titles;
  };
  using platform::REG_TYPE_DWORD;
  using platform::REG_TYPE_DWORD_BIG_ENDIAN;
  const Case cases[] = {
      {REG_TYPE_DWORD, {0, 0, 0, 0}, REG_TYPE_DWORD, {4, 0, 0, 0}, {"Prefetch wylaczony", "Usluga SysMain wylaczona"}},
      {REG_TYPE_DWORD_BIG_ENDIAN, {0, 0, 0, 0}, REG_TYPE_DWORD_BIG_ENDIAN, {0, 0, 0, 4}, {"Prefetch wylaczony", "Usluga SysMain wylaczona"}},
      {platform::REG_TYPE_SZ, {'0', 0}, REG_TYPE_DWORD, {3, 0, 0, 0}, {}},
      {REG_TYPE_DWORD, {3, 0, 0, 0}, REG_TYPE_DWORD_BIG_ENDIAN, {4, 0, 0, 0}, {}},
      {REG_TYPE_DWORD, {0, 0, 0}, REG_TYPE_DWORD, {4, 0, 0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    testing::FakeServices services;
    services.system.ticks_ms = fake.system.ticks_ms;  // up too briefly for the emptied-folder check
    context.services = &services.services;
    services.registry.add_value(RegistryHive::local_machine, PREFETCHER_KEY, "EnablePrefetcher", c.prefetcher_type,
                                c.prefetcher);
    services.registry.add_value(RegistryHive::local_machine, SYS_MAIN_KEY, "Start", c.start_type, c.start);
    EXPECT_EQ(titles(run()), c.titles);
  }
  context.services = &fake.services;
  set_dword(PREFETCHER_KEY, "EnablePrefetcher", platform::REG_TYPE_DWORD, {0, 0, 0, 0});
  const core::StepResult result = run();
  ASSERT_EQ(result.findings.size(), 1u);
  EXPECT_EQ(result.findings[0].path, "HKLM\\" + std::string(PREFETCHER_KEY) + "\\EnablePrefetcher");
  EXPECT_EQ(result.findings[0].severity, Severity::medium);
  EXPECT_EQ(result.findings[0].category, core::Category::prefetch);
}

TEST_F(PrefetchStep, AFolderThatCannotBeListedEndsTheStep) {
  set_dword(SYS_MAIN_KEY, "Start", platform::REG_TYPE_DWORD, {4, 0, 0, 0});
  folder.list_error = platform::FolderError{platform::FolderErrorKind::failed, "Odmowa dostepu."};
  core::StepResult result = run();
  EXPECT_THAT(result.errors, ElementsAre("nie mozna odczytac C:\\Windows\\Prefetch: Odmowa dostepu."));
  EXPECT_THAT(titles(result), ElementsAre("Usluga SysMain wylaczona"));
  EXPECT_THAT(result.stats, IsEmpty());

  context.is_admin = false;
  EXPECT_THAT(run().errors, ElementsAre("brak uprawnien administratora - Prefetch pominiety (Odmowa dostepu.)"));

  folder.list_error = platform::FolderError{platform::FolderErrorKind::unavailable, "Prefetch niedostepny"};
  EXPECT_THAT(run().errors, ElementsAre("Prefetch niedostepny"));
}

TEST_F(PrefetchStep, CountsOnlyPfEntries) {
  for (const char* name : {"A.PF", "b.pf", "C.Pf", ".pf", "x.pfx", "readme.txt", "pf"}) add_pf(name, u"X.EXE", {});
  const core::StepResult result = run();
  EXPECT_EQ(result.stats.at("prefetch_files"), 3u);
  EXPECT_EQ(result.stats.at("prefetch_java_jars"), 0u);
  EXPECT_THAT(result.errors, IsEmpty());
}

// Read-only .pf files stop Windows from recording further runs in them.
TEST_F(PrefetchStep, ReadOnlyFilesAreCountedAndUpToFiveNamed) {
  for (const char* name : {"A.PF", "B.PF", "C.PF", "D.PF", "E.PF", "F.PF", "G.PF", "notes.txt"}) add_pf(name, u"X.EXE", {});
  EXPECT_EQ(run().stats.at("prefetch_read_only"), 0u);
  EXPECT_THAT(run().findings, IsEmpty());

  folder.read_only_names = {"G.PF", "B.PF", "F.PF", "A.PF", "E.PF", "C.PF", "notes.txt"};
  const core::StepResult result = run();
  EXPECT_EQ(result.stats.at("prefetch_read_only"), 6u);
  ASSERT_THAT(titles(result), ElementsAre("Pliki Prefetch tylko do odczytu"));
  EXPECT_EQ(result.findings[0].severity, Severity::medium);
  EXPECT_EQ(result.findings[0].path, "C:\\Windows\\Prefetch");
  EXPECT_EQ(result.findings[0].detail,
            "6 plikow Prefetch ma atrybut tylko do odczytu - tak zamraza sie ich zawartosc, by nie zapisywaly "
            "kolejnych uruchomien: A.PF, B.PF, C.PF, E.PF, F.PF.");
}

TEST_F(PrefetchStep, FewFilesAfterAnHourOfUptimeMeanAnEmptiedFolder) {
  for (int i = 0; i < 9; ++i) add_pf("F" + std::to_string(i) + ".pf", u"X.EXE", {});
  fake.system.ticks_ms = 3'601'000;
  const core::StepResult result = run();
  ASSERT_THAT(titles(result), ElementsAre("Prefetch wyczyszczony lub wylaczony"));
  EXPECT_EQ(result.findings[0].detail,
            "W folderze Prefetch jest tylko 9 plikow .pf, a komputer dziala od 1 h - normalnie sa ich setki. "
            "Prawdopodobnie folder zostal wyczyszczony.");
  EXPECT_EQ(result.findings[0].path, "C:\\Windows\\Prefetch");
  fake.system.ticks_ms = 3'600'999;
  EXPECT_THAT(run().findings, IsEmpty());
}

TEST_F(PrefetchStep, FilesAllCreatedInTheLastTenMinutesMeanARecreatedFolder) {
  for (int i = 0; i < 10; ++i) {
    const std::string name = "F" + std::to_string(i) + ".pf";
    add_pf(name, u"X.EXE", {});
    folder.created[name] = static_cast<std::int64_t>(filetime_of(NOW_SECONDS - 300 + i));
  }
  folder.created.erase("F9.pf");                // unreadable metadata is left out
  folder.created["F8.pf"] = 116'444'735'999'999'999;  // before 1970: left out too
  fake.system.ticks_ms = 1'801'000;
  core::StepResult result = run();
  ASSERT_THAT(titles(result), ElementsAre("Prefetch odtworzony niedawno"));
  EXPECT_EQ(result.findings[0].detail,
            "Wszystkie 8 pliki Prefetch powstaly w ciagu ostatnich 10 minut - folder mogl zostac wyczyszczony tuz "
            "przed skanem.");
  EXPECT_EQ(result.findings[0].time, NOW_SECONDS - 300);
  EXPECT_EQ(result.findings[0].severity, Severity::low);

  fake.system.ticks_ms = 1'800'999;
  EXPECT_THAT(run().findings, IsEmpty());
  fake.system.ticks_ms = 1'801'000;
  folder.created["F0.pf"] = static_cast<std::int64_t>(filetime_of(NOW_SECONDS - 660));
  EXPECT_THAT(run().findings, IsEmpty());
}

TEST_F(PrefetchStep, ProgramNamesAreMatchedInOrder) {
  struct Case {
    std::u16string exe;
    std::vector<std::int64_t> runs;
    std::vector<std::string> titles;
    Severity severity = Severity::info;
    std::string detail = {};
  };
  const Case cases[] = {
      {u"CHEATENGINE-X86_64.EXE", {NOW_SECONDS - 2 * ONE_DAY}, {"Cheat Engine"}, Severity::high,
       "Prefetch: uruchomiono program CHEATENGINE-X86_64.EXE (ostatnio 2 dni temu)."},
      {u"CHEATENGINE-X86_64.EXE", {NOW_SECONDS - 40 * ONE_DAY}, {"Cheat Engine"}, Severity::medium},
      {u"CHEATENGINE-X86_64.EXE", {}, {"Cheat Engine"}, Severity::medium,
       "Prefetch: uruchomiono program CHEATENGINE-X86_64.EXE (ostatnio czas nieznany)."},
      {u"NOTCHEAT-CHEATENGINE.EXE", {NOW_SECONDS}, {}},
      {u"CCLEANER64.EXE", {NOW_SECONDS - ONE_DAY}, {"Narzedzie czyszczace (ccleaner)"}, Severity::medium,
       "Prefetch: uruchomiono CCLEANER64.EXE (ostatnio 1 dni temu) - program do czyszczenia sladow."},
      {u"CCLEANER64.EXE", {NOW_SECONDS - ONE_DAY - 1}, {"Narzedzie czyszczace (ccleaner)"}, Severity::low},
      {u"KILLAURA-INJECT.EXE", {NOW_SECONDS - 3'600}, {"Podejrzana nazwa programu (killaura)"}, Severity::low,
       "Prefetch: uruchomiono KILLAURA-INJECT.EXE (ostatnio 1 h temu)."},
      {u"KILLAURA.COM", {NOW_SECONDS}, {}},
      {u"EXE", {NOW_SECONDS}, {}},
  };
  for (const Case& c : cases) {
    folder.files.clear();
    add_pf("P.pf", c.exe, c.runs, {}, 12);
    const core::StepResult result = run();
    ASSERT_EQ(titles(result), c.titles);
    if (c.titles.empty()) continue;
    const core::Finding& f = result.findings[0];
    EXPECT_EQ(f.severity, c.severity);
    EXPECT_EQ(f.path, "C:\\Windows\\Prefetch\\P.pf");
    EXPECT_EQ(f.evidence, "P.pf, uruchomien: 12");
    EXPECT_EQ(f.time, c.runs.empty() ? std::nullopt : std::optional(c.runs[0]));
    if (!c.detail.empty()) {
      EXPECT_EQ(f.detail, c.detail);
    }
  }
}

TEST_F(PrefetchStep, JavaFilesAreJudgedAndCheckedOnTodaysDrives) {
  const std::u16string meteor = u"\\VOLUME{01d7-aa}\\USERS\\A\\APPDATA\\ROAMING\\.MINECRAFT\\MODS\\METEOR-CLIENT-0.5.JAR";
  const std::u16string hook = u"\\DEVICE\\HARDDISKVOLUME4\\LIBS\\JNATIVEHOOK-2.2.JAR";
  add_pf("JAVAW.EXE-0A1B2C3D.pf", u"JAVAW.EXE", {NOW_SECONDS - 3 * 3'600},
         {meteor, hook, u"\\VOLUME{1}\\MODS\\SODIUM-KILLAURA.JAR", u"\\VOLUME{1}\\MODS\\KILLAURA.JAR",
          u"\\VOLUME{1}\\LIB\\PLAIN.JAR", u"\\VOLUME{1}\\METEOR-CLIENT\\X.DLL", u"\\VOLUME{1}\\METEOR-CLIENT.TXT",
          u"A.J"});
  fake.drives.existing = {"D:\\LIBS\\JNATIVEHOOK-2.2.JAR"};
  core::StepResult result = run();
  EXPECT_EQ(result.stats.at("prefetch_java_jars"), 5u);
  ASSERT_THAT(titles(result), ElementsAre("Meteor Client", "Podejrzany jar (killaura)", "Biblioteka jnativehook"));
  const core::Finding& client = result.findings[0];
  EXPECT_EQ(client.severity, Severity::critical);
  EXPECT_EQ(client.detail,
            "Prefetch JAVAW.EXE: Java zaladowala METEOR-CLIENT-0.5.JAR (pasuje do znanego klienta), ostatnie "
            "uruchomienie Javy 3 h temu. Plik usuniety - juz nie istnieje na dysku.");
  EXPECT_EQ(client.path, "\\VOLUME{01d7-aa}\\USERS\\A\\APPDATA\\ROAMING\\.MINECRAFT\\MODS\\METEOR-CLIENT-0.5.JAR");
  EXPECT_EQ(client.evidence, "JAVAW.EXE-0A1B2C3D.pf");
  EXPECT_EQ(client.time, NOW_SECONDS - 3 * 3'600);
  EXPECT_EQ(result.findings[1].severity, Severity::high);  // medium, raised because the jar is gone
  EXPECT_EQ(result.findings[2].severity, Severity::medium);
  EXPECT_EQ(result.findings[2].detail,
            "Prefetch JAVAW.EXE: Java zaladowala JNATIVEHOOK-2.2.JAR (biblioteka uzywana m.in. przez "
            "autoclickery/narzedzia do omijania skanu), ostatnie uruchomienie Javy 3 h temu.");

  fake.drives.existing.clear();
  result = run();
  auto hook_finding = std::ranges::find(result.findings, "Biblioteka jnativehook", &core::Finding::title);
  ASSERT_NE(hook_finding, result.findings.end());
  EXPECT_EQ(hook_finding->severity, Severity::high);
  EXPECT_TRUE(hook_finding->detail.ends_with("3 h temu. Plik usuniety - juz nie istnieje na dysku."));
}

TEST_F(PrefetchStep, OneJarInSeveralJavaFilesIsOneFinding) {
  const std::u16string jar = u"C:\\MC\\METEOR-CLIENT.JAR";
  add_pf("JAVA.EXE-1.pf", u"JAVA.EXE", {NOW_SECONDS - 50 * ONE_DAY}, {jar});
  add_pf("JAVAW.EXE-2.pf", u"JAVAW.EXE", {NOW_SECONDS - 2 * ONE_DAY}, {u"c:\\mc\\meteor-client.jar"});
  add_pf("JAVAW.EXE-3.pf", u"JAVAW.EXE", {}, {jar});
  fake.drives.existing = {"C:\\MC\\METEOR-CLIENT.JAR", "c:\\mc\\meteor-client.jar"};
  const core::StepResult result = run();
  ASSERT_EQ(result.findings.size(), 1u);
  EXPECT_EQ(result.findings[0].time, NOW_SECONDS - 2 * ONE_DAY);
  EXPECT_EQ(result.findings[0].evidence, "JAVA.EXE-1.pf");
  EXPECT_EQ(result.findings[0].path, "C:\\MC\\METEOR-CLIENT.JAR");
  EXPECT_EQ(result.stats.at("prefetch_java_jars"), 3u);
}

TEST_F(PrefetchStep, FindingsAreSortedBySeverityThenNewestTime) {
  add_pf("A.pf", u"CCLEANER.EXE", {NOW_SECONDS - 5 * ONE_DAY});                // low, time
  add_pf("B.pf", u"KILLAURA.EXE", {});                                // low, no time
  add_pf("C.pf", u"CHEATENGINE.EXE", {NOW_SECONDS - ONE_DAY});                  // high
  add_pf("D.pf", u"INJECT.EXE", {NOW_SECONDS - 60});                         // low, newer
  set_dword(SYS_MAIN_KEY, "Start", platform::REG_TYPE_DWORD, {4, 0, 0, 0});
  EXPECT_THAT(titles(run()), ElementsAre("Usluga SysMain wylaczona", "Cheat Engine", "Podejrzana nazwa programu (inject)",
                                         "Narzedzie czyszczace (ccleaner)", "Podejrzana nazwa programu (killaura)"));
}

TEST_F(PrefetchStep, UnreadableFilesAreCountedWithTheFirstExample) {
  folder.read_errors["B.pf"] = "Odmowa dostepu.";
  std::vector<std::uint8_t> cut = testing::compressed_pf(build_scca({}));
  cut.resize(cut.size() - 100);
  folder.files["A.pf"] = cut;
  folder.files["C.pf"] = std::vector<std::uint8_t>(300, 0);
  add_pf("D.pf", u"CHEATENGINE.EXE", {NOW_SECONDS});
  // A compressed file is judged like a plain one.
  folder.files["E.pf"] = testing::compressed_pf(build_scca({.exe_name = u"INJECT.EXE"}));
  const core::StepResult result = run();
  EXPECT_THAT(result.errors,
              ElementsAre("3 plikow Prefetch nie dalo sie odczytac (np. A.pf: Xpress Huffman: dane urwane przed koncem)"));
  EXPECT_THAT(titles(result), ElementsAre("Cheat Engine", "Podejrzana nazwa programu (inject)"));
  EXPECT_EQ(result.stats.at("prefetch_files"), 5u);
}

TEST(RelativeAge, ChoosesTheUnitByDistance) {
  struct Case {
    std::optional<std::int64_t> last_run;
    std::string text;
  };
  const Case cases[] = {{std::nullopt, "czas nieznany"}, {NOW_SECONDS + 1, "niedawno"},   {NOW_SECONDS, "0 min temu"},
                        {NOW_SECONDS - 3'599, "59 min temu"},   {NOW_SECONDS - 3'600, "1 h temu"}, {NOW_SECONDS - 86'399, "23 h temu"},
                        {NOW_SECONDS - 86'400, "1 dni temu"},   {NOW_SECONDS - 40 * 86'400 - 5, "40 dni temu"}};
  for (const Case& c : cases) EXPECT_EQ(relative_age(NOW_SECONDS, c.last_run), c.text);
}

}  // namespace
}  // namespace corvid::scan
