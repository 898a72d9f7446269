#include <gtest/gtest.h>

#include "scan/context.hpp"
#include <fmt/format.h>

#include "platform/file_system.hpp"
#include "scan/files/jar.hpp"
#include "scan/files/zip_archive.hpp"
#include "support/fakes.hpp"
#include "support/game_fixtures.hpp"

namespace corvid::scan {
namespace {

using testing::Bytes;
using testing::ZipEntry;

class JarTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  signatures::Signatures signatures = signatures::builtin_signatures();

  std::filesystem::path jar(std::string_view name, const std::vector<ZipEntry>& entries) {
    const auto path = folder.path() / name;
    testing::write_zip(path, entries);
    return path;
  }
  std::optional<core::Finding> judge(const std::filesystem::path& path, JarLocation location) {
    return judge_jar(signatures, gather_jar_facts(signatures, path), location, std::nullopt);
  }
};

// --- archives ---

TEST_F(JarTest, ReadEntryTakesStoredAndDeflatedEntriesByExactName) {
  const auto path = jar("a.zip", {{"stored.txt", testing::bytes_of("plain"), false, false},
                                  {"deflated.txt", Bytes(5000, 'x'), true, false}});
  const auto archive = ZipArchive::open_file(path);
  ASSERT_TRUE(archive);
  EXPECT_EQ(read_entry(*archive, "stored.txt", 100), testing::bytes_of("plain"));
  EXPECT_EQ(read_entry(*archive, "deflated.txt", 5000), Bytes(5000, 'x'));
  EXPECT_FALSE(read_entry(*archive, "deflated.txt", 4999)) << "declared size above the limit";
  EXPECT_FALSE(read_entry(*archive, "Stored.txt", 100)) << "names are case-sensitive";
  EXPECT_FALSE(read_entry(*archive, "missing", 100));
}

TEST_F(JarTest, ReadEntryRefusesEncryptedEntries) {
  const auto path = jar("e.zip", {{"secret.txt", testing::bytes_of("tajne"), true, true}});
  const auto archive = ZipArchive::open_file(path);
  ASSERT_TRUE(archive);
  EXPECT_FALSE(read_entry(*archive, "secret.txt", 100));
}

// Sets the uncompressed size of the only entry in both headers.
void patch_sizes(Bytes& zip, std::uint32_t size) {
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i) {
    const bool local = zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 3 && zip[i + 3] == 4;
    const bool central = zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2;
    const std::size_t at = local ? i + 22 : central ? i + 24 : 0;
    if (at == 0 || at + 4 > zip.size()) continue;
    for (int b = 0; b < 4; ++b) zip[at + b] = static_cast<std::uint8_t>(size >> (8 * b));
  }
}

TEST_F(JarTest, AnEntryThatInflatesPastItsDeclaredSizeGivesNothing) {
  Bytes zip = testing::zip_bytes(folder.path(), {{"bomb.txt", Bytes(1 << 20, 'z'), true, false}});
  patch_sizes(zip, 10);
  const auto archive = ZipArchive::open_memory(zip);
  ASSERT_TRUE(archive);
  EXPECT_FALSE(read_entry(*archive, "bomb.txt", 1 << 20));
}

TEST_F(JarTest, BrokenArchivesDoNotOpen) {
  const Bytes zip = testing::zip_bytes(folder.path(), {{"a.class", Bytes(100, 1), true, false}});
  Bytes wrong_directory = zip;
  // The end record's central-directory offset (at 16 from its start) points far away.
  const std::size_t end_record = zip.size() - 22;
  wrong_directory[end_record + 16] = 0xFF, wrong_directory[end_record + 19] = 0x7F;
  for (const auto& [what, bytes] : std::vector<std::pair<const char*, Bytes>>{
           {"garbage", Bytes(1000, 0x55)},
           {"truncated", Bytes(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(zip.size() / 2))},
           {"directory outside the file", wrong_directory}}) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(ZipArchive::open_memory(bytes));
  }
  // libzip reads zero bytes as an archive without entries, which examines nothing.
  const auto empty = ZipArchive::open_memory({});
  EXPECT_TRUE(!empty || empty->entry_count() == 0);
}

// --- facts and verdicts ---

