#include "fuzz/seeds.hpp"
#include "support/prefetch_fixtures.hpp"
#include "support/xpress_encoder.hpp"

namespace corvid::fuzz {

void add_prefetch_seeds(Seeds& seeds) {
  auto text = [](const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  testing::SccaFixture java{.version = 30, .exe_name = u"JAVAW.EXE", .run_count = 4};
  java.slots = {testing::filetime_of(1'700'000'000), testing::filetime_of(1'699'990'000)};
  java.files = {u"\\VOLUME{01}\\USERS\\GRACZ\\MODS\\METEOR-CLIENT.JAR", u"\\VOLUME{01}\\WINDOWS\\SYSTEM32\\NTDLL.DLL"};
  const auto image = testing::build_scca(java);
  auto& out = seeds["prefetch"];
  out.push_back(text(image));
  out.push_back(text(testing::compressed_pf(image)));
  const auto packed = testing::xpress_compress(image);
  out.push_back(text(testing::mam_container(0x14, static_cast<std::uint32_t>(image.size()), packed)));
  for (const std::uint32_t version : {17u, 23u, 26u, 31u})
    out.push_back(text(testing::compressed_pf(testing::build_scca({.version = version}))));
  // For the decoder alone: two bytes of output size, then the stream.
  std::string sized = {static_cast<char>(image.size() & 0xFF), static_cast<char>(image.size() >> 8)};
  out.push_back(sized + text(packed));
}

}  // namespace corvid::fuzz
