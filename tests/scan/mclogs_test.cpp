#include <gtest/gtest.h>

#include <random>

#include "core/text.hpp"
#include "scan/context.hpp"
#include "scan/mclogs.hpp"
#include "scan/steps.hpp"
#include "support/fakes.hpp"
#include "support/game_fixtures.hpp"

namespace corvid::scan {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t STARTED = 1'700'000'000;
constexpr std::int64_t DAY = 86'400;

class LogLines : public ::testing::Test {
 protected:
  signatures::Signatures signatures = signatures::builtin_signatures();
  LogMatcher matcher{signatures};

  std::optional<std::string> client_of(std::string_view line, int countdown = 0) {
    const auto client = matcher.match_line(line, countdown);
    if (!client) return std::nullopt;
    return signatures.clients[*client].name;
  }
  LogHits hits_of(std::string_view text) {
    LogHits hits;
    matcher.match_file(text, 0, "f", hits);
    return hits;
  }
};

TEST_F(LogLines, TextsAndChatLines) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"[12:00:01] [Render thread/INFO]: Enabled net.wurstclient.hacks.KillauraHack", "Wurst Client"},
      {"at meteordevelopment.meteorclient.MeteorClient.onInitializeClient(MeteorClient.java:10)", "Meteor Client"},
      {"[12:00:02] [Render thread/INFO]: [CHAT] visit wurstclient.net", std::nullopt},
      {"[12:00:02] [Render thread/INFO]: [System] [CHAT] <Steve> wurstclient.net", std::nullopt},
      {"<Steve> get it at wurstclient.net", std::nullopt},
      {"a < b and c> wurstclient.net", std::nullopt},
      {"a <wurstclient.net>", "Wurst Client"},
      {"NET.WURSTCLIENT.HACKS in capitals", "Wurst Client"},
      {"nothing here", std::nullopt},
  };
  for (const auto& [line, client] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(client_of(line), client);
  }
}

TEST_F(LogLines, ModListEntriesAndPrefixes) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"\t- meteor-client 0.5.5", "Meteor Client"},
      {"   |-- baritone-meteor 1.20", "Baritone"},
      {"\t\\-- baritone-meteor 1.20", "Baritone"},
      {"- \t wurst 7.0", "Wurst Client"},
      {"-wurst 7.0", std::nullopt},
      {"* wurst 7.0", std::nullopt},
      {"- wurst-addon 1.0", std::nullopt},
      {"- fabricloader 0.15.0", std::nullopt},
      {"- ", std::nullopt},
  };
  for (const auto& [line, client] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(client_of(line, 5), client);
    EXPECT_EQ(client_of(line, 0), std::nullopt) << "outside a mod list";
  }
}

TEST_F(LogLines, FabricStartUpBlockCountsOnce) {
  const auto hits = hits_of(
      "[main/INFO]: Loading 57 mods:\n\t- fabricloader 0.15.0\n\t- meteor-client 0.5.5\n\t- sodium 0.5.3\n");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(signatures.clients[hits.begin()->first].name, "Meteor Client");
  EXPECT_EQ(hits.begin()->second.count, 1u);
  EXPECT_EQ(hits.begin()->second.line, "- meteor-client 0.5.5");
}

TEST_F(LogLines, TheCountdownCoversSixHundredLines) {
  for (const auto& [gap, counted] : std::vector<std::pair<int, bool>>{{598, true}, {599, false}, {700, false}}) {
    SCOPED_TRACE(gap);
    std::string text = "Loading 3 mods:\n";
    for (int i = 0; i < gap; ++i) text += "filler line\n";
    text += "- wurst 7\n";
    EXPECT_EQ(hits_of(text).size(), counted ? 1u : 0u);
  }
  EXPECT_TRUE(hits_of("Loading: 57 mods\n- wurst 7\n").empty());
  EXPECT_EQ(hits_of("[x] Loading 57 mods:\r\n- wurst 7\r\n").size(), 1u);
}

TEST_F(LogLines, TextsAreFoundAnywhereInTheLineWhateverTheirLength) {
  signatures::Signatures custom;
  custom.clients.resize(2);
  custom.clients[0].name = "Short";
  custom.clients[0].strings = {"", "zq"};
  custom.clients[1].name = "Long";
  custom.clients[1].strings = {"end-of-line"};
  LogMatcher custom_matcher(custom);
  int countdown = 0;
  EXPECT_EQ(custom_matcher.match_line("xx ZQ", countdown), 0u);
  EXPECT_EQ(custom_matcher.match_line("text at the END-OF-LINE", countdown), 1u);
  EXPECT_EQ(custom_matcher.match_line("end-of-lin", countdown), std::nullopt);
  custom.clients[0].strings = {"abcd"};
  LogMatcher atoms_only(custom);
  EXPECT_EQ(atoms_only.match_line("end-of-line", countdown), 1u);
  EXPECT_EQ(atoms_only.match_line("abc", countdown), std::nullopt);
  EXPECT_EQ(atoms_only.match_line("abcd", countdown), 0u);
}

