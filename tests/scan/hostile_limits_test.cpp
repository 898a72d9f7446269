// Files made to exhaust the scanner: each ends within its memory bound. Each case runs in
// a child process, so its peak resident memory (getrusage) is its own; the figures are
// printed for the record.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>

#include "scan/files/jar.hpp"
#include "scan/files/png.hpp"
#include "scan/mclogs.hpp"
#include "scan/prefetch_file.hpp"
#include "scan/usn_journal.hpp"
#include "signatures/signatures.hpp"
#include "support/deleted_fixtures.hpp"
#include "support/game_fixtures.hpp"
#include "support/xpress_encoder.hpp"

namespace corvid::scan {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t NOW = 1'700'000'000;

struct Outcome {
  std::string answer;           // what the work said, short
  std::uint64_t growth_kib = 0;  // peak resident memory above the start
  std::uint64_t elapsed_ms = 0;
};

std::uint64_t resident_kib() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

Outcome in_child(const std::function<std::string()>& work) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {"pipe"};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const std::uint64_t start_kib = resident_kib();
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = work();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const std::uint64_t peak_kib = static_cast<std::uint64_t>(usage.ru_maxrss);
    const std::string line = std::to_string(peak_kib > start_kib ? peak_kib - start_kib : 0) + " " +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) +
                             " " + answer;
    const ssize_t written = write(pipe_ends[1], line.data(), line.size());
    _exit(written == static_cast<ssize_t>(line.size()) ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::string line;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
  Outcome outcome;
  std::size_t first = line.find(' '), second = line.find(' ', first + 1);
  outcome.growth_kib = std::stoull(line.substr(0, first));
  outcome.elapsed_ms = std::stoull(line.substr(first + 1, second - first - 1));
  outcome.answer = line.substr(second + 1);
  return outcome;
}

// 1 GiB of zero bytes as one raw deflate stream (about 1 MiB), made once, in pieces, so
// the plain data never exists in memory.
const Bytes& deflated_gibibyte() {
  static const Bytes out = [] {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const Bytes zeros(1 << 20, 0);
    Bytes deflated, piece(1 << 16);
    for (int left = 1024; left > 0; --left) {
      stream.next_in = const_cast<Bytef*>(zeros.data());
      stream.avail_in = static_cast<uInt>(zeros.size());
      do {
        stream.next_out = piece.data();
        stream.avail_out = static_cast<uInt>(piece.size());
        deflate(&stream, left == 1 ? Z_FINISH : Z_NO_FLUSH);
        deflated.insert(deflated.end(), piece.begin(), piece.end() - stream.avail_out);
      } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return deflated;
  }();
  return out;
}

// The same inside a zlib or gzip wrapper; the trailer's check is never reached, since
// every reader stops long before the end.
Bytes zlib_gibibyte() {
  Bytes out = {0x78, 0xDA};
  out.insert(out.end(), deflated_gibibyte().begin(), deflated_gibibyte().end());
  out.insert(out.end(), 4, 0);
  return out;
}
Bytes gzip_gibibyte() {
  Bytes out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3};
  out.insert(out.end(), deflated_gibibyte().begin(), deflated_gibibyte().end());
  out.insert(out.end(), 8, 0);
  return out;
}

