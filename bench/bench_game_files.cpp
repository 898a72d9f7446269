// The game-file hot paths against baselines measured in the same run:
// - jar inspection (every entry name, descriptors, nested jars, verdict) against opening
//   each archive and listing its entry names with libzip;
// - log matching against one plain pass that finds the line ends of the same text;
// - the log step's work per file (read, check the UTF-8, match) against
//   `grep -F -i -c -f` with the same texts over the same files;
// - the see-through check against inflating the same pixel data with zlib alone.
#include <benchmark/benchmark.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "scan/files/jar.hpp"
#include "scan/files/png.hpp"
#include "scan/mclogs.hpp"
#include "signatures/signatures.hpp"
#include "support/game_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using corvid::testing::Bytes;

const corvid::signatures::Signatures& builtin() {
  static const auto signatures = corvid::signatures::builtin_signatures();
  return signatures;
}

// Debian's jars plus generated mod-like jars (many classes, a descriptor, a nested jar).
const std::vector<fs::path>& jar_corpus() {
  static corvid::testing::TempFolder folder;
  static const std::vector<fs::path> corpus = [] {
    std::vector<fs::path> jars;
    std::set<fs::path> seen;
    std::error_code ec;
    for (fs::directory_iterator it("/usr/share/java", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".jar") continue;
      const fs::path real = fs::canonical(it->path(), ec);
      if (!ec && seen.insert(real).second) jars.push_back(real);
    }
    const Bytes nested = corvid::testing::zip_bytes(folder.path(), corvid::testing::class_entries("lib/Helper", 200));
    for (int j = 0; j < 20; ++j) {
      auto entries = corvid::testing::class_entries("com/example/mod" + std::to_string(j) + "/Feature", 800);
      entries.push_back({"fabric.mod.json", corvid::testing::bytes_of(R"({"id":"example","name":"Example"})"), true, false});
      entries.push_back({"META-INF/jars/helper.jar", nested, false, false});
      const fs::path path = folder.path() / ("generated-" + std::to_string(j) + ".jar");
      corvid::testing::write_zip(path, entries);
      jars.push_back(path);
    }
    return jars;
  }();
  return corpus;
}

void BM_JarListNamesBaseline(benchmark::State& state) {
  std::size_t names = 0;
  for (auto _ : state) {
    for (const fs::path& jar : jar_corpus()) {
      int error = 0;
      zip_t* archive = zip_open(jar.c_str(), ZIP_RDONLY, &error);
      if (archive == nullptr) continue;
      const zip_int64_t count = zip_get_num_entries(archive, 0);
      for (zip_int64_t i = 0; i < count; ++i) benchmark::DoNotOptimize(zip_get_name(archive, i, 0));
      names += static_cast<std::size_t>(count);
      zip_discard(archive);
    }
  }
  state.counters["jars"] = static_cast<double>(jar_corpus().size());
}
BENCHMARK(BM_JarListNamesBaseline)->Unit(benchmark::kMillisecond);

void BM_InspectJar(benchmark::State& state) {
  for (auto _ : state) {
    for (const fs::path& jar : jar_corpus()) {
      const auto facts = corvid::scan::gather_jar_facts(builtin(), jar);
      benchmark::DoNotOptimize(corvid::scan::judge_jar(builtin(), facts, corvid::scan::JarLocation::mods_folder, std::nullopt));
    }
  }
  state.counters["jars"] = static_cast<double>(jar_corpus().size());
}
BENCHMARK(BM_InspectJar)->Unit(benchmark::kMillisecond);

const std::string& log_text() {
  static const std::string text = [] {
    std::string out;
    out += "[12:00:00] [main/INFO]: Loading 120 mods:\n";
    for (int i = 0; i < 120; ++i) out += "\t- example-mod-" + std::to_string(i) + " 1.0." + std::to_string(i) + "\n";
    int line = 0;
    while (out.size() < (16u << 20)) {
      switch (line++ % 5) {
        case 0: out += "[12:34:56] [Render thread/INFO]: Loaded 1234 advancements in " + std::to_string(line) + " ms\n"; break;
        case 1: out += "[12:34:57] [Server thread/WARN]: Can't keep up! Is the server overloaded? Running 2034ms behind\n"; break;
        case 2: out += "\tat net.minecraft.client.renderer.GameRenderer.render(GameRenderer.java:" + std::to_string(line) + ")\n"; break;
        case 3: out += "[12:34:58] [Render thread/INFO]: [System] [CHAT] <Steve> hello there, anyone up for a game?\n"; break;
        default: out += "[12:34:59] [Worker-Main-3/INFO]: Reloading ResourceManager: vanilla, fabric, Faithful 32x\n"; break;
      }
    }
    return out;
  }();
  return text;
}

