// Prefetch decoding against libscca on the same files, both reading them from disk:
// generated files (plain images of every layout, and compressed ones), or a folder of
// real ones named by CORVID_PREFETCH_DIR (searched recursively for .pf files).
// The Xpress Huffman decoder alone against libfwnt's on the compressed ones, held in memory.
#include <benchmark/benchmark.h>
#include <libfwnt.h>
#include <libscca.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scan/prefetch_file.hpp"
#include "scan/xpress_huffman.hpp"
#include "support/game_fixtures.hpp"
#include "support/prefetch_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

const std::vector<fs::path>& corpus() {
  static corvid::testing::TempFolder folder;
  static const std::vector<fs::path> files = [] {
    std::vector<fs::path> out;
    if (const char* dir = std::getenv("CORVID_PREFETCH_DIR")) {
      for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".pf") out.push_back(entry.path());
      return out;
    }
    const std::uint32_t versions[] = {17, 23, 26, 30};
    for (int i = 0; i < 200; ++i) {
      corvid::testing::SccaFixture fixture{.version = versions[i % 4], .exe_name = u"PROGRAM" + std::u16string(1, u'A' + i % 26) + u".EXE"};
      for (int s = 0; s < 8; ++s) fixture.slots.push_back(corvid::testing::filetime_of(1'700'000'000 + i * 100 + s));
      for (int f = 0; f < 120; ++f)
        fixture.files.push_back(u"\\VOLUME{01d7aa33-5c1e}\\WINDOWS\\SYSTEM32\\LIBRARY" + std::u16string(1, u'A' + f % 26) + u".DLL");
      const auto image = corvid::testing::build_scca(fixture);
      const fs::path path = folder.path() / ("P" + std::to_string(i) + ".pf");
      corvid::testing::write_file(path, i % 2 == 0 ? corvid::testing::compressed_pf(image) : image);
      out.push_back(path);
    }
    return out;
  }();
  return files;
}

void BM_CorvidDecodeAndParse(benchmark::State& state) {
  const auto& files = corpus();
  std::size_t names = 0;
  for (auto _ : state) {
    for (const fs::path& path : files) {
      // One sized read, as the Windows side reads a .pf file.
      std::ifstream in(path, std::ios::binary | std::ios::ate);
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
      in.seekg(0);
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      auto image = corvid::scan::decode_prefetch_bytes(bytes, corvid::scan::xpress_huffman());
      if (!image) continue;
      auto record = corvid::scan::parse_scca(*image);
      if (record) names += record->files.size() + record->last_runs.size() + record->exe_name.size();
    }
  }
  benchmark::DoNotOptimize(names);
  state.counters["files"] = static_cast<double>(files.size());
}

// The compressed files' payloads and promised sizes; a file both decoders cannot restore
// to the same bytes stops the benchmark.
struct Packed {
  std::vector<std::uint8_t> payload;
  std::size_t image_bytes;
};
const std::vector<Packed>& packed_files() {
  static const std::vector<Packed> packed = [] {
    std::vector<Packed> out;
    for (const fs::path& path : corpus()) {
      std::ifstream in(path, std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.size() < 12 || bytes[0] != 'M' || bytes[1] != 'A' || bytes[2] != 'M' || (bytes[3] & 0x0F) != 4) continue;
      const std::size_t header = bytes[3] >= 0x10 ? 12 : 8;
      const std::size_t size = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (std::size_t{bytes[7]} << 24);
      Packed file{std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(header), bytes.end()), size};
      std::vector<std::uint8_t> ours(size), theirs(size);
      std::size_t theirs_size = size;
      const auto produced = corvid::scan::xpress_huffman_decompress(file.payload, ours);
      if (libfwnt_lzxpress_huffman_decompress(file.payload.data(), file.payload.size(), theirs.data(), &theirs_size,
                                              nullptr) != 1 || !produced || *produced != theirs_size || ours != theirs) {
        fprintf(stderr, "decoders differ on %s\n", path.c_str());
        std::exit(1);
      }
      out.push_back(std::move(file));
    }
    return out;
  }();
  return packed;
}

void BM_LibfwntXpressBaseline(benchmark::State& state) {
  const auto& files = packed_files();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const Packed& file : files) {
      std::vector<std::uint8_t> out(file.image_bytes);
      std::size_t size = out.size();
      libfwnt_lzxpress_huffman_decompress(file.payload.data(), file.payload.size(), out.data(), &size, nullptr);
      bytes += size;
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["files"] = static_cast<double>(files.size());
}

void BM_CorvidXpress(benchmark::State& state) {
  const auto& files = packed_files();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const Packed& file : files) {
      std::vector<std::uint8_t> out(file.image_bytes);
      bytes += corvid::scan::xpress_huffman_decompress(file.payload, out).value_or(0);
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["files"] = static_cast<double>(files.size());
}

void BM_LibsccaBaseline(benchmark::State& state) {
  const auto& files = corpus();
  std::size_t names = 0;
  std::vector<std::uint8_t> text(4096);
  for (auto _ : state) {
    for (const fs::path& path : files) {
      libscca_file_t* file = nullptr;
      if (libscca_file_initialize(&file, nullptr) != 1) continue;
      if (libscca_file_open(file, path.c_str(), LIBSCCA_OPEN_READ, nullptr) == 1) {
        std::size_t size = 0;
        std::uint32_t run_count = 0;
        if (libscca_file_get_utf8_executable_filename_size(file, &size, nullptr) == 1 && size <= text.size() &&
            libscca_file_get_utf8_executable_filename(file, text.data(), size, nullptr) == 1)
          names += size;
        libscca_file_get_run_count(file, &run_count, nullptr);
        for (int slot = 0; slot < 8; ++slot) {
          std::uint64_t filetime = 0;
          if (libscca_file_get_last_run_time(file, slot, &filetime, nullptr) == 1 && filetime != 0) ++names;
        }
        int count = 0;
        libscca_file_get_number_of_filenames(file, &count, nullptr);
        for (int i = 0; i < count; ++i) {
          if (libscca_file_get_utf8_filename_size(file, i, &size, nullptr) == 1 && size <= text.size() &&
              libscca_file_get_utf8_filename(file, i, text.data(), size, nullptr) == 1)
            ++names;
        }
        libscca_file_close(file, nullptr);
      }
      libscca_file_free(&file, nullptr);
    }
  }
  benchmark::DoNotOptimize(names);
  state.counters["files"] = static_cast<double>(files.size());
}

BENCHMARK(BM_LibsccaBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorvidDecodeAndParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibfwntXpressBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorvidXpress)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
