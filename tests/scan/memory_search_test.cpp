#include "scan/memory_search.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "scan/memory_scan.hpp"
#include "support/fakes.hpp"
#include "support/memory_search_reference.hpp"

namespace corvid::scan {
namespace {

using ::testing::ElementsAre;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

signatures::Client client(std::string name, std::vector<std::string> strings, std::vector<std::string> packages = {}) {
  signatures::Client c;
  c.name = std::move(name);
  c.severity = core::Severity::critical;
  c.strings = std::move(strings);
  c.packages = std::move(packages);
  return c;
}

signatures::Signatures two_clients() {
  signatures::Signatures db;
  db.clients.push_back(client("Wurst Client", {"net.wurstclient.hacks", "wurstclient.net"},
                              {"net/wurstclient/hacks/", "baritone/"}));
  db.clients.push_back(client("Baritone", {"baritone.api", "baritone.launch"}, {"baritone/"}));
  return db;
}

std::vector<std::tuple<std::uint64_t, std::string, NeedleEncoding>> listing(const NeedleSet& set) {
  std::vector<std::tuple<std::uint64_t, std::string, NeedleEncoding>> out;
  for (const Needle& n : set.needles()) out.emplace_back(n.tag, n.pattern, n.encoding);
  return out;
}

TEST(CompileNeedles, HeuristicsFirstThenStringsAndPackagePathsOfEachClient) {
  const NeedleSet set = compile_needles(two_clients());
  const auto& needles = set.needles();
  ASSERT_EQ(needles.size(), (22 + 2 + 1 + 2) * 2u);  // the package texts repeat the strings once
  EXPECT_EQ(needles[0].pattern, "module/combat/");
  EXPECT_EQ(needles[0].tag, 2u);
  EXPECT_EQ(needles[43].pattern, "ghostclient");
  EXPECT_EQ(needles[43].tag, 2u + 21);
  EXPECT_EQ(needles[44].bytes, std::vector<std::uint8_t>({'n', 'e', 't', '.', 'w', 'u', 'r', 's', 't', 'c', 'l', 'i',
                                                          'e', 'n', 't', '.', 'h', 'a', 'c', 'k', 's'}));
  EXPECT_EQ(needles[45].encoding, NeedleEncoding::utf16);
  EXPECT_EQ(needles[45].bytes.size(), 42u);
  EXPECT_EQ(needles[45].bytes[1], 0);
  const auto all = listing(set);
  const std::vector<std::tuple<std::uint64_t, std::string, NeedleEncoding>> clients(all.begin() + 44, all.end());
  using E = NeedleEncoding;
  EXPECT_THAT(clients, ElementsAre(std::tuple{0u, "net.wurstclient.hacks", E::ascii},
                                   std::tuple{0u, "net.wurstclient.hacks", E::utf16},
                                   std::tuple{0u, "wurstclient.net", E::ascii}, std::tuple{0u, "wurstclient.net", E::utf16},
                                   // "net/wurstclient/hacks/" gives the slash form; its dotted form is a repeat
                                   std::tuple{0u, "net/wurstclient/hacks", E::ascii},
                                   std::tuple{0u, "net/wurstclient/hacks", E::utf16},
                                   // "baritone/" has no inner slash and gives nothing
                                   std::tuple{1u, "baritone.api", E::ascii}, std::tuple{1u, "baritone.api", E::utf16},
                                   std::tuple{1u, "baritone.launch", E::ascii},
                                   std::tuple{1u, "baritone.launch", E::utf16}));
  EXPECT_EQ(set.overlap(), 128u);
}

TEST(CompileNeedles, TrimsLowerCasesAndDropsShortAndNonAsciiPatterns) {
  signatures::Signatures db;
  db.clients.push_back(client("X", {"  Ghost.Module\t", "abc", " abcd ", "zażółć.gęślą", "ghost.module", ""}));
  db.clients.push_back(client("Y", {"ghost.module", std::string(300, 'q')}));
  const NeedleSet set = compile_needles(db);
  std::vector<std::pair<std::uint64_t, std::string>> client_patterns;
  for (const Needle& n : set.needles())
    if (n.tag < 2 && n.encoding == NeedleEncoding::ascii) client_patterns.emplace_back(n.tag, n.pattern);
  EXPECT_THAT(client_patterns, ElementsAre(std::pair<std::uint64_t, std::string>{0, "ghost.module"},
                                           std::pair<std::uint64_t, std::string>{0, "abcd"},
                                           std::pair<std::uint64_t, std::string>{1, "ghost.module"},
                                           std::pair<std::uint64_t, std::string>{1, std::string(300, 'q')}));
  EXPECT_EQ(set.overlap(), 600u);  // the longest needle, the UTF-16 form of the 300 bytes
}

using testing::plain_matches;

TEST(NeedleSearch, FindsWhatAPlainComparisonFindsForAnyShortestNeedle) {
  std::mt19937 random(7);
  const std::vector<std::vector<std::string>> pattern_sets = {
      {"abcd", "bcda", "abcdabcd"},                            // stride 1
      {"vape.gg", "Net.WurstClient.Hacks", "aaaa"},            // stride 1 ("aaaa")
      {"vape.gg", "net.wurstclient.hacks", "wurstclient"},     // stride 4
      {"killaura.class", "killauramodule", "clickgui.class"},  // heuristics only
      {"vape.gg", "vape lite"},                                // no needle long enough to be sampled
      {"net.wurstclient.hacks.killaura"},                      // only needles long enough to be sampled
      {std::string("\0\0\0\0abcd", 8), std::string("ab\0\0\0\0cd", 8)},
  };
  // The portable loop, and the AVX2 and split searches where this processor has them.
  const SearchKernel kernels[] = {SearchKernel::best, SearchKernel::avx2, SearchKernel::portable};
  for (const auto& patterns : pattern_sets) for (const SearchKernel kernel : kernels) {
    signatures::Signatures db;
    db.clients.push_back(client("C", patterns));
    const NeedleSet set = compile_needles(db, kernel);
    std::string data;
    for (int i = 0; i < 20000; ++i) {
      const int kind = random() % 10;
      if (kind == 0) {
        const auto& needle = set.needles()[random() % set.needles().size()];
        std::string text(needle.bytes.begin(), needle.bytes.end());
        if (random() % 2) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        data += text;
      } else if (kind < 4) {
        data.push_back(static_cast<char>(random() % 256));
      } else if (kind < 6) {
        data += std::string(random() % 9, '\0');
      } else {
        data.push_back("abcdAClkKaW.ls/ \0"[random() % 17]);
      }
    }
    for (std::size_t search_end : {data.size(), data.size() / 2, std::size_t{5}}) {
      SCOPED_TRACE(patterns.front() + " up to " + std::to_string(search_end) +
                   (set.uses_wide_kernel() ? " (wide)" : "") + (set.uses_split_search() ? " (split)" : ""));
      std::vector<std::pair<std::size_t, std::uint32_t>> found;
      set.search(bytes_of(data), search_end,
                 [&](const NeedleSet::Match& m) { found.emplace_back(m.position, m.needle); });
      EXPECT_EQ(found, plain_matches(set, bytes_of(data), search_end));
    }
    // Reads that end inside or just past one step of the wide loops (32 and 64 bytes,
    // with 6 more read ahead).
    for (std::size_t length = 28; length <= 150; ++length) {
      SCOPED_TRACE(patterns.front() + " read of " + std::to_string(length));
      const auto read = bytes_of(data).first(length);
      std::vector<std::pair<std::size_t, std::uint32_t>> found;
      set.search(read, length, [&](const NeedleSet::Match& m) { found.emplace_back(m.position, m.needle); });
      EXPECT_EQ(found, plain_matches(set, read, length));
    }
  }
}

TEST(NeedleSearch, AMatchJustBeforeTheSearchEndIsFoundFromItsLastSample) {
  // A match starting one byte before the end of the read's own part is seen only from a
  // sample 15 bytes past that end: 992 for the end 978 (inside a 64-byte step of the wide
  // loop) and 1024 for the end 1010 (after the loop).
  const std::string needle = "net.wurstclient.hacks.killaura";
  signatures::Signatures db;
  db.clients.push_back(client("W", {needle}));
  for (const SearchKernel kernel : {SearchKernel::best, SearchKernel::avx2, SearchKernel::portable}) {
    const NeedleSet set = compile_needles(db, kernel);
    for (const std::size_t search_end : {std::size_t{978}, std::size_t{1010}}) {
      for (const std::size_t start : {search_end - 1, search_end}) {
        std::string data(4096, 'x');
        data.replace(start, needle.size(), needle);
        std::vector<std::size_t> found;
        set.search(bytes_of(data), search_end, [&](const NeedleSet::Match& m) { found.push_back(m.position); });
        SCOPED_TRACE(std::to_string(start) + (set.uses_split_search() ? " (split)" : ""));
        EXPECT_EQ(found, start < search_end ? std::vector<std::size_t>{start} : std::vector<std::size_t>{});
      }
    }
  }
}

TEST(NeedleSearch, BuiltInNeedlesOverRandomBytesAndText) {
  // Many needles fill the filters, so windows pass that no needle has: they must find
  // nothing and break nothing.
  const NeedleSet set = compile_needles(signatures::builtin_signatures());
  std::mt19937_64 random(11);
  std::string data;
  while (data.size() < (std::size_t{1} << 18)) {
    const std::uint64_t r = random();
    if (r % 5 == 0) {
      data += "net/minecraft/client/renderer/entity/PlayerRenderer.class ";
    } else if (r % 997 == 0) {
      const auto& needle = set.needles()[(r >> 16) % set.needles().size()];
      data.append(needle.bytes.begin(), needle.bytes.end());
    } else {
      data.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
  }
  std::vector<std::pair<std::size_t, std::uint32_t>> found;
  set.search(bytes_of(data), data.size(), [&](const NeedleSet::Match& m) { found.emplace_back(m.position, m.needle); });
  EXPECT_FALSE(found.empty());
  EXPECT_EQ(found, plain_matches(set, bytes_of(data), data.size()));
}

TEST(NeedleSearch, APositionWhoseFourBytesAreZeroStartsNoMatch) {
  // A pattern may hold NUL characters; one that starts with four of them never matches.
  const std::string zero_led("\0\0\0\0zzzz", 8);
  signatures::Signatures db;
  db.clients.push_back(client("Z", {zero_led, "zzzz"}));
  const NeedleSet set = compile_needles(db);
  const std::string data = "ab" + zero_led + "ab";
  std::vector<std::string> hit;
  set.search(bytes_of(data), data.size(),
             [&](const NeedleSet::Match& m) { hit.push_back(set.needles()[m.needle].pattern); });
  EXPECT_THAT(hit, ElementsAre("zzzz"));
}

TEST(HitSnippet, CutsAtTheStartAndEndOfTheReadAndKeepsUtf16Parity) {
  const Needle ascii{{'a', 'b', 'c', 'd'}, "abcd", 0, NeedleEncoding::ascii};
  const std::string text = "xyABCD\x01z";
  EXPECT_EQ(hit_snippet(bytes_of(text), 2, ascii), "xyABCD.z");
  const std::string long_text = std::string(30, 'q') + "ABCD" + std::string(30, 'r');
  EXPECT_EQ(hit_snippet(bytes_of(long_text), 30, ascii), std::string(20, 'q') + "ABCD" + std::string(20, 'r'));

  const Needle wide{{'a', 0, 'b', 0, 'c', 0, 'd', 0}, "abcd", 0, NeedleEncoding::utf16};
  const std::string odd = "\x01" + utf16("xAbCd") + "\x01";  // the needle starts at 3: odd parity
  EXPECT_EQ(hit_snippet(bytes_of(odd), 3, wide), "xAbCd.");
  const std::string even = utf16(std::string(50, 'k') + "ABCD" + std::string(50, 'm'));
  EXPECT_EQ(hit_snippet(bytes_of(even), 100, wide), std::string(20, 'k') + "ABCD" + std::string(20, 'm'));
}

TEST(HitMap, OneHitPerTagCountingEveryNeedleThatHits) {
  signatures::Signatures db;
  db.clients.push_back(client("Baritone", {"baritone.api", "baritone.api.pathing"}));
  const NeedleSet set = compile_needles(db);
  HitMap hits(set.tag_count());
  const std::string data = "..Baritone.API.pathing..baritone.api..";
  search_read(set, bytes_of(data), data.size(), hits);
  ASSERT_EQ(hits.hits().size(), 1u);
  EXPECT_EQ(hits.hits()[0].count, 3u);  // both patterns at 2, the short one again at 24
  EXPECT_EQ(set.needles()[hits.hits()[0].needle].pattern, "baritone.api");
}

// Memory walks over recorded regions, with a clock the test moves.
class MemoryWalk : public ::testing::Test {
 protected:
  MemoryWalk() : run(db, set, [this] { return now; }) {}

  static signatures::Signatures database() {
    signatures::Signatures d;
    d.clients.push_back(client("Wurst Client", {"net.wurstclient.hacks"}));
    return d;
  }
  testing::FakeProcess& process(std::vector<testing::FakeRegion> regions) {
    fake.processes.push_back({"javaw.exe", 100, "C:\\Java\\bin\\javaw.exe", std::nullopt, {}, true, std::move(regions)});
    return fake.processes.back();
  }
  WalkResult walk(HitMap& hits) {
    auto memory = fake.open_memory(100);
    return walk_memory(*memory, run, hits);
  }

  signatures::Signatures db = database();
  NeedleSet set = compile_needles(db);
  std::chrono::steady_clock::time_point now{};
  MemoryRun run;
  testing::FakeProcesses fake;
};

TEST_F(MemoryWalk, ATextAcrossAChunkBorderIsFoundOnce) {
  std::string bytes(3 * CHUNK_BYTES, 'x');
  bytes.replace(CHUNK_BYTES - 5, 21, "net.wurstclient.hacks");
  process({{0x10000, bytes}});
  HitMap hits(set.tag_count());
  const WalkResult result = walk(hits);
  EXPECT_EQ(result.scanned_bytes, 3 * CHUNK_BYTES);
  ASSERT_EQ(hits.hits().size(), 1u);
  EXPECT_EQ(hits.hits()[0].count, 1u);
  EXPECT_THAT(fake.reads, ElementsAre(0x10000, 0x10000 + CHUNK_BYTES, 0x10000 + 2 * CHUNK_BYTES));
}

TEST_F(MemoryWalk, Utf16TextWithCapitalsIsFound) {
  process({{0x1000, "...." + utf16("Net.WurstClient.Hacks") + "...."}});
  HitMap hits(set.tag_count());
  walk(hits);
  ASSERT_EQ(hits.hits().size(), 1u);
  EXPECT_EQ(set.needles()[hits.hits()[0].needle].encoding, NeedleEncoding::utf16);
  EXPECT_EQ(hits.hits()[0].snippet, "..Net.WurstClient.Hacks..");
}

TEST_F(MemoryWalk, OnlyCommittedReadableRegionsAreRead) {
  using namespace platform;
  const std::string text = "net.wurstclient.hacks";
  process({{0x1000, text, PROT_NOACCESS},
           {0x2000, text, PROT_READWRITE | PROT_GUARD},
           {0x3000, text, PROT_EXECUTE},
           {0x4000, text, PROT_READONLY, MEM_STATE_FREE},
           {0x5000, text, PROT_EXECUTE_WRITECOPY},
           {0x6000, text, PROT_READONLY}});
  HitMap hits(set.tag_count());
  walk(hits);
  EXPECT_THAT(fake.reads, ElementsAre(0x5000, 0x6000));
  ASSERT_EQ(hits.hits().size(), 1u);
  EXPECT_EQ(hits.hits()[0].count, 2u);
}

TEST_F(MemoryWalk, AVanishedRegionIsReadAgainWithoutOverlapThenSkipped) {
  testing::FakeRegion vanished{0x100000, std::string(2 * CHUNK_BYTES, 'a')};
  vanished.vanished = true;
  process({vanished, {0x400000, "net.wurstclient.hacks"}});
  HitMap hits(set.tag_count());
  const WalkResult result = walk(hits);
  // The second chunk is the region's last, so it has no overlap to drop.
  EXPECT_THAT(fake.reads, ElementsAre(0x100000, 0x100000, 0x100000 + CHUNK_BYTES, 0x400000));
  EXPECT_EQ(result.scanned_bytes, 21u);
  EXPECT_EQ(hits.hits().size(), 1u);
}

TEST_F(MemoryWalk, AWrappingRegionIsCutTo512MiBAndEndsTheWalk) {
  testing::FakeRegion wrapping{0x9000, "net.wurstclient.hacks"};
  wrapping.size = UINT64_MAX - 0x100;
  process({wrapping, {0x10000, "net.wurstclient.hacks"}});
  HitMap hits(set.tag_count());
  const WalkResult result = walk(hits);
  EXPECT_TRUE(result.truncated);
  EXPECT_EQ(fake.reads.front(), 0x9000u);
  EXPECT_EQ(fake.reads.size(), 1 + 2 * (MAX_BYTES_PER_REGION / CHUNK_BYTES - 1));  // later chunks fail twice
  ASSERT_EQ(hits.hits().size(), 1u);
  EXPECT_EQ(hits.hits()[0].count, 1u);
}

TEST_F(MemoryWalk, AZeroSizedRegionEndsTheWalk) {
  process({{0x1000, ""}, {0x2000, "net.wurstclient.hacks"}});
  HitMap hits(set.tag_count());
  const WalkResult result = walk(hits);
  EXPECT_TRUE(fake.reads.empty());
  EXPECT_EQ(result.scanned_bytes, 0u);
}

TEST_F(MemoryWalk, TheDeadlineStopsTheWalkBetweenChunks) {
  process({{0x10000, std::string(4 * CHUNK_BYTES, 'z')}});
  HitMap hits(set.tag_count());
  auto memory = fake.open_memory(100);
  // The clock moves 15 s on every look: the region is entered at 15 s, the first chunk
  // read at 30 s, and the look before the second passes the 40-second budget.
  run.clock = [this] { return now += std::chrono::seconds(15); };
  const WalkResult result = walk_memory(*memory, run, hits);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.scanned_bytes, CHUNK_BYTES);
}

}  // namespace
}  // namespace corvid::scan