void BM_LogLineEndsBaseline(benchmark::State& state) {
  const std::string& text = log_text();
  for (auto _ : state) {
    std::size_t lines = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LogLineEndsBaseline)->Unit(benchmark::kMillisecond);

void BM_LogMatch(benchmark::State& state) {
  const std::string& text = log_text();
  corvid::scan::LogMatcher matcher(builtin());
  for (auto _ : state) {
    corvid::scan::LogHits hits;
    benchmark::DoNotOptimize(matcher.match_file(text, 0, "latest.log", hits));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LogMatch)->Unit(benchmark::kMillisecond);

// Logs on disk: 24 files of 4 MiB, the bench text's lines in another order in each.
struct LogFiles {
  corvid::testing::TempFolder folder;
  std::vector<fs::path> files;
  fs::path patterns;
  std::size_t bytes = 0;
};
const LogFiles& log_files() {
  static LogFiles made;
  static const bool ready = [] {
    // CORVID_LOG_DIR: a folder of real logs instead of the generated ones (read in place).
    if (const char* real = std::getenv("CORVID_LOG_DIR")) {
      for (const auto& entry : fs::directory_iterator(real)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".gz") continue;
        made.files.push_back(entry.path());
        made.bytes += entry.file_size();
      }
    }
    const std::string& text = log_text();
    const int generated = made.files.empty() ? 24 : 0;
    for (int i = 0; i < generated; ++i) {
      const std::size_t from = text.find('\n', (text.size() / 24) * static_cast<std::size_t>(i)) + 1;
      std::string content = text.substr(from) + text.substr(0, from);
      content.resize(4u << 20);
      content += '\n';
      const fs::path path = made.folder.path() / ("2024-01-" + std::to_string(10 + i) + "-1.log");
      corvid::testing::write_file(path, content);
      made.files.push_back(path);
      made.bytes += content.size();
    }
    // grep gets what the step looks for: every client text and the mod-list start.
    std::string patterns = "loading \n";
    for (const auto& client : builtin().clients)
      for (const std::string& text : client.strings)
        if (!text.empty()) patterns += text + "\n";
    made.patterns = made.folder.path() / "patterns.txt";
    corvid::testing::write_file(made.patterns, patterns);
    return true;
  }();
  (void)ready;
  return made;
}

void BM_LogFilesGrepBaseline(benchmark::State& state) {
  const LogFiles& logs = log_files();
  std::string command = "grep -F -i -c -f '" + logs.patterns.string() + "'";
  for (const fs::path& file : logs.files) command += " '" + file.string() + "'";
  // grep prints a count per file; reading them back shows it ran on every file.
  for (auto _ : state) {
    std::FILE* out = popen(command.c_str(), "r");
    std::size_t counts = 0;
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) counts += c == '\n' ? 1 : 0;
    const int status = pclose(out);
    if ((status != 0 && status != 256) || counts != logs.files.size()) {
      state.SkipWithError("grep failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * logs.bytes));
}
BENCHMARK(BM_LogFilesGrepBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LogFilesStepWork(benchmark::State& state) {
  const LogFiles& logs = log_files();
  corvid::scan::LogMatcher matcher(builtin());
  for (auto _ : state) {
    corvid::scan::LogHits hits;
    for (const fs::path& file : logs.files) {
      auto content = corvid::scan::read_log_content(file);
      if (!corvid::core::is_valid_utf8(*content)) *content = corvid::core::sanitize_utf8(*content);
      benchmark::DoNotOptimize(matcher.match_file(*content, 0, "latest.log", hits));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * logs.bytes));
}
BENCHMARK(BM_LogFilesStepWork)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 512 x 512 RGBA texture, Paeth-filtered, mostly see-through.
const Bytes& big_texture() {
  static const Bytes png = [] {
    corvid::testing::PngRecipe recipe;
    recipe.width = recipe.height = 512;
    recipe.filter = 4;
    recipe.pixels = corvid::testing::alpha_pixels(recipe, 512 * 500);
    return corvid::testing::make_png(recipe);
  }();
  return png;
}
constexpr std::size_t TEXTURE_PIXEL_BYTES = 512 * 512 * 4;

void BM_PngInflateBaseline(benchmark::State& state) {
  const Bytes& png = big_texture();
  // The single IDAT chunk's data: after the signature (8), IHDR (25) and the IDAT header (8).
  const std::size_t idat_length = (std::size_t{png[33]} << 24) | (std::size_t{png[34]} << 16) |
                                  (std::size_t{png[35]} << 8) | png[36];
  Bytes out(TEXTURE_PIXEL_BYTES + 512 + 16);
  for (auto _ : state) {
    uLongf size = static_cast<uLongf>(out.size());
    uncompress(out.data(), &size, png.data() + 41, static_cast<uLong>(idat_length));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TEXTURE_PIXEL_BYTES));
}
BENCHMARK(BM_PngInflateBaseline)->Unit(benchmark::kMicrosecond);

void BM_PngSeeThrough(benchmark::State& state) {
  const Bytes& png = big_texture();
  for (auto _ : state) benchmark::DoNotOptimize(corvid::scan::examine_png(png));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TEXTURE_PIXEL_BYTES));
}
BENCHMARK(BM_PngSeeThrough)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Fixtures are built before any timing starts.
  jar_corpus();
  log_text();
  log_files();
  big_texture();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