TEST_F(JarTest, PackageDeepInTheJarIsCriticalInModsAndHighInDownloads) {
  auto entries = testing::class_entries("com/example/Thing", 2000);
  entries.push_back({"net/wurstclient/hacks/KillAura.class", Bytes(10, 1), true, false});
  const auto path = jar("innocent.jar", entries);
  const auto facts = gather_jar_facts(signatures, path);
  ASSERT_TRUE(facts.package_hit);
  EXPECT_EQ(facts.package_hit->package, "net/wurstclient/hacks/");
  EXPECT_EQ(facts.class_count, 2001u);

  const auto in_mods = judge(path, JarLocation::mods_folder);
  ASSERT_TRUE(in_mods);
  EXPECT_EQ(in_mods->title, "Wurst Client");
  EXPECT_EQ(in_mods->severity, core::Severity::critical);
  EXPECT_EQ(in_mods->category, core::Category::mod);
  EXPECT_EQ(in_mods->detail, "Plik zawiera kod klienta Wurst Client (pakiet net/wurstclient/hacks) - lezy w folderze modow.");
  EXPECT_EQ(in_mods->evidence, "pakiet: net/wurstclient/hacks/");
  EXPECT_EQ(in_mods->path, facts.path_text);
  EXPECT_EQ(judge(path, JarLocation::downloads_or_desktop)->severity, core::Severity::high);
}

TEST_F(JarTest, NestedJarWithBaritoneClassesGivesTheJarInJarRule) {
  const Bytes inner = testing::zip_bytes(folder.path(), {{"baritone/api/IBaritone.class", Bytes(10, 1), true, false}});
  const auto path = jar("helper.jar", {{"META-INF/jars/Inner-Lib.jar", inner, false, false},
                                       {"com/example/Main.class", Bytes(10, 1), true, false}});
  const auto facts = gather_jar_facts(signatures, path);
  EXPECT_EQ(facts.class_count, 1u) << "nested classes do not count";
  EXPECT_EQ(facts.nested_names, std::vector<std::string>{"inner-lib.jar"});
  ASSERT_TRUE(facts.nested_package_hit);
  const auto finding = judge(path, JarLocation::mods_folder);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->title, "Baritone");
  EXPECT_EQ(finding->severity, core::Severity::high);
  EXPECT_EQ(finding->detail, "Klient Baritone ukryty wewnatrz innego jara (jar-in-jar) - lezy w folderze modow.");
  EXPECT_EQ(finding->evidence, "pakiet: baritone/");
  EXPECT_EQ(judge(path, JarLocation::mods_backup)->severity, core::Severity::medium);

  // The outer jar's own package hit comes first.
  const auto both = jar("both.jar", {{"META-INF/jars/inner.jar", inner, false, false},
                                     {"meteordevelopment/meteorclient/A.class", Bytes(10, 1), true, false}});
  EXPECT_EQ(judge(both, JarLocation::mods_folder)->title, "Meteor Client");
}

TEST_F(JarTest, EachDescriptorKindGivesModIds) {
  struct Case {
    const char* entry;
    const char* content;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"fabric.mod.json", R"({"id":"Meteor-Client","name":"Meteor Client"})", {"meteor-client", "meteor client"}},
      {"quilt.mod.json", R"({"quilt_loader":{"id":"wurst"},"name":5})", {"wurst"}},
      {"quilt.mod.json", R"({"id":7,"quilt_loader":{"id":"ignored"}})", {}},
      {"fabric.mod.json", R"(["not an object"])", {}},
      {"fabric.mod.json", R"({"id": "broken)", {}},
      {"META-INF/mods.toml", "modLoader=\"javafml\"\n[[mods]]\n  modId = \"Aristois\" #c\r\nmodId='second'\nmodIdx=\"\"\n", {"aristois", "second", "x="}},
      {"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"\"\"thunderhack\"\"\"\n", {"thunderhack"}},
      {"meta-inf/mods.toml", "modId=\"lower\"\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " " + c.content);
    const auto path = jar("d.jar", {{c.entry, testing::bytes_of(c.content), true, false}});
    const auto facts = gather_jar_facts(signatures, path);
    EXPECT_EQ(facts.mod_ids, c.ids);
    EXPECT_TRUE(facts.has_descriptor);
  }
  const auto mcmod = jar("m.jar", {{"MCMOD.INFO", testing::bytes_of("[]"), true, false}});
  EXPECT_TRUE(gather_jar_facts(signatures, mcmod).has_descriptor);
}

TEST_F(JarTest, ModIdOfAClientGivesRuleFourWithEveryIdAsEvidence) {
  const auto path = jar("addon.jar", {{"fabric.mod.json", testing::bytes_of(R"({"id":"meteor-client","name":"Meteor"})"), true, false}});
  const auto finding = judge(path, JarLocation::mods_folder);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->title, "Meteor Client");
  EXPECT_EQ(finding->detail, "Mod o identyfikatorze klienta Meteor Client - lezy w folderze modow.");
  EXPECT_EQ(finding->evidence, "mod id: meteor-client, meteor");
}