TEST_F(LogLines, LinesAreCountedAsTheFileSplitsThem) {
  LogHits hits;
  EXPECT_EQ(matcher.match_file("a\nb\n", 0, "f", hits), 2u);
  EXPECT_EQ(matcher.match_file("a\nb", 0, "f", hits), 2u);
  EXPECT_EQ(matcher.match_file("\n\n", 0, "f", hits), 2u);
  EXPECT_EQ(matcher.match_file("", 0, "f", hits), 0u);
}

// The whole-text search must give what reading every line gives: the same hits, the same
// evidence lines and the same line count, across mod lists, chat lines, letters outside
// ASCII whose lower-case form is ASCII (the Kelvin sign), line ends of both kinds and the
// search's chunk boundaries.
TEST(LogFile, TheWholeTextSearchAgreesWithReadingEveryLine) {
  signatures::Signatures custom;
  custom.clients.resize(3);
  custom.clients[0].name = "Aura";
  custom.clients[0].strings = {"killaura"};
  custom.clients[1].name = "Wurst";
  custom.clients[1].strings = {"wurstclient", "net.wurst"};
  custom.clients[1].mod_ids = {"wurst"};
  custom.clients[2].name = "Meteor";
  custom.clients[2].strings = {"meteordevelopment"};
  custom.clients[2].mod_ids = {"meteor-client"};
  const std::vector<std::string> kinds = {
      "[12:00:00] [Render thread/INFO]: Loaded 1234 advancements",
      "[12:00:01] [main/INFO]: Loading 57 mods:",
      "\t- wurst 7.1",
      "\t|-- meteor-client 0.5",
      "- fabric-api 0.9",
      "[12:00:02] [Render thread/INFO]: Enabled KillAura",
      "[12:00:03] [Render thread/INFO]: [CHAT] <Steve> get wurstclient now",
      "at net.wurst.Hack.run(Hack.java:1)",
      "[12:00:04] zażółć gęślą jaźń",
      "[12:00:05] \u212Aillaura z kelvinem",
      "METEORDEVELOPMENT w wielkich literach",
      "",
      "\r",
  };
  std::mt19937 random(7);
  std::string text;
  while (text.size() < (std::size_t{5} << 19)) {
    const std::size_t pick = random() % 40;
    text += pick < kinds.size() ? kinds[pick] : "[12:00:09] [Worker-Main-3/INFO]: nothing to see in this line at all";
    text += random() % 3 == 0 ? "\r\n" : "\n";
  }
  signatures::Signatures beyond_ascii = custom;
  beyond_ascii.clients.push_back({});
  beyond_ascii.clients.back().name = "Zolw";
  beyond_ascii.clients.back().strings = {"gęślą"};
  for (const auto& [signatures, tail] : std::vector<std::pair<const signatures::Signatures*, std::string_view>>{
           {&custom, ""}, {&custom, "\n"}, {&custom, "- wurst 7"}, {&custom, "killaura"}, {&beyond_ascii, ""}}) {
    const std::string whole = text + std::string(tail);
    LogMatcher fast(*signatures);
    LogHits fast_hits;
    const std::size_t fast_lines = fast.match_file(whole, 5, "f", fast_hits);

    LogMatcher reference(*signatures);
    LogHits reference_hits;
    int countdown = 0;
    std::size_t reference_lines = 0;
    std::string_view rest = whole;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      ++reference_lines;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (const auto client = reference.match_line(line, countdown)) {
        LogHit& hit = reference_hits[*client];
        if (!hit.has_line) hit = {*client, 0, 5, "f", std::string(core::trim_unicode_space(line)), true};
        ++hit.count;
      }
    }
    EXPECT_EQ(fast_lines, reference_lines) << "tail: " << tail;
    ASSERT_EQ(fast_hits.size(), reference_hits.size()) << "tail: " << tail;
    for (const auto& [client, hit] : reference_hits) {
      EXPECT_EQ(fast_hits[client].count, hit.count) << signatures->clients[client].name;
      EXPECT_EQ(fast_hits[client].line, hit.line) << signatures->clients[client].name;
    }
    EXPECT_EQ(reference_hits.size(), signatures->clients.size());
  }
}

// Outside a client text, only these characters can make an ASCII letter appear when a line
// is lower-cased; the whole-text search looks for them and nothing else beyond ASCII.
TEST(LogFile, OnlyTwoCharactersLowerIntoAscii) {
  std::vector<char32_t> lowering_to_ascii;
  for (char32_t c = 0x80; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string utf8;
    core::append_utf8(utf8, c);
    const std::string lowered = core::to_lower(utf8);
    if (std::ranges::any_of(lowered, [](char b) { return static_cast<unsigned char>(b) < 0x80; }))
      lowering_to_ascii.push_back(c);
  }
  EXPECT_EQ(lowering_to_ascii, (std::vector<char32_t>{0x130, 0x212A}));
}

