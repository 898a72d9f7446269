// The registry trace sources on recorded registry trees, and the whole step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "scan/context.hpp"
#include "scan/registry_sources.hpp"
#include "scan/steps.hpp"
#include "support/fakes.hpp"

namespace corvid::scan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using platform::RegistryErrorKind;
using platform::RegistryHive;

constexpr auto HKLM = RegistryHive::local_machine;
constexpr auto HKCU = RegistryHive::current_user;
constexpr std::uint32_t REG_BINARY = 3;

constexpr std::string_view BAM_NEW = "SYSTEM\\CurrentControlSet\\Services\\bam\\State\\UserSettings";
constexpr std::string_view BAM_OLD = "SYSTEM\\CurrentControlSet\\Services\\bam\\UserSettings";
constexpr std::string_view USER_ASSIST = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist";
constexpr std::string_view MUI_NEW = "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\MuiCache";
constexpr std::string_view MUI_OLD = "Software\\Microsoft\\Windows\\ShellNoRoam\\MUICache";
constexpr std::string_view APP_COMPAT = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags";
constexpr std::string_view RECENT_JARS = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RecentDocs\\.jar";
constexpr std::string_view DIALOG_JAR =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\OpenSavePidlMRU\\jar";
constexpr std::string_view DIALOG_EXE =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\OpenSavePidlMRU\\exe";

constexpr std::int64_t NOW_SECONDS = 1'700'000'000;

using Bytes = std::vector<std::uint8_t>;

