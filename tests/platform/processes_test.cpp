#include "platform/processes.hpp"
#include "platform/process_blocks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/proc_maps.hpp"

namespace corvid::platform {
namespace {

using ::testing::ElementsAre;

TEST(CommandLineQuery, BufferSizesAcrossTheFourAttempts) {
  struct Case {
    int attempt;
    std::uint64_t previous, reported;
    std::optional<std::uint64_t> next;
  };
  const Case cases[] = {
      {1, 8192, 20000, 20064},       // the reported size plus slack
      {1, 8192, 8192, 32768},        // not above the first buffer: the fixed fallback
      {1, 8192, 0, 32768},           //
      {1, 8192, 8388608, 32768},     // absurd: the fixed fallback
      {1, 8192, 8388607, 8388671},   //
      {2, 32768, 40000, 40064},      // larger than before
      {2, 32768, 1000, 131072},      // not larger: four times
      {3, 131072, 9000000, 524288},  // too large to trust: four times
      {3, 2000000, 0, std::nullopt},  // already above 1 MiB: give up
      {3, 1048575, 0, 4194300},
      {4, 32768, 40000, std::nullopt},  // the fourth failure is the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempt * 1000000000ull + c.reported);
    EXPECT_EQ(command_line_query::next_size(c.attempt, c.previous, c.reported), c.next);
  }
  EXPECT_EQ(command_line_query::buffer_bytes(20064), 20064u);
  EXPECT_EQ(command_line_query::buffer_bytes(20065), 20072u);
}

std::vector<std::uint8_t> answer(std::uint16_t length, std::uint64_t address, std::string_view utf16_text,
                                 std::size_t size = 64) {
  std::vector<std::uint8_t> buffer(size, 0);
  buffer[0] = length & 0xFF;
  buffer[1] = length >> 8;
  for (int i = 0; i < 8; ++i) buffer[8 + i] = static_cast<std::uint8_t>(address >> (8 * i));
  std::memcpy(buffer.data() + 16, utf16_text.data(), std::min(utf16_text.size(), size - 16));
  return buffer;
}

TEST(CommandLineQuery, DecodesOnlyTextInsideTheBuffer) {
  constexpr std::uint64_t base = 0x7000'0000;
  const std::string_view text("j\0a\0v\0a\0 \0\xff\xdb", 12);  // ends in an unpaired surrogate
  EXPECT_EQ(command_line_query::decode(answer(12, base + 16, text), base), "java \xEF\xBF\xBD");
  EXPECT_EQ(command_line_query::decode(answer(0, base + 16, text), base), "");
  EXPECT_EQ(command_line_query::decode(answer(12, 0, text), base), "");
  EXPECT_EQ(command_line_query::decode(answer(50, base + 16, text), base), std::nullopt);  // runs past the end
  EXPECT_EQ(command_line_query::decode(answer(12, base - 8, text), base), std::nullopt);   // before the buffer
  EXPECT_EQ(command_line_query::decode(answer(12, UINT64_MAX - 4, text), base), std::nullopt);
  EXPECT_EQ(command_line_query::decode(std::vector<std::uint8_t>(8, 0), base), std::nullopt);
}

TEST(ProcessParameters, UnicodeStringFields) {
  const auto location = process_parameters::unicode_string(answer(10, 0x1234, ""));
  ASSERT_TRUE(location);
  EXPECT_EQ(location->length_bytes, 10);
  EXPECT_EQ(location->address, 0x1234u);
  EXPECT_FALSE(process_parameters::unicode_string(std::vector<std::uint8_t>(15, 0)));
}

constexpr std::string_view MAPS =
    "55d0c0000000-55d0c0001000 r--p 00000000 08:01 123 /usr/lib/jvm/bin/java\n"
    "55d0c0001000-55d0c0002000 r-xp 00001000 08:01 123 /usr/lib/jvm/bin/java\n"
    "55d0c1000000-55d0c1021000 rw-p 00000000 00:00 0   [heap]\n"
    "7f0000000000-7f0000100000 ---p 00000000 00:00 0\n"
    "7f0000100000-7f0000200000 rwxp 00000000 00:00 0\n"
    "7f0000200000-7f0000201000 --xp 00000000 08:01 9 /tmp/hs err (deleted)\n"
    "garbage line\n"
    "7f0000300000-7f0000300000 r--p 00000000 00:00 0\n"
    "7f0000400000-7f0000401000 r--s 00000000 08:01 77 /usr/lib/jvm/lib/server/libjvm.so\n";

TEST(ProcMaps, RegionsWithMappedProtections) {
  const auto regions = regions_from_maps(MAPS);
  std::vector<std::uint32_t> protections;
  for (const auto& r : regions) protections.push_back(r.protection);
  EXPECT_THAT(protections, ElementsAre(PROT_READONLY, PROT_EXECUTE_READ, PROT_READWRITE, PROT_NOACCESS,
                                       PROT_EXECUTE_READWRITE, PROT_EXECUTE, PROT_READONLY));
  EXPECT_EQ(regions[2], (MemoryRegion{0x55d0c1000000, 0x21000, MEM_STATE_COMMIT, PROT_READWRITE}));
}

TEST(ProcMaps, RegionAtAnAddressInsideAGapAndAboveTheLast) {
  const auto regions = regions_from_maps(MAPS);
  EXPECT_EQ(region_at(regions, 0), (MemoryRegion{0, 0x55d0c0000000, MEM_STATE_FREE, PROT_NOACCESS}));
  EXPECT_EQ(region_at(regions, 0x55d0c0001800)->base, 0x55d0c0001000u);
  EXPECT_EQ(region_at(regions, 0x55d0c0002000),
            (MemoryRegion{0x55d0c0002000, 0x55d0c1000000 - 0x55d0c0002000, MEM_STATE_FREE, PROT_NOACCESS}));
  EXPECT_EQ(region_at(regions, 0x7f0000401000), std::nullopt);
}

TEST(ProcMaps, EachMappedFileOnceAsAModule) {
  EXPECT_THAT(modules_from_maps(MAPS),
              ElementsAre(ModuleEntry{"java", "/usr/lib/jvm/bin/java"}, ModuleEntry{"hs err", "/tmp/hs err"},
                          ModuleEntry{"libjvm.so", "/usr/lib/jvm/lib/server/libjvm.so"}));
}

// The real services of this system, on this very process (no other process is touched).
const char MARKER[] = "corvid-own-memory-marker-5";

TEST(RealProcesses, ThisProcessIsListedAndReadable) {
  const Processes& processes = real_processes();
  const std::uint32_t own = processes.current_process_id();
  const auto listed = processes.list_processes();
  ASSERT_TRUE(listed);
  bool found = false;
  for (const auto& entry : *listed) found = found || entry.pid == own;
  EXPECT_TRUE(found);
  const auto image = processes.image_path(own);
  ASSERT_TRUE(image);
  EXPECT_THAT(*image, ::testing::HasSubstr("unit_tests"));
  const auto command_line = processes.read_command_line(own);
  ASSERT_TRUE(command_line);
  EXPECT_THAT(*command_line, ::testing::HasSubstr("unit_tests"));
  const auto modules = processes.list_modules(own);
  ASSERT_TRUE(modules);
  EXPECT_FALSE(modules->empty());

  auto memory = processes.open_memory(own);
  ASSERT_TRUE(memory);
  const auto address = reinterpret_cast<std::uintptr_t>(MARKER);
  const auto region = memory->query(address);
  ASSERT_TRUE(region);
  EXPECT_LE(region->base, address);
  EXPECT_GT(region->base + region->size, address);
  EXPECT_NE(region->protection & (PROT_READONLY | PROT_READWRITE | PROT_EXECUTE_READ | PROT_WRITECOPY), 0u);
  std::vector<std::uint8_t> bytes(sizeof MARKER);
  const MemoryRead read = memory->read(address, bytes);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.transferred, sizeof MARKER);
  EXPECT_EQ(std::memcmp(bytes.data(), MARKER, sizeof MARKER), 0);
  // An address nothing is mapped at reads nothing.
  std::vector<std::uint8_t> none(16);
  EXPECT_EQ(memory->read(8, none).transferred, 0u);
  EXPECT_FALSE(processes.image_path(0xFFFFFFF0u));
  EXPECT_FALSE(processes.read_command_line(0xFFFFFFF0u));
  EXPECT_FALSE(processes.open_memory(0xFFFFFFF0u));
}

}  // namespace
}  // namespace corvid::platform
