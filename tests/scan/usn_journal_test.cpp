#include "scan/usn_journal.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "scan/context.hpp"
#include "platform/volumes.hpp"
#include "support/deleted_fixtures.hpp"
#include "support/fakes.hpp"

namespace corvid::scan {
namespace {

using testing::ByteString;
using testing::filetime_of;
using testing::usn_answer;
using testing::usn_record;
using testing::UsnRecordRecipe;

constexpr std::int64_t NOW = 1'700'000'000;
constexpr std::uint64_t HOUR_MS = 3'600'000;
constexpr std::int64_t NEXT_USN = 1'000'000;

std::span<const std::uint8_t> span_of(const ByteString& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// A deletion (or other reason) of `name` `age` seconds before NOW.
UsnRecordRecipe rec(std::string name, std::int64_t age, std::uint64_t file_ref, std::uint32_t reason = 0x200,
                    std::uint16_t version = 2) {
  UsnRecordRecipe recipe;
  recipe.version = version;
  recipe.file_ref = file_ref;
  recipe.filetime = filetime_of(NOW - age);
  recipe.reason = reason;
  recipe.name = std::move(name);
  return recipe;
}

class UsnAnalysis : public ::testing::Test {
 protected:
  testing::FakeServices services;
  testing::FakeJournal& journal = services.volumes.journal;
  scan::ScanContext context;
  std::chrono::steady_clock::time_point clock_now{};
  std::chrono::seconds clock_step{0};

  void SetUp() override {
    context.signatures = signatures::builtin_signatures();
    context.started = NOW;
    context.is_admin = true;
    context.services = &services.services;
    services.system.ticks_ms = HOUR_MS;
    // A journal ten days old: no journal finding unless a test says otherwise.
    journal.query = platform::UsnJournalInfo{filetime_of(NOW - 10 * 86'400), 4'096, NEXT_USN};
  }
  // The probe answer, then one main answer per list, each pointing to the next.
  void script(const std::vector<std::vector<UsnRecordRecipe>>& answers) {
    journal.reads.push_back({usn_answer(8'192, {usn_record(rec("probe.txt", 600, 999))})});
    std::int64_t next = 8'192;
    for (const auto& answer : answers) {
      std::vector<ByteString> records;
      for (const UsnRecordRecipe& r : answer) records.push_back(usn_record(r));
      journal.reads.push_back({usn_answer(next += 4'096, records)});
    }
  }
  core::StepResult run() {
    core::StepResult result;
    analyse_usn_journal(context, result, [this] { return clock_now += clock_step; });
    return result;
  }
  static std::vector<std::string> titles(const core::StepResult& result) {
    std::vector<std::string> out;
    for (const core::Finding& f : result.findings) out.push_back(f.title);
    return out;
  }
};

TEST(UsnRecords, RequestAndQueryLayouts) {
  const auto request = platform::encode_usn_read_request({0x0102030405060708, 0x3200, 0x1122334455667788});
  const ByteString expected = [] {
    ByteString out;
    testing::put_le(out, 0x0102030405060708, 8);
    testing::put_le(out, 0x3200, 4);
    testing::put_le(out, 0, 4 + 8 + 8);
    testing::put_le(out, 0x1122334455667788, 8);
    return out;
  }();
  EXPECT_EQ(ByteString(request.begin(), request.end()), expected);

  ByteString answer;
  testing::put_le(answer, 0x01D9000000000000, 8);
  testing::put_le(answer, 4'096, 8);
  testing::put_le(answer, 123'456, 8);
  EXPECT_EQ(platform::decode_usn_journal_info(span_of(answer)),
            (platform::UsnJournalInfo{0x01D9000000000000, 4'096, 123'456}));
  EXPECT_FALSE(platform::decode_usn_journal_info(span_of(answer.substr(0, 23))));
}

TEST(UsnRecords, BothVersionsAndEveryLengthRule) {
  UsnRecordRecipe short_v3 = rec("short.jar", 0, 3, 0x200, 3);
  short_v3.record_length = 72;
  UsnRecordRecipe name_past_end = rec("past.jar", 0, 4);
  name_past_end.name_length = 200;
  UsnRecordRecipe other_version = rec("v4.jar", 0, 5, 0x200, 4);
  UsnRecordRecipe odd_length = rec("ab", 0, 6);
  odd_length.record_length = 63;  // steps to 64; the name's odd last byte is dropped
  odd_length.name_length = 3;
  UsnRecordRecipe too_short = rec("stop.jar", 0, 8);
  too_short.record_length = 59;

  ByteString area = usn_record(rec("two.jar", 0, 1)) + usn_record(rec("Three.EXE", 0, 2, 0x2000, 3)) +
                    usn_record(short_v3) + usn_record(name_past_end) + usn_record(other_version);
  area += usn_record(odd_length) + usn_record(rec("after.jar", 0, 7)) + usn_record(too_short) + usn_record(rec("never.jar", 0, 9));

  std::vector<std::pair<std::uint64_t, std::string>> seen;
  for_each_usn_record(span_of(area), [&](const UsnRecord& r) {
    seen.emplace_back(r.file_ref, core::utf8_from_utf16le(r.name));
    if (r.file_ref == 2) {
      EXPECT_EQ(r.major_version, 3);
      EXPECT_EQ(r.parent_ref, 5u);
      EXPECT_EQ(r.reason, 0x2000u);
      EXPECT_EQ(r.timestamp, filetime_of(NOW));
    }
  });
  const std::vector<std::pair<std::uint64_t, std::string>> expected = {
      {1, "two.jar"}, {2, "Three.EXE"}, {6, "a"}, {7, "after.jar"}};
  EXPECT_EQ(seen, expected);

  // A record running past the area's end stops the walk; so does an area under 60 bytes.
  const ByteString whole = usn_record(rec("whole.jar", 0, 1));
  int count = 0;
  for_each_usn_record(span_of(whole + whole.substr(0, 70)), [&](const UsnRecord&) { ++count; });
  for_each_usn_record(span_of(whole.substr(0, 59)), [&](const UsnRecord&) { ++count; });
  EXPECT_EQ(count, 1);
}

TEST(UsnRecords, ExtensionOfInterestIsTheLastOneFoldedOnly) {
  struct Case {
    std::string_view name;
    NameExtension expected;
  };
  const Case cases[] = {
      {"NOTEPAD.EXE-1A2B.pf", NameExtension::pf}, {"a.PF", NameExtension::pf},      {".pf", NameExtension::pf},
      {"x.Jar", NameExtension::jar},             {"setup.EXE", NameExtension::exe}, {"a.b.dll", NameExtension::dll},
      {"mods.ZIP", NameExtension::zip},           {"pf", NameExtension::none},       {"", NameExtension::none},
      {"x.jar.tmp", NameExtension::none},         {"x.pf.", NameExtension::none},    {"x.p.f", NameExtension::none},
      {"x.ja.r", NameExtension::none},            {"a.jarr", NameExtension::none},   {"a.ja", NameExtension::none},
      {"a.\xef\xbd\x8a" "ar", NameExtension::none},  // a full-width j is not a j
      {"a.\xc4\xb0pf", NameExtension::none},
      {"a\x0epf", NameExtension::none},  // bit 5 would make this control character a dot
      {"a\x0e" "exe", NameExtension::none},  {"x.J\x01R", NameExtension::none},
      {"a.P\x06", NameExtension::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteString name = testing::utf16le(c.name);
    EXPECT_EQ(extension_of_interest(span_of(name)), c.expected);
    // A stray odd byte at the end is not part of any unit.
    const ByteString odd = name + ByteString(1, 'x');
    EXPECT_EQ(extension_of_interest(span_of(odd)), c.expected);
  }
}

TEST(UsnRecords, LookBackCutsOnTheSecondOfTheRawTime) {
  const auto signatures = signatures::builtin_signatures();
  const auto counted = [&](std::int64_t cutoff, std::uint64_t filetime) {
    UsnJudge judge(signatures, NOW, cutoff);
    UsnRecord record;
    record.timestamp = filetime;
    record.reason = USN_REASON_FILE_DELETE;
    judge.take(record);
    return judge.records();
  };
  const std::uint64_t at_cutoff = filetime_of(NOW - 3600);
  EXPECT_EQ(counted(NOW - 3600, at_cutoff), 1u);
  EXPECT_EQ(counted(NOW - 3600, at_cutoff - 1), 0u);  // the last tick of the second before
  EXPECT_EQ(counted(NOW - 3600, at_cutoff + 9'999'999), 1u);
  EXPECT_EQ(counted(std::numeric_limits<std::int64_t>::min(), 0), 1u);
  EXPECT_EQ(counted(-11'644'473'600, 0), 1u);  // 1601 itself
  EXPECT_EQ(counted(-11'644'473'599, 9'999'999), 0u);
  EXPECT_EQ(counted(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max()), 0u);
  EXPECT_EQ(counted(1'844'674'407'370 - 11'644'473'600, std::numeric_limits<std::uint64_t>::max()), 1u);
}

TEST(UsnRecords, RawStreamSkipsZeroGapsAndGarbage) {
  const ByteString record = usn_record(rec("a.jar", 0, 1));
  const ByteString stream = std::string(4'096, '\0') + record + std::string(24, '\0') + std::string("\x10\0\0\0\0\0\0\0", 8) +
                            usn_record(rec("b.jar", 0, 2)) + record.substr(0, 40);
  std::vector<std::uint64_t> refs;
  for_each_raw_journal_record(span_of(stream), [&](const UsnRecord& r) { refs.push_back(r.file_ref); });
  EXPECT_EQ(refs, (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(UsnAnalysis, QueryFailures) {
  journal.query = std::unexpected(1179u);
  auto result = run();
  ASSERT_EQ(result.findings.size(), 1u);
  EXPECT_EQ(result.findings[0].title, "USN Journal usuniety/zresetowany");
  EXPECT_EQ(result.findings[0].severity, core::Severity::high);
  EXPECT_EQ(result.findings[0].evidence, "blad 1179");
  EXPECT_EQ(result.findings[0].path, "C:");
  EXPECT_FALSE(result.findings[0].time);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_TRUE(result.stats.empty());

  journal.query = std::unexpected(50u);
  result = run();
  EXPECT_TRUE(result.findings.empty());
  EXPECT_EQ(result.errors, std::vector<std::string>{"USN: FSCTL_QUERY_USN_JOURNAL nie powiodl sie (blad 50)"});
  EXPECT_TRUE(journal.requests.empty());
  EXPECT_EQ(journal.closed, journal.opened);
}

TEST_F(UsnAnalysis, JournalAge) {
  struct Case {
    std::uint64_t journal_id;
    std::int64_t first_usn;
    std::uint64_t uptime_ms;
    std::int64_t probe_age;
    std::string_view title;  // empty: no journal finding
    std::int64_t time;
  };
  const Case cases[] = {
      {filetime_of(NOW - 3'600), 4'096, 4 * HOUR_MS, 600, "USN Journal usuniety/zresetowany", NOW - 3'600},
      {filetime_of(NOW - 3'600), 4'096, 2 * HOUR_MS, 600, "USN Journal utworzony niedawno", NOW - 3'600},
      {filetime_of(NOW - 10 * 86'400), 4'096, 5 * HOUR_MS, 600, "", 0},
      {100, 0, 5 * HOUR_MS, 3'600, "USN Journal usuniety/zresetowany", NOW - 3'600},
      {100, 0, 5 * HOUR_MS, 4 * 3'600, "", 0},
      {100, 0, 2 * HOUR_MS, 3'600, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    journal = {};
    journal.query = platform::UsnJournalInfo{c.journal_id, c.first_usn, NEXT_USN};
    journal.reads.push_back({usn_answer(8'192, {usn_record(rec("probe.txt", c.probe_age, 1))})});
    services.system.ticks_ms = c.uptime_ms;
    const auto result = run();
    if (c.title.empty()) {
      EXPECT_TRUE(result.findings.empty());
      continue;
    }
    ASSERT_EQ(result.findings.size(), 1u);
    EXPECT_EQ(result.findings[0].title, c.title);
    EXPECT_EQ(result.findings[0].time, c.time);
  }
  journal = {};
  journal.query = platform::UsnJournalInfo{filetime_of(NOW - 3'600), 4'096, NEXT_USN};
  services.system.ticks_ms = 4 * HOUR_MS;
  const auto recreated = run();
  EXPECT_EQ(recreated.findings[0].detail,
            "Dziennik zmian plikow (USN Journal) na C: zostal utworzony na nowo niedawno (2023-11-14 21:13 UTC), choc "
            "komputer dziala dluzej niz 3 h. To typowy sposob zacierania historii usunietych plikow.");
  EXPECT_EQ(recreated.findings[0].evidence,
            fmt::format("UsnJournalID={:#x} FirstUsn=4096", filetime_of(NOW - 3'600)));
  EXPECT_EQ(recreated.findings[0].severity, core::Severity::high);
}

TEST_F(UsnAnalysis, ReadingProgressionWindowAndEnds) {
  script({{rec("old-killaura.jar", 31 * 86'400, 1), rec("a.txt", 60, 2)}, {rec("b.txt", 60, 3)}});
  auto result = run();
  EXPECT_EQ(result.stats.at("usn_records"), 2u);
  EXPECT_TRUE(result.findings.empty());
  EXPECT_TRUE(result.errors.empty());  // the scripted end is error 38
  ASSERT_EQ(journal.requests.size(), 4u);
  EXPECT_EQ(journal.requests[0], (platform::UsnReadRequest{4'096, 0xFFFFFFFF, journal.query->journal_id}));
  EXPECT_EQ(journal.requests[1], (platform::UsnReadRequest{4'096, 0x3200, journal.query->journal_id}));
  EXPECT_EQ(journal.requests[2].start_usn, 12'288);
  EXPECT_EQ(journal.requests[3].start_usn, 16'384);

  // A NEXT that does not advance, or reaches NextUsn, ends the reading.
  for (std::int64_t next : {std::int64_t{4'096}, std::int64_t{100}, NEXT_USN}) {
    journal = {};
    journal.query = platform::UsnJournalInfo{filetime_of(NOW - 10 * 86'400), 4'096, NEXT_USN};
    journal.reads = {{usn_answer(0, {})}, {usn_answer(next, {usn_record(rec("a.txt", 60, 2))})}};
    result = run();
    EXPECT_EQ(journal.requests.size(), 2u) << next;
    EXPECT_EQ(result.stats.at("usn_records"), 1u);
  }

  // Other read errors are reported; a short answer ends quietly.
  journal = {};
  journal.query = platform::UsnJournalInfo{filetime_of(NOW - 10 * 86'400), 4'096, NEXT_USN};
  journal.reads = {{"", 5u}, {usn_answer(8'192, {usn_record(rec("a.txt", 60, 2))})}, {"", 5u}};
  result = run();
  EXPECT_EQ(result.errors, std::vector<std::string>{"USN: odczyt przerwany (blad 5)"});
  EXPECT_EQ(result.stats.at("usn_records"), 1u);
  journal.reads = {{}, {usn_answer(8'192, {})}};
  EXPECT_TRUE(run().errors.empty());
}

TEST_F(UsnAnalysis, TimeLimit) {
  script({{rec("a.txt", 60, 2)}, {rec("b.txt", 60, 3)}, {rec("c.txt", 60, 4)}});
  clock_step = std::chrono::seconds(7);  // the third read would begin 21 s in
  const auto result = run();
  EXPECT_EQ(result.errors,
            std::vector<std::string>{"USN: przekroczono limit czasu/rekordow - przeczytano tylko czesc dziennika"});
  EXPECT_EQ(result.stats.at("usn_records"), 2u);
}

TEST_F(UsnAnalysis, DeletionRules) {
  std::vector<UsnRecordRecipe> answer = {
      rec("WURST-CLIENT.JAR", 600, 1),
      rec("WURST-CLIENT.JAR", 500, 1),  // the same file again
      rec("wurst-client.jar", 400, 2),  // the same name, another file
      rec("killaura.txt", 300, 3),
      rec("killaura.jar", 300, 4),
      rec("sodium-killaura.jar", 300, 5),
      rec("WURST-CLIENT.EXE-1A2B3C4D.pf", 300, 6),
      rec("KILLAURA.EXE-1A2B3C4D.pf", 300, 7),
      rec("BleachBit.exe", 200, 8, 0x200, 3),
      rec("notes.tmp", 150, 9),
      rec("aimbot.jar", 100, 9),  // this file was handled as a deletion already
  };
  script({answer});
  const auto result = run();
  EXPECT_EQ(titles(result), (std::vector<std::string>{"Usuniety plik: Wurst Client", "Usuniety podejrzany plik",
                                                       "Usuniety plik: Wurst Client", "Usuniety cleaner"}));
  const core::Finding& client = result.findings[0];
  EXPECT_EQ(client.evidence, "WURST-CLIENT.JAR");
  EXPECT_EQ(client.severity, core::Severity::critical);
  EXPECT_EQ(client.time, NOW - 600);
  EXPECT_FALSE(client.path);
  EXPECT_EQ(client.detail, "USN Journal: plik pasujacy do Wurst Client byl na dysku C: i zostal usuniety (2023-11-14 22:03 UTC).");
  EXPECT_EQ(result.findings[1].detail, "USN Journal: usunieto plik z podejrzanym slowem \"killaura\" (2023-11-14 22:08 UTC).");
  EXPECT_EQ(result.findings[1].severity, core::Severity::medium);
  EXPECT_EQ(result.findings[2].evidence, "WURST-CLIENT.EXE-1A2B3C4D.pf");
  EXPECT_EQ(result.findings[3].detail,
            "USN Journal: usunieto plik wygladajacy na narzedzie do czyszczenia sladow (bleachbit), 2023-11-14 22:10 UTC.");
  EXPECT_EQ(result.findings[3].severity, core::Severity::high);
  EXPECT_EQ(result.stats.at("usn_records"), 11u);  // the probe's record is not judged
}

TEST_F(UsnAnalysis, TwentyFivePerKind) {
  std::vector<UsnRecordRecipe> answer;
  for (int i = 0; i < 30; ++i) answer.push_back(rec(fmt::format("wurst-client-{}.jar", i), 60, 100 + i));
  answer.push_back(rec("killaura.zip", 60, 200));
  script({answer});
  const auto result = run();
  ASSERT_EQ(result.findings.size(), 26u);
  EXPECT_EQ(result.findings[24].evidence, "wurst-client-24.jar");
  EXPECT_EQ(result.findings.back().title, "Usuniety podejrzany plik");
}

TEST_F(UsnAnalysis, Renames) {
  script({{rec("meteor-client.jar", 300, 1, 0x1000), rec("optifine.jar", 300, 1, 0x2000),
           rec("meteor-client.jar", 200, 2, 0x1000), rec("meteor-client-old.jar", 200, 2, 0x2000),
           rec("optifine.jar", 100, 3, 0x2000),  // nothing pending for this file
           rec("Wurst-Client.exe", 100, 4, 0x1000), rec("notes.txt", 100, 4, 0x2000 | 0x100)}});
  const auto result = run();
  ASSERT_EQ(result.findings.size(), 2u);
  EXPECT_EQ(result.findings[0].title, "Zmiana nazwy cheata: Meteor Client");
  EXPECT_EQ(result.findings[0].evidence, "meteor-client.jar -> optifine.jar");
  EXPECT_EQ(result.findings[0].severity, core::Severity::high);
  EXPECT_EQ(result.findings[0].detail,
            "USN Journal: plik \"meteor-client.jar\" (pasuje do Meteor Client) zostal przemianowany na "
            "\"optifine.jar\" (2023-11-14 22:08 UTC). Zmiana nazwy to typowa proba ukrycia cheata przed skanerem.");
  EXPECT_EQ(result.findings[1].evidence, "Wurst-Client.exe -> notes.txt");
}

TEST_F(UsnAnalysis, PrefetchMassDeletion) {
  struct Case {
    int count;
    std::int64_t spacing;
    std::int64_t first_age;
    bool reported;
  };
  const Case cases[] = {{21, 6, 3'600, true}, {20, 6, 3'600, false}, {21, 7, 3'600, false}, {21, 1, 90'000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count * 100 + c.spacing);
    journal = {};
    journal.query = platform::UsnJournalInfo{filetime_of(NOW - 10 * 86'400), 4'096, NEXT_USN};
    std::vector<UsnRecordRecipe> answer = {rec("NOTEPAD.EXE-1.pf", 20'000, 50)};  // outside the burst
    for (int i = 0; i < c.count; ++i)
      answer.push_back(rec(fmt::format("APP{}.EXE-1A2B.pf", i), c.first_age - i * c.spacing, 100 + i));
    script({answer});
    const auto result = run();
    if (!c.reported) {
      EXPECT_TRUE(result.findings.empty());
      continue;
    }
    ASSERT_EQ(result.findings.size(), 1u);
    EXPECT_EQ(result.findings[0].title, "Czyszczenie Prefetch");
    EXPECT_EQ(result.findings[0].time, NOW - c.first_age);
    EXPECT_EQ(result.findings[0].path, "C:\\Windows\\Prefetch");
    EXPECT_EQ(result.findings[0].detail,
              "W ciagu ostatnich 24 h usunieto naraz 21 plikow .pf z Prefetch (okolo 2023-11-14 21:13 UTC). Windows "
              "sam tak nie robi - to typowe dla cleanerow zacierajacych historie uruchomien.");
  }
  EXPECT_EQ(densest_prefetch_window({50, 0, 120, 121, 300}).count, 3u);
  EXPECT_EQ(densest_prefetch_window({50, 0, 120, 121, 300}).start, 0);
  EXPECT_EQ(densest_prefetch_window({}).count, 0u);
}

TEST_F(UsnAnalysis, DeletedModsAndTheOrderOfFindings) {
  const std::string mods = "\\\\?\\C:\\Users\\A\\AppData\\Roaming\\.minecraft\\mods";
  journal.folders = {{5, mods}, {6, "\\\\?\\C:\\Users\\A\\Downloads"}, {8, mods + "\\1.20"}};
  auto jar = [](std::string name, std::int64_t age, std::uint64_t ref, std::uint64_t parent) {
    UsnRecordRecipe r = rec(std::move(name), age, ref);
    r.parent_ref = parent;
    return r;
  };
  std::vector<UsnRecordRecipe> answer = {
      jar("sodium.jar", 3'600, 1, 5),     jar("lithium.jar", 3'000, 2, 5),  jar("sodium.jar", 2'000, 3, 8),
      jar("iris.jar", 3'000, 4, 6),       jar("old.jar", 3 * 3'600, 5, 5),  jar("gone.jar", 100, 6, 7),
      jar("wurst-client.jar", 50, 7, 9),
  };
  for (int i = 0; i < 21; ++i) answer.push_back(rec(fmt::format("A{}.EXE-1.pf", i), 1'000, 100 + i));
  journal.query = platform::UsnJournalInfo{filetime_of(NOW - 3'600), 4'096, NEXT_USN};
  script({answer});
  const auto result = run();
  EXPECT_EQ(titles(result), (std::vector<std::string>{"USN Journal utworzony niedawno", "Usuniety plik: Wurst Client",
                                                       "Czyszczenie Prefetch", "Usuniete mody tuz przed skanem"}));
  const core::Finding& mods_finding = result.findings.back();
  EXPECT_EQ(mods_finding.detail,
            "W ostatnich 2 h usunieto 2 plik(ow) .jar z folderow mods - ktos mogl sprzatac przed skanem (albo "
            "launcher aktualizowal mody).");
  EXPECT_EQ(mods_finding.evidence, "sodium.jar, lithium.jar");
  EXPECT_EQ(mods_finding.time, NOW - 3'000);
  EXPECT_EQ(mods_finding.severity, core::Severity::low);
  EXPECT_FALSE(mods_finding.path);
  // Each parent is asked once; the jar deleted three hours ago is never looked up.
  EXPECT_EQ(journal.folder_lookups, (std::vector<std::uint64_t>{5, 8, 6, 7, 9}));
}

}  // namespace
}  // namespace corvid::scan