Bytes filetime_bytes(std::uint64_t filetime, std::size_t size = 8, std::size_t offset = 0) {
  Bytes data(std::max(size, offset + 8), 0);
  for (int i = 0; i < 8; ++i) data[offset + i] = static_cast<std::uint8_t>(filetime >> (8 * i));
  data.resize(size);
  return data;
}
std::uint64_t filetime_of(std::int64_t unix_s) {
  return static_cast<std::uint64_t>(unix_s + 11'644'473'600LL) * 10'000'000ULL;
}
Bytes utf16(std::u16string_view text) {
  Bytes bytes;
  for (char16_t unit : text) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
  return bytes;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Trace {
  std::string label;
  std::string path;
  std::optional<std::int64_t> time;
  bool operator==(const Trace&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Trace& t) {
    return os << t.label << " | " << t.path << " | " << (t.time ? std::to_string(*t.time) : "-");
  }
};

class Sources : public ::testing::Test {
 protected:
  TraceSink sink() {
    return [this](std::string_view label, std::string_view path, std::optional<std::int64_t> time) {
      traces.push_back({std::string(label), std::string(path), time});
    };
  }
  testing::FakeRegistry registry;
  std::vector<Trace> traces;
};

TEST(RegistryFiletime, OnlyTimesAfter1970AndBeforeTheCutOff) {
  EXPECT_EQ(registry_filetime(filetime_bytes(filetime_of(NOW_SECONDS)), 0), NOW_SECONDS);
  EXPECT_EQ(registry_filetime(filetime_bytes(116'444'736'000'000'001ULL), 0), 0);
  EXPECT_EQ(registry_filetime(filetime_bytes(116'444'736'000'000'000ULL), 0), std::nullopt);
  EXPECT_EQ(registry_filetime(filetime_bytes(0x01F0000000000000ULL - 1), 0), 2'316'685'244LL);
  EXPECT_EQ(registry_filetime(filetime_bytes(0x01F0000000000000ULL), 0), std::nullopt);
  EXPECT_EQ(registry_filetime(filetime_bytes(filetime_of(NOW_SECONDS), 67, 60), 60), std::nullopt);
  EXPECT_EQ(registry_filetime(filetime_bytes(filetime_of(NOW_SECONDS), 68, 60), 60), NOW_SECONDS);
  EXPECT_EQ(registry_filetime({}, 100), std::nullopt);
}

TEST_F(Sources, BamReadsDevicePathsOfEverySidUnderBothKeys) {
  const std::string sid = std::string(BAM_NEW) + "\\S-1-5-21-1-2-3-1001";
  registry.add_value(HKLM, sid, "Version", 4, {1, 0, 0, 0});
  registry.add_value(HKLM, sid, "SequenceNumber", 4, {9, 0, 0, 0, 0, 0, 0, 0});
  registry.add_value(HKLM, sid, "\\Device\\HarddiskVolume3\\Tools\\x.exe", REG_BINARY, Bytes(24, 0));
  registry.add_value(HKLM, sid, "\\Device\\HarddiskVolume3\\a.exe", REG_BINARY, filetime_bytes(filetime_of(NOW_SECONDS), 24));
  registry.add_value(HKLM, sid, "\\Device\\HarddiskVolume3\\short.exe", REG_BINARY, Bytes(7, 0xFF));
  registry.add_value(HKLM, std::string(BAM_OLD) + "\\S-1-5-18", "\\Device\\HarddiskVolume1\\old.exe", REG_BINARY,
                     filetime_bytes(filetime_of(NOW_SECONDS - 5)));
  registry.fail(HKLM, std::string(BAM_NEW) + "\\S-1-5-21-locked", {RegistryErrorKind::other, "Odmowa dostepu."});
  registry.key(HKLM, std::string(BAM_NEW) + "\\S-1-5-21-locked");

  const BamOutcome outcome = read_bam(registry, sink());
  EXPECT_EQ(outcome.traces, 3u);
  EXPECT_EQ(outcome.failure, std::nullopt);
  EXPECT_THAT(traces, ElementsAre(Trace{"BAM", "\\Device\\HarddiskVolume3\\Tools\\x.exe", std::nullopt},
                                  Trace{"BAM", "\\Device\\HarddiskVolume3\\a.exe", NOW_SECONDS},
                                  Trace{"BAM", "\\Device\\HarddiskVolume1\\old.exe", NOW_SECONDS - 5}));
}

TEST_F(Sources, BamFailuresAreKeptOnlyWhenNeitherKeyOpens) {
  struct Case {
    std::optional<RegistryErrorKind> new_key, old_key;  // nothing: the key exists
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {RegistryErrorKind::not_found, std::nullopt, std::nullopt},
      {RegistryErrorKind::not_found, RegistryErrorKind::not_found, std::nullopt},
      {RegistryErrorKind::other, RegistryErrorKind::other, "new"},
      {RegistryErrorKind::not_found, RegistryErrorKind::other, "old"},
      {RegistryErrorKind::other, std::nullopt, std::nullopt},
      {RegistryErrorKind::unavailable, RegistryErrorKind::unavailable, "new"},
  };
  for (const Case& c : cases) {
    testing::FakeRegistry fake;
    if (c.new_key) fake.fail(HKLM, BAM_NEW, {*c.new_key, "new"});
    else fake.key(HKLM, BAM_NEW);
    if (c.old_key) fake.fail(HKLM, BAM_OLD, {*c.old_key, "old"});
    else fake.key(HKLM, BAM_OLD);
    const BamOutcome outcome = read_bam(fake, sink());
    EXPECT_EQ(outcome.failure ? std::optional(outcome.failure->text) : std::nullopt, c.failure);
  }
  testing::FakeRegistry silent;
  silent.fail(HKLM, BAM_NEW, {RegistryErrorKind::other, ""});
  silent.fail(HKLM, BAM_OLD, {RegistryErrorKind::other, ""});
  EXPECT_EQ(read_bam(silent, sink()).failure, std::nullopt);
}

TEST(Rot13, TurnsAsciiLettersOnly) {
  EXPECT_EQ(rot13("HRZR_PGYFRFFVBA"), "UEME_CTLSESSION");
  EXPECT_EQ(rot13("P:\\Hfref\\n\\pung.rkr ż 1-9 {}"), "C:\\Users\\a\\chat.exe ż 1-9 {}");
  EXPECT_EQ(rot13(rot13("Zażółć Abc xyz NOP")), "Zażółć Abc xyz NOP");
}

TEST_F(Sources, UserAssistDecodesNamesFoldersAndTimes) {
  const std::string count = std::string(USER_ASSIST) + "\\{CEBFF5CD-ACE2-4F4F-9178-9926F41749EA}\\Count";
  registry.add_value(HKCU, count, rot13("UEME_CTLSESSION"), REG_BINARY, Bytes(1612, 0));
  registry.add_value(HKCU, count, rot13("{374DE290-123F-4565-9164-39C4925E467B}\\cheat.exe"), REG_BINARY,
                     filetime_bytes(filetime_of(NOW_SECONDS - 60), 72, 60));
  registry.add_value(HKCU, count, rot13("{374de290-123f-4565-9164-39c4925e467b}\\b.exe"), REG_BINARY,
                     filetime_bytes(filetime_of(NOW_SECONDS - 60), 67, 60));
  registry.add_value(HKCU, count, rot13("{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\cmd.exe"), REG_BINARY, {});
  registry.add_value(HKCU, count, rot13("{6D809377-6AF0-444B-8957-A3773F02200E}\\X\\x.exe"), REG_BINARY, {});
  registry.add_value(HKCU, count, rot13("Microsoft.Windows.Explorer"), REG_BINARY, Bytes(72, 0));
  registry.add_value(HKCU, count, rot13("UEME_"), REG_BINARY, {});
  registry.key(HKCU, std::string(USER_ASSIST) + "\\{F4E57C4B-2036-45F0-A9AB-443BCFE33D9F}");  // no Count
  const EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "USERPROFILE") return "C:\\Users\\A";
    return std::nullopt;
  };

  EXPECT_EQ(read_userassist(registry, env, sink()), 5u);
  EXPECT_THAT(traces, ElementsAre(Trace{"UserAssist", "C:\\Users\\A\\Downloads\\cheat.exe", NOW_SECONDS - 60},
                                  Trace{"UserAssist", "C:\\Users\\A\\Downloads\\b.exe", std::nullopt},
                                  Trace{"UserAssist", "\\System32\\cmd.exe", std::nullopt},
                                  Trace{"UserAssist", "{6D809377-6AF0-444B-8957-A3773F02200E}\\X\\x.exe", std::nullopt},
                                  Trace{"UserAssist", "Microsoft.Windows.Explorer", std::nullopt}));
  traces.clear();
  EXPECT_EQ(read_userassist(testing::FakeRegistry{}, env, sink()), 0u);
}

TEST_F(Sources, MuiCacheStripsSuffixesAndCountsEachProgramOncePerKey) {
  for (std::string_view key : {MUI_NEW, MUI_OLD}) {
    registry.add_value(HKCU, key, "C:\\X\\a.exe.FriendlyAppName", 1, utf16(u"A"));
    registry.add_value(HKCU, key, "C:\\x\\A.EXE.ApplicationCompany", 1, utf16(u"Firma"));
  }
  registry.add_value(HKCU, MUI_NEW, "@C:\\Windows\\system32\\shell32.dll,-1", 1, {});
  registry.add_value(HKCU, MUI_NEW, "langid", 3, {0x15, 0x04});
  registry.add_value(HKCU, MUI_NEW, "C:\\Y\\b.exe.friendlyappname", 1, {});
  registry.add_value(HKCU, MUI_NEW, "", 1, {});
  EXPECT_EQ(read_muicache(registry, sink()), 4u);
  EXPECT_THAT(traces, ElementsAre(Trace{"MUICache", "C:\\X\\a.exe", {}}, Trace{"MUICache", "C:\\Y\\b.exe.friendlyappname", {}},
                                  Trace{"MUICache", "", {}}, Trace{"MUICache", "C:\\X\\a.exe", {}}));
}

TEST_F(Sources, AppCompatValueNamesArePaths) {
  registry.add_value(HKCU, std::string(APP_COMPAT) + "\\Compatibility Assistant\\Store", "C:\\a.exe", REG_BINARY, {});
  registry.add_value(HKCU, std::string(APP_COMPAT) + "\\Layers", "C:\\b.exe", 1, utf16(u"~ RUNASADMIN"));
  registry.add_value(HKLM, std::string(APP_COMPAT) + "\\Layers", "C:\\c.exe", 1, {});
  registry.add_value(HKLM, std::string(APP_COMPAT) + "\\Layers", "C:\\d.exe", 1, {});
  EXPECT_EQ(read_appcompat(registry, sink()), 4u);
  EXPECT_THAT(traces, ElementsAre(Trace{"AppCompat Store", "C:\\a.exe", {}}, Trace{"AppCompat Layers", "C:\\b.exe", {}},
                                  Trace{"AppCompat Layers", "C:\\c.exe", {}}, Trace{"AppCompat Layers", "C:\\d.exe", {}}));
}

TEST_F(Sources, RecentJarsReadTheNameUpToTheFirstNul) {
  registry.add_value(HKCU, RECENT_JARS, "MRUListEx", REG_BINARY, cat({utf16(u"ab"), {0xFF, 0xFF, 0xFF, 0xFF}}));
  registry.add_value(HKCU, RECENT_JARS, "0", REG_BINARY, cat({utf16(u"cheat.jar"), {0, 0}, utf16(u"cheat.lnk"), {0, 0, 7}}));
  registry.add_value(HKCU, RECENT_JARS, "1", REG_BINARY, cat({{0, 0}, utf16(u"hidden.jar")}));
  registry.add_value(HKCU, RECENT_JARS, "2", REG_BINARY, cat({utf16(u"x.jar"), {0x41}}));  // odd byte dropped
  registry.add_value(HKCU, RECENT_JARS, "3", REG_BINARY, cat({utf16(u"bad"), {0x00, 0xD8}, utf16(u".jar")}));
  registry.add_value(HKCU, RECENT_JARS, "4", REG_BINARY, {});
  EXPECT_EQ(read_recent_jars(registry, sink()), 3u);
  EXPECT_THAT(traces, ElementsAre(Trace{"RecentDocs", "cheat.jar", {}}, Trace{"RecentDocs", "x.jar", {}},
                                  Trace{"RecentDocs", "bad\xEF\xBF\xBD.jar", {}}));
}

// A file item as the shell writes it: size, type, short ASCII name, then the extension
// block whose long name is UTF-16 (here starting at an odd offset), beside binary fields.
Bytes file_item(std::string_view short_name, std::u16string_view long_name) {
  Bytes item = {0x5A, 0x00, 0x32, 0x00, 0x10, 0x27, 0x00, 0x00, 0x8D, 0x58, 0x2B, 0x8B, 0x20, 0x00};
  item.insert(item.end(), short_name.begin(), short_name.end());
  item.insert(item.end(), {0x00, 0x3E, 0x00, 0x04, 0x00, 0xEF, 0xBE, 0x8D, 0x58, 0x2B, 0x8B, 0x2E, 0x00, 0x00, 0x00, 0x00});
  return cat({item, utf16(long_name), {0x00, 0x00, 0x1C, 0x00}});
}

TEST(ItemListNames, FindsUtf16NamesOnEitherParityAndDropsCaseTwins) {
  const Bytes root = {0x14, 0x00, 0x1F, 0x50, 0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                      0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
  const Bytes list = cat({root, file_item("mods", u"mods"), file_item("CHEAT~1.JAR", u"Cheat.jar"),
                          file_item("CHEAT~2.JAR", u"CHEAT.JAR"), file_item("NOTES.TXT", u"notes.txt"), {0x00, 0x00}});
  EXPECT_THAT(item_list_names(list, ".jar"), ElementsAre("CHEAT.JAR"));
  const Bytes odd = cat({{0x07}, utf16(u"C:\\mods\\Cheat.jar"), {0x00, 0x00}, utf16(u"a.jar")});
  EXPECT_THAT(item_list_names(odd, ".jar"), ElementsAre("C:\\mods\\Cheat.jar", "a.jar"));
  EXPECT_THAT(item_list_names(utf16(u"b.jar\xFFFF" u"zz.JAR"), ".jar"), ElementsAre("b.jar", "zz.JAR"));
  EXPECT_THAT(item_list_names(utf16(u"ab\xD83D\xDE00x.exe"), ".exe"), ElementsAre("x.exe"));  // surrogates end runs
  EXPECT_THAT(item_list_names(Bytes{}, ".exe"), IsEmpty());
  EXPECT_THAT(item_list_names(Bytes{0x61}, ".exe"), IsEmpty());
}

TEST_F(Sources, DialogHistoryReadsBothKeysWithTheirSuffix) {
  registry.add_value(HKCU, DIALOG_JAR, "MRUListEx", REG_BINARY, utf16(u"fake.jar"));
  registry.add_value(HKCU, DIALOG_JAR, "0", REG_BINARY, file_item("VAPE_L~1.JAR", u"vape_loader.jar"));
  registry.add_value(HKCU, DIALOG_JAR, "1", REG_BINARY, file_item("X.EXE", u"installer.exe"));
  registry.add_value(HKCU, DIALOG_EXE, "0", REG_BINARY, file_item("X.EXE", u"installer.exe"));
  EXPECT_EQ(read_dialog_history(registry, sink()), 2u);
  EXPECT_THAT(traces, ElementsAre(Trace{"OpenSavePidlMRU", "vape_loader.jar", {}},
                                  Trace{"OpenSavePidlMRU", "installer.exe", {}}));
}

TEST(SourceDecoding, ArbitraryBytesNeverBreakTheDecoders) {
  std::mt19937 random(7);
  for (std::size_t size : {0u, 1u, 2u, 3u, 7u, 8u, 67u, 68u, 69u, 4096u}) {
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    (void)registry_filetime(data, 60);
    (void)recent_doc_name(data);
    for (const std::string& name : item_list_names(data, ".exe")) EXPECT_TRUE(name.ends_with(".exe"));
  }
}

class RegistryStep : public ::testing::Test {
 protected:
  RegistryStep() {
    signatures::Client vape;
    vape.name = "Vape";
    vape.severity = core::Severity::critical;
    vape.names = {"vape_"};
    context.signatures.clients = {vape};
    context.signatures.suspicious_words = {"killaura"};
    context.signatures.cleaners = {"ccleaner"};
    context.started = NOW_SECONDS;
    context.services = &fake.services;
    fake.drives.mask = 1u << 2;
    fake.drives.devices = {{"C:", "\\Device\\HarddiskVolume3"}};
  }
  testing::FakeServices fake;
  scan::ScanContext context;
};

TEST_F(RegistryStep, EverySourceFeedsOneMergedList) {
  fake.registry.add_value(HKLM, std::string(BAM_NEW) + "\\S-1-5-21-9", "\\Device\\HarddiskVolume3\\T\\vape_x.exe",
                          REG_BINARY, filetime_bytes(filetime_of(NOW_SECONDS - 1800), 24));
  fake.registry.add_value(HKCU, std::string(USER_ASSIST) + "\\{G}\\Count", rot13("C:\\T\\vape_x.exe"), REG_BINARY,
                          Bytes(72, 0));
  fake.registry.add_value(HKCU, MUI_NEW, "C:\\Tools\\CCleaner64.exe.FriendlyAppName", 1, {});
  fake.registry.add_value(HKCU, std::string(APP_COMPAT) + "\\Layers", "C:\\T\\killaura.exe", 1, {});
  fake.registry.add_value(HKCU, RECENT_JARS, "0", REG_BINARY, utf16(u"killaura.jar"));
  fake.registry.add_value(HKCU, DIALOG_JAR, "0", REG_BINARY, file_item("KILLAU~1.JAR", u"KillAura.jar"));
  fake.drives.existing = {"C:\\T\\vape_x.exe"};

  const core::StepResult result = scan_registry(context);
  EXPECT_THAT(result.errors, IsEmpty());
  EXPECT_EQ(result.stats, (core::Stats{{"appcompat", 1}, {"bam", 1}, {"muicache", 1}, {"recentdocs", 2}, {"userassist", 1}}));
  std::vector<std::string> lines;
  for (const auto& f : result.findings) lines.push_back(std::string(core::severity_name(f.severity)) + " " + f.detail);
  EXPECT_THAT(lines, ElementsAre(
      "critical Rejestr (BAM): vape_x.exe - pasuje do znanego klienta/cheata. Znany czas ostatniego uruchomienia.",
      "high Rejestr (UserAssist): vape_x.exe - pasuje do znanego klienta/cheata.",
      "medium Rejestr (MUICache): CCleaner64.exe - program do czyszczenia sladow / omijania skanu. Plik juz nie istnieje.",
      "low Rejestr (AppCompat Layers): killaura.exe - nazwa pliku zawiera \"killaura\". Plik juz nie istnieje.",
      "low Rejestr (RecentDocs, OpenSavePidlMRU): killaura.jar - nazwa pliku zawiera \"killaura\"."));
}

TEST_F(RegistryStep, EmptyRegistryStillSetsEveryStatistic) {
  const core::StepResult result = scan_registry(context);
  EXPECT_EQ(result.stats, (core::Stats{{"appcompat", 0}, {"bam", 0}, {"muicache", 0}, {"recentdocs", 0}, {"userassist", 0}}));
  EXPECT_THAT(result.errors, IsEmpty());
  EXPECT_THAT(result.findings, IsEmpty());
}

TEST_F(RegistryStep, BamTroubleNamesMissingRightsOrTheSystemText) {
  for (std::string_view key : {BAM_NEW, BAM_OLD}) fake.registry.fail(HKLM, key, {RegistryErrorKind::other, "Odmowa dostepu."});
  EXPECT_THAT(scan_registry(context).errors, ElementsAre("BAM: brak uprawnien administratora (Odmowa dostepu.)"));
  context.is_admin = true;
  EXPECT_THAT(scan_registry(context).errors, ElementsAre("BAM: Odmowa dostepu."));
}

TEST_F(RegistryStep, NoRegistryAtAllIsOnePlainError) {
  for (std::string_view key : {BAM_NEW, BAM_OLD})
    fake.registry.fail(HKLM, key, {RegistryErrorKind::unavailable, "rejestr Windows niedostepny na tym systemie"});
  const core::StepResult result = scan_registry(context);
  EXPECT_THAT(result.errors, ElementsAre("rejestr Windows niedostepny na tym systemie"));
  EXPECT_EQ(result.stats.size(), 5u);
}

}  // namespace
}  // namespace corvid::scan