class LogStep : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  fs::path game = folder.path() / "AppData" / "Roaming" / ".minecraft";
  testing::FakeServices services;
  scan::ScanContext context;

  void SetUp() override {
    context.signatures = signatures::builtin_signatures();
    context.userprofile = folder.path();
    context.appdata = folder.path() / "AppData" / "Roaming";
    context.localappdata = folder.path() / "AppData" / "Local";
    context.started = STARTED;
    context.services = &services.services;
    fs::create_directories(game);
  }
  void log(const fs::path& relative, const testing::Bytes& bytes, std::int64_t time) {
    testing::write_file(game / relative, bytes);
    testing::set_unix_time(game / relative, time);
  }
  void log(const fs::path& relative, std::string_view text, std::int64_t time) { log(relative, testing::bytes_of(text), time); }
};

TEST_F(LogStep, FilesChosenByNameAgeAndContent) {
  const std::string wurst = "[INFO] net.wurstclient.hacks.FlightHack enabled\n";
  log("logs/latest.log", wurst, STARTED - DAY);
  log("logs/LATEST-OLD.LOG", wurst, STARTED - 2 * DAY);
  log("logs/2024-01-01-1.log.gz", testing::gzip_bytes(wurst), STARTED - 3 * DAY);
  log("logs/old.log", wurst, STARTED - 31 * DAY);
  log("logs/notes.txt", wurst, STARTED - DAY);
  log("crash-reports/crash-1.txt", wurst, STARTED - 7 * DAY);
  log("crash-reports/crash-2.TXT", wurst, STARTED - DAY);
  testing::Bytes cut = testing::gzip_bytes(wurst);
  cut.resize(cut.size() - 6);
  log("logs/cut.log.gz", cut, STARTED - DAY);
  testing::Bytes bad_crc = testing::gzip_bytes(wurst);
  bad_crc[bad_crc.size() - 8] ^= 0xFF;
  log("logs/bad-crc.log.gz", bad_crc, STARTED - DAY);
  log("logs/not-gzip.log.gz", wurst, STARTED - DAY);

  const core::StepResult result = scan_minecraft_logs(context);
  EXPECT_EQ(result.stats.at("logs"), 4u);
  ASSERT_EQ(result.findings.size(), 1u);
  const core::Finding& finding = result.findings[0];
  EXPECT_EQ(finding.title, "Wurst Client");
  EXPECT_EQ(finding.severity, core::Severity::high);
  EXPECT_EQ(finding.category, core::Category::log);
  EXPECT_EQ(finding.detail, "Logi gry wskazuja, ze Wurst Client byl zaladowany (4 wpisow w ostatnich 30 dniach).");
  EXPECT_EQ(finding.time, STARTED - DAY);
  EXPECT_EQ(finding.evidence, "[INFO] net.wurstclient.hacks.FlightHack enabled");
  EXPECT_TRUE(result.errors.empty());
}

TEST_F(LogStep, TheNewestFileKeepsTheLine) {
  log("logs/older.log", "  net.wurstclient.hacks first  \nnet.wurstclient.hacks second\nnet.wurstclient.hacks third\n",
      STARTED - 5 * DAY);
  log("logs/newer.log", "wurstclient.net newest\n", STARTED - DAY);
  const auto result = scan_minecraft_logs(context);
  ASSERT_EQ(result.findings.size(), 1u);
  EXPECT_EQ(result.findings[0].evidence, "wurstclient.net newest");
  EXPECT_EQ(result.findings[0].time, STARTED - DAY);
  EXPECT_NE(result.findings[0].detail.find("(4 wpisow"), std::string::npos);
}

TEST_F(LogStep, EachGameDirectoryHasItsOwnFindings) {
  log("logs/latest.log", "baritone.api.Settings\n", STARTED - DAY);
  const fs::path other = context.appdata.value() / "PrismLauncher" / "instances" / "pvp" / ".minecraft";
  testing::write_file(other / "logs" / "latest.log", "baritone.api.Settings\n");
  const auto result = scan_minecraft_logs(context);
  ASSERT_EQ(result.findings.size(), 2u);
  EXPECT_EQ(result.findings[0].severity, core::Severity::medium);
}

TEST_F(LogStep, AGzipBombStopsAtTheContentLimit) {
  // 40 MiB of zeros compress to about 40 KiB; only 25 MiB are decoded.
  const std::string zeros(40u << 20, '\0');
  log("logs/bomb.log.gz", testing::gzip_bytes(zeros + "\nwurstclient.net\n"), STARTED - DAY);
  const auto content = read_log_content(game / "logs" / "bomb.log.gz");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->size(), MAX_LOG_CONTENT_BYTES);
  const auto result = scan_minecraft_logs(context);
  EXPECT_EQ(result.stats.at("logs"), 1u);
  EXPECT_TRUE(result.findings.empty());
}

TEST_F(LogStep, NothingToReadGivesNothing) {
  fs::remove_all(game);
  const auto result = scan_minecraft_logs(context);
  EXPECT_TRUE(result.findings.empty());
  EXPECT_TRUE(result.errors.empty());
}

}  // namespace
}  // namespace corvid::scan