void put_le(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A zip of deflated entries whose headers state `declared` as the plain size (the truth
// or a lie).
struct RawEntry {
  std::string name;
  Bytes deflated;
  std::uint32_t declared;
};
Bytes raw_zip(const std::vector<RawEntry>& entries) {
  Bytes out, central;
  for (const RawEntry& entry : entries) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    auto header = [&](Bytes& to, bool is_central) {
      put_le(to, is_central ? 0x02014b50 : 0x04034b50, 4);
      if (is_central) put_le(to, 20, 2);
      put_le(to, 20, 2), put_le(to, 0, 2), put_le(to, 8, 2), put_le(to, 0, 2), put_le(to, 0x21, 2);
      put_le(to, 0, 4), put_le(to, entry.deflated.size(), 4), put_le(to, entry.declared, 4);
      put_le(to, entry.name.size(), 2), put_le(to, 0, 2);
      if (is_central) put_le(to, 0, 2), put_le(to, 0, 2), put_le(to, 0, 2), put_le(to, 0, 4), put_le(to, offset, 4);
      to.insert(to.end(), entry.name.begin(), entry.name.end());
    };
    header(out, false);
    out.insert(out.end(), entry.deflated.begin(), entry.deflated.end());
    header(central, true);
  }
  const std::uint32_t central_at = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put_le(out, 0x06054b50, 4), put_le(out, 0, 4), put_le(out, entries.size(), 2), put_le(out, entries.size(), 2);
  put_le(out, central.size(), 4), put_le(out, central_at, 4), put_le(out, 0, 2);
  return out;
}

class HostileLimits : public ::testing::Test {
 protected:
  static void report(const std::string& name, const Outcome& outcome, std::uint64_t bound_kib) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer adds an eighth as shadow memory and red zones around each block.
    bound_kib = bound_kib * 3 / 2 + 1024;
#endif
    std::printf("[ limits   ] %-34s peak +%6llu KiB (bound %llu KiB), %5llu ms: %s\n", name.c_str(),
                static_cast<unsigned long long>(outcome.growth_kib), static_cast<unsigned long long>(bound_kib),
                static_cast<unsigned long long>(outcome.elapsed_ms), outcome.answer.c_str());
    EXPECT_NE(outcome.answer, "child failed") << name;
    EXPECT_LE(outcome.growth_kib, bound_kib) << name;
  }
  const signatures::Signatures signatures = signatures::builtin_signatures();
  testing::TempFolder folder;
};

constexpr std::uint64_t MIB = 1024;  // in KiB

TEST_F(HostileLimits, ZipBombsInAJar) {
  const Bytes& huge = deflated_gibibyte();
  // Honest headers: entries over their limits are not read. Lying ones: inflating stops.
  for (const std::uint32_t declared : {1u << 30, 100u}) {
    const auto path = folder.path() / ("bomb-" + std::to_string(declared) + ".jar");
    testing::write_file(path, raw_zip({{"fabric.mod.json", huge, declared},
                                       {"META-INF/jars/inner.jar", huge, declared},
                                       {"a/b/C.class", huge, declared}}));
    const Outcome outcome = in_child([&] {
      const JarFacts facts = gather_jar_facts(signatures, path);
      return "classes " + std::to_string(facts.class_count) + ", nested " + std::to_string(facts.nested_names.size());
    });
    report("jar, entries of 1 GiB, declared " + std::to_string(declared), outcome, 48 * MIB);
    EXPECT_EQ(outcome.answer, "classes 1, nested 1");
  }
}

TEST_F(HostileLimits, JarsNestedFiftyDeep) {
  Bytes jar = testing::zip_in_memory({{"cheat/Deep.class", testing::bytes_of("\xCA\xFE\xBA\xBE")}});
  for (int depth = 0; depth < 50; ++depth) jar = testing::zip_in_memory({{"META-INF/jars/level.jar", jar}});
  const auto path = folder.path() / "nested.jar";
  testing::write_file(path, jar);
  const Outcome outcome = in_child([&] {
    const JarFacts facts = gather_jar_facts(signatures, path);
    return "nested " + std::to_string(facts.nested_names.size());
  });
  report("jar nesting jars 50 deep", outcome, 16 * MIB);
  EXPECT_EQ(outcome.answer, "nested 1");  // one level is looked into
}

TEST_F(HostileLimits, GzipBombLog) {
  const auto path = folder.path() / "latest.log.gz";
  testing::write_file(path, gzip_gibibyte());
  const Outcome outcome = in_child([&] {
    const auto content = read_log_content(path);
    return content ? "content " + std::to_string(content->size()) : std::string("nothing");
  });
  report("gzip log of 1 GiB", outcome, 64 * MIB);
  EXPECT_EQ(outcome.answer, "content " + std::to_string(MAX_LOG_CONTENT_BYTES));
}