TEST_F(JarTest, FileNamesAndWords) {
  struct Case {
    const char* name;
    JarLocation location;
    std::optional<std::string> title;
    core::Severity severity;
  };
  const std::vector<Case> cases = {
      {"sodium-wurstclient-fabric.jar", JarLocation::mods_folder, std::nullopt, core::Severity::info},
      {"autoclicker-1.0.jar", JarLocation::downloads_or_desktop, "Auto Clicker", core::Severity::low},
      {"Wurst7-Fabric.jar", JarLocation::mods_folder, "Wurst Client", core::Severity::high},
      {"wurst7.jar", JarLocation::mods_backup, "Wurst Client", core::Severity::medium},
      {"baritone.jar", JarLocation::downloads_or_desktop, "Baritone", core::Severity::low},
      {"bypass-tools.jar", JarLocation::mods_folder, "Podejrzany mod", core::Severity::medium},
      {"bypass-tools.jar", JarLocation::downloads_or_desktop, "Podejrzany mod", core::Severity::low},
      {"bypass-tools.jar", JarLocation::launcher_version, "Podejrzany mod", core::Severity::low},
      {"lithium-bypass.jar", JarLocation::mods_folder, std::nullopt, core::Severity::info},
      {"plain-mod.jar", JarLocation::mods_folder, std::nullopt, core::Severity::info},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = jar(c.name, {{"readme.txt", testing::bytes_of("x"), true, false}});
    const auto finding = judge(path, c.location);
    ASSERT_EQ(finding.has_value(), c.title.has_value());
    if (!finding) continue;
    EXPECT_EQ(finding->title, *c.title);
    EXPECT_EQ(finding->severity, c.severity);
    EXPECT_FALSE(finding->evidence);
  }
  const auto word = judge(folder.path() / "bypass-tools.jar", JarLocation::mods_folder);
  EXPECT_EQ(word->detail, "Nazwa/identyfikator zawiera \"bypass\" - lezy w folderze modow.");
  const auto name = judge(folder.path() / "autoclicker-1.0.jar", JarLocation::downloads_or_desktop);
  EXPECT_EQ(name->detail, "Nazwa pliku wskazuje na Auto Clicker - lezy w Pobranych / na Pulpicie (nie w folderze modow).");
}

TEST_F(JarTest, ObfuscationThreshold) {
  struct Case {
    const char* what;
    int short_classes;
    int long_classes;
    bool descriptor;
    JarLocation location;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"60 of 100", 60, 40, false, JarLocation::mods_folder, true},
      {"59 of 100", 59, 41, false, JarLocation::mods_folder, false},
      {"60 of 100 with a descriptor", 60, 40, true, JarLocation::mods_folder, false},
      {"29 classes, all short", 29, 0, false, JarLocation::mods_folder, false},
      {"30 classes, all short", 30, 0, false, JarLocation::mods_folder, true},
      {"60 of 100 in Downloads", 60, 40, false, JarLocation::downloads_or_desktop, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ZipEntry> entries;
    // Short names: "a", "ab", inner classes "a$Inner".
    for (int i = 0; i < c.short_classes; ++i) {
      const std::string simple = i % 3 == 0 ? "a" : i % 3 == 1 ? "ab" : "b$LongInnerName";
      entries.push_back({"p" + std::to_string(i) + "/" + simple + ".class", Bytes(4, 1), true, false});
    }
    for (int i = 0; i < c.long_classes; ++i) {
      entries.push_back({"q/LongName" + std::to_string(i) + ".class", Bytes(4, 1), true, false});
    }
    if (c.descriptor) entries.push_back({"mcmod.info", testing::bytes_of("[]"), true, false});
    const auto path = jar("x.jar", entries);
    const auto facts = gather_jar_facts(signatures, path);
    EXPECT_EQ(facts.short_class_count, static_cast<std::uint64_t>(c.short_classes));
    const auto finding = judge(path, c.location);
    EXPECT_EQ(finding.has_value(), c.expected);
    if (finding) {
      EXPECT_EQ(finding->title, "Nieznany, zaciemniony mod");
      EXPECT_EQ(finding->severity, core::Severity::medium);
      EXPECT_EQ(finding->detail,
                fmt::format("Jar bez opisu moda, {} z {} klas ma 1-2 literowe nazwy (obfuskacja) - typowe dla "
                            "ukrytych klientow.",
                            c.short_classes, c.short_classes + c.long_classes));
    }
  }
}

TEST_F(JarTest, OnlyTheFirst50000EntryNamesAreExamined) {
  auto entries = testing::class_entries("a/B", 50000);
  entries.push_back({"net/wurstclient/hacks/X.class", Bytes(1, 1), false, false});
  const auto facts = gather_jar_facts(signatures, jar("big.jar", entries));
  EXPECT_EQ(facts.class_count, 50000u);
  EXPECT_FALSE(facts.package_hit);
}