TEST_F(HostileLimits, PngClaimingHugeSizes) {
  struct Case {
    std::uint32_t side;
    std::uint64_t bound_kib;
  };
  // 65535 x 65535 is not examined; 4096 x 4096 is, its IDAT inflating to 1 GiB.
  const Bytes idat = zlib_gibibyte();
  for (const Case& c : {Case{65'535, 4 * MIB}, Case{4'096, 80 * MIB}}) {
    Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    testing::append_u32_be(header, c.side);
    testing::append_u32_be(header, c.side);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    testing::append_chunk(png, "IHDR", header);
    testing::append_chunk(png, "IDAT", idat);
    testing::append_chunk(png, "IEND", {});
    const Outcome outcome = in_child([&] {
      const PngSummary summary = examine_png(png);
      return summary.see_through_share ? "examined" : std::string("not examined");
    });
    report("png " + std::to_string(c.side) + "x" + std::to_string(c.side), outcome, c.bound_kib);
  }
}

TEST_F(HostileLimits, PrefetchClaimingHugeImages) {
  // The promise of 4 GiB is refused; 64 MiB, the most allowed, is filled by one long match.
  Bytes stream(256, 0);
  stream[0] = 0x01;                  // symbol 0: one bit
  stream[(256 + 0x0F) / 2] = 0x01 << 4;  // a match at offset 1 with a long length: one bit
  {
    testing::xpress_detail::Writer writer(stream);
    writer.start_block();
    writer.bits(0, 1), writer.bits(1, 1);
    writer.byte(255), writer.byte(0), writer.byte(0);
    const std::uint32_t length = MAX_PREFETCH_IMAGE_BYTES - 1 - 3;
    for (int i = 0; i < 4; ++i) writer.byte(static_cast<std::uint8_t>(length >> (8 * i)));
  }
  struct Case {
    std::uint32_t promised;
    std::string answer;
    std::uint64_t bound_kib;
  };
  const Case cases[] = {{0xFFFF'FFFF, "nieprawidlowy rozmiar po dekompresji: 4294967295", 1 * MIB},
                        {MAX_PREFETCH_IMAGE_BYTES, "image " + std::to_string(MAX_PREFETCH_IMAGE_BYTES), 72 * MIB}};
  for (const Case& c : cases) {
    Bytes file = {'M', 'A', 'M', 0x04};
    put_le(file, c.promised, 4);
    file.insert(file.end(), stream.begin(), stream.end());
    const Outcome outcome = in_child([&] {
      const auto image = decode_prefetch_bytes(file, xpress_huffman());
      return image ? "image " + std::to_string(image->size()) : image.error();
    });
    report(".pf promising " + std::to_string(c.promised) + " bytes", outcome, c.bound_kib);
    EXPECT_EQ(outcome.answer, c.answer);
  }
}

TEST_F(HostileLimits, ChangeJournalOfOneRecordRepeated) {
  // A deletion of a file named like a client, the same record a million times.
  testing::UsnRecordRecipe recipe;
  recipe.filetime = testing::filetime_of(NOW - 3'600);
  recipe.reason = USN_REASON_FILE_DELETE;
  recipe.name = "wurst-client-1.0.jar";
  const std::string record = testing::usn_record(recipe);
  std::string journal;
  journal.reserve(record.size() * 1'000'000);
  for (int i = 0; i < 1'000'000; ++i) journal += record;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(journal.data()), journal.size());
  const Outcome outcome = in_child([&] {
    UsnJudge judge(signatures, NOW, NOW - 30 * 86'400);
    for_each_raw_journal_record(bytes, [&](const UsnRecord& r) { judge.take(r); });
    judge.finish();
    return "records " + std::to_string(judge.records()) + ", findings " + std::to_string(judge.findings().size());
  });
  report("$J of 1,000,000 equal records", outcome, 16 * MIB);
  EXPECT_EQ(outcome.answer, "records 1000000, findings 1");
}

}  // namespace
}  // namespace corvid::scan
#endif