TEST_F(JarTest, NestedJarsAboveTheLimitOrBeyondTheSixtyFourthAreNotOpened) {
  const Bytes baritone = testing::zip_bytes(folder.path(), {{"baritone/A.class", Bytes(4, 1), true, false}});
  // 31 MiB of zeros deflate to a few dozen KiB: declared above the nested-jar limit.
  const auto big = jar("big-nested.jar", {{"META-INF/jars/huge.jar", Bytes(31u << 20, 0), true, false}});
  const auto big_facts = gather_jar_facts(signatures, big);
  EXPECT_EQ(big_facts.nested_names, std::vector<std::string>{"huge.jar"});
  EXPECT_FALSE(big_facts.nested_package_hit);

  std::vector<ZipEntry> entries;
  for (int i = 0; i < 64; ++i) entries.push_back({"lib/n" + std::to_string(i) + ".jar", Bytes(8, 0), false, false});
  entries.push_back({"lib/late.jar", baritone, false, false});
  const auto many = gather_jar_facts(signatures, jar("many.jar", entries));
  EXPECT_EQ(many.nested_names.size(), MAX_NESTED_JARS);
  EXPECT_FALSE(many.nested_package_hit);

  // A jar inside a nested jar is not opened.
  const Bytes wrapper = testing::zip_bytes(folder.path(), {{"deeper.jar", baritone, false, false}});
  EXPECT_FALSE(gather_jar_facts(signatures, jar("two-levels.jar", {{"a.jar", wrapper, false, false}})).nested_package_hit);
}

TEST_F(JarTest, DigestRuleMatchesExactLowerCaseHex) {
  const auto path = jar("renamed.jar", {{"x.txt", testing::bytes_of("x"), true, false}});
  const auto digest = platform::sha256_file_hex(path);
  ASSERT_TRUE(digest);
  ASSERT_EQ(digest->size(), 64u);
  signatures.clients[1].sha256 = {*digest};
  ASSERT_TRUE(signatures_have_digests(signatures));
  const auto finding = judge_jar(signatures, gather_jar_facts(signatures, path), JarLocation::mods_folder, digest);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->title, "Meteor Client");
  EXPECT_EQ(finding->detail, "Plik ma dokladnie ten sam hash co znana wersja Meteor Client - lezy w folderze modow.");
  EXPECT_EQ(finding->evidence, "sha256: " + *digest);

  std::string upper = *digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  signatures.clients[1].sha256 = {upper};
  EXPECT_FALSE(judge_jar(signatures, gather_jar_facts(signatures, path), JarLocation::mods_folder, digest));
}

TEST_F(JarTest, KnownDigestOfAnEmptyFile) {
  testing::write_file(folder.path() / "empty", Bytes{});
  EXPECT_EQ(platform::sha256_file_hex(folder.path() / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(platform::sha256_file_hex(folder.path() / "missing"));
}

TEST_F(JarTest, AJarAbove300MibIsJudgedByNameOnly) {
  const auto path = folder.path() / "wurstclient-huge.jar";
  testing::write_file(path, Bytes{});
  std::filesystem::resize_file(path, 400ull << 20);
  const auto facts = gather_jar_facts(signatures, path);
  EXPECT_FALSE(facts.openable);
  const auto finding = judge(path, JarLocation::mods_folder);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->title, "Wurst Client");
}

TEST_F(JarTest, AFileThatIsNoArchiveIsJudgedOnWhatRemains) {
  testing::write_file(folder.path() / "aimbot.jar", Bytes(3000, 0x42));
  const auto facts = gather_jar_facts(signatures, folder.path() / "aimbot.jar");
  EXPECT_TRUE(facts.openable);
  EXPECT_EQ(facts.class_count, 0u);
  EXPECT_EQ(judge(folder.path() / "aimbot.jar", JarLocation::mods_folder)->title, "Podejrzany mod");
}

TEST_F(JarTest, EachJarPathIsInspectedOncePerRun) {
  testing::FakeServices services;
  scan::ScanContext context;
  context.signatures = signatures;
  context.services = &services.services;
  const auto path = jar("Wurst7.jar", {{"x.txt", testing::bytes_of("x"), true, false}});
  core::StepResult result;
  std::set<std::string> inspected;
  inspect_jar(context, result, path, JarLocation::mods_folder, inspected);
  inspect_jar(context, result, path, JarLocation::downloads_or_desktop, inspected);
  auto upper = path.parent_path() / "WURST7.JAR";
  inspect_jar(context, result, upper, JarLocation::mods_folder, inspected);
  EXPECT_EQ(result.stats["jars"], 1u);
  EXPECT_EQ(result.findings.size(), 1u);
}

TEST_F(JarTest, LocationNamesRoundTrip) {
  for (auto location : {JarLocation::mods_folder, JarLocation::launcher_version, JarLocation::downloads_or_desktop,
                        JarLocation::mods_backup}) {
    EXPECT_EQ(location_from_name(location_name(location)), location);
  }
  EXPECT_FALSE(location_from_name("desktop"));
}

}  // namespace
}  // namespace corvid::scan
