// The whole offline scan of a large generated home, step by step, against baselines
// measured in the same run on the same files:
// - reading every file the scan may open (as `cat` to /dev/null would);
// - listing every jar's entry names with libzip;
// - `grep -F -i -c -f` with the clients' texts over the logs.
// The home is made here: instances of a launcher, jars full of classes, logs of 100 KB to
// 2 MB. CORVID_BENCH_SCALE (default 1) scales the counts down for a quick look.
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/services.hpp"
#include "run/pipeline.hpp"
#include "signatures/signatures.hpp"
#include "support/game_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Home {
  corvid::testing::TempFolder folder;
  std::vector<fs::path> jars;
  std::vector<fs::path> logs;
  std::uint64_t jar_bytes = 0;
  std::uint64_t log_bytes = 0;
};

std::string log_content(std::mt19937& random, std::size_t size) {
  static const std::vector<std::string> lines = {
      "[12:34:56] [Render thread/INFO]: Loaded 1234 advancements in 42 ms",
      "[12:34:57] [Server thread/WARN]: Can't keep up! Is the server overloaded? Running 2034ms behind",
      "\tat net.minecraft.client.renderer.GameRenderer.render(GameRenderer.java:881)",
      "[12:34:58] [Render thread/INFO]: [System] [CHAT] <Steve> hello there, anyone up for a game?",
      "[12:34:59] [Worker-Main-3/INFO]: Reloading ResourceManager: vanilla, fabric, Faithful 32x",
      "[12:35:00] [Render thread/INFO]: [CHAT] <Kasia> cześć, gramy dziś?",
  };
  std::string text = "[12:00:00] [main/INFO]: Loading 80 mods:\n";
  for (int i = 0; i < 80; ++i) text += fmt::format("\t- example-mod-{} 1.0.{}\n", i, i);
  while (text.size() < size) {
    text += lines[random() % lines.size()];
    text += '\n';
  }
  return text;
}

void make_home(Home& home, double scale) {
  const auto count = [&](int full) { return std::max(1, static_cast<int>(full * scale)); };
  const fs::path appdata = home.folder.path() / "AppData" / "Roaming";
  const int instances = 5;
  const int jars = count(1000);
  const int logs = count(2000);
  std::mt19937 random(2024);
  for (int i = 0; i < instances; ++i) {
    const fs::path game = appdata / "PrismLauncher" / "instances" / fmt::format("pack-{}", i) / ".minecraft";
    fs::create_directories(game / "mods");
    fs::create_directories(game / "logs");
  }
  const auto game_of = [&](int i) {
    return appdata / "PrismLauncher" / "instances" / fmt::format("pack-{}", i % instances) / ".minecraft";
  };
  for (int j = 0; j < jars; ++j) {
    auto entries = corvid::testing::class_entries(fmt::format("com/example/mod{}/Feature", j), 150 + j % 400);
    entries.push_back({"fabric.mod.json", corvid::testing::bytes_of(fmt::format(R"({{"id":"example{}"}})", j)), true,
                       false});
    const fs::path path = game_of(j) / "mods" / fmt::format("example-mod-{}.jar", j);
    corvid::testing::write_zip(path, entries);
    home.jars.push_back(path);
    home.jar_bytes += fs::file_size(path);
  }
  for (int l = 0; l < logs; ++l) {
    const std::size_t size = 100'000 + random() % 1'900'000;
    const fs::path path = game_of(l) / "logs" / fmt::format("2026-12-{:02}-{}.log", 1 + l % 28, l);
    const std::string content = log_content(random, size);
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    home.logs.push_back(path);
    home.log_bytes += content.size();
  }
  setenv("APPDATA", appdata.c_str(), 1);
  setenv("LOCALAPPDATA", (home.folder.path() / "AppData" / "Local").c_str(), 1);
  setenv("USERPROFILE", home.folder.path().c_str(), 1);
}

double seconds_of(const std::function<void()>& work) {
  const auto began = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - began).count();
}

void read_all(const std::vector<fs::path>& files) {
  std::vector<char> buffer(1 << 20);
  for (const fs::path& file : files) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) continue;
    while (std::fread(buffer.data(), 1, buffer.size(), in) == buffer.size()) {
    }
    std::fclose(in);
  }
}

void list_jars(const std::vector<fs::path>& jars) {
  std::size_t names = 0;
  for (const fs::path& jar : jars) {
    int error = 0;
    zip_t* archive = zip_open(jar.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) continue;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) names += zip_get_name(archive, static_cast<zip_uint64_t>(i), 0) != nullptr;
    zip_discard(archive);
  }
  if (names == 0) std::fprintf(stderr, "libzip listed nothing\n");
}

// grep reads every line only when its output goes somewhere: with stdout on /dev/null it
// stops at the first match, as -q would. The counts are read back.
void grep_logs(const fs::path& home, const fs::path& patterns, std::size_t files) {
  const std::string command = fmt::format("grep -r -F -i -c --include='*.log' -f '{}' '{}'", patterns.string(),
                                          home.string());
  std::FILE* out = popen(command.c_str(), "r");
  std::size_t counts = 0;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) counts += c == '\n' ? 1 : 0;
  pclose(out);
  if (counts != files) std::fprintf(stderr, "grep counted %zu files of %zu\n", counts, files);
}

}  // namespace

int main() {
  const char* scale_text = std::getenv("CORVID_BENCH_SCALE");
  const double scale = scale_text != nullptr ? std::atof(scale_text) : 1.0;
  Home home;
  std::printf("making the home (scale %.2f)...\n", scale);
  make_home(home, scale);
  std::printf("%zu jars (%.0f MB), %zu logs (%.0f MB)\n\n", home.jars.size(), home.jar_bytes / 1e6,
              home.logs.size(), home.log_bytes / 1e6);

  std::string patterns = "loading \n";
  for (const auto& client : corvid::signatures::builtin_signatures().clients)
    for (const std::string& text : client.strings)
      if (!text.empty()) patterns += text + "\n";
  const fs::path patterns_file = home.folder.path() / "patterns.txt";
  corvid::testing::write_file(patterns_file, patterns);

  std::vector<fs::path> all_files = home.jars;
  all_files.insert(all_files.end(), home.logs.begin(), home.logs.end());
  // Everything once, so that the baselines and the scan all read from the page cache.
  read_all(all_files);

  const double read_jars = seconds_of([&] { read_all(home.jars); });
  const double read_logs = seconds_of([&] { read_all(home.logs); });
  const double listing = seconds_of([&] { list_jars(home.jars); });
  const double grep = seconds_of([&] { grep_logs(home.folder.path(), patterns_file, home.logs.size()); });

  const corvid::platform::Services& services = corvid::platform::real_services();
  const corvid::scan::ScanContext context = corvid::run::build_context(services, "", true, {}, {});
  double scan_total = 0;
  std::printf("%-28s %9s  %s\n", "step", "seconds", "ratio to its baseline");
  for (const corvid::run::ScanStep& step : corvid::run::STEPS) {
    const double took = seconds_of([&] { (void)step.run(context); });
    scan_total += took;
    std::string ratio;
    if (step.name == "Mody i resource packi")
      ratio = fmt::format("{:.2f}x libzip listing ({:.3f} s), {:.2f}x reading the jars ({:.3f} s)", took / listing,
                          listing, took / read_jars, read_jars);
    if (step.name == "Logi Minecrafta")
      ratio = fmt::format("{:.2f}x grep -F -i -c -f ({:.3f} s), {:.2f}x reading the logs ({:.3f} s)", took / grep, grep,
                          took / read_logs, read_logs);
    std::printf("%-28s %9.3f  %s\n", std::string(step.name).c_str(), took, ratio.c_str());
  }
  std::printf("%-28s %9.3f  %.2fx reading every file (%.3f s)\n", "whole scan", scan_total,
              scan_total / (read_jars + read_logs), read_jars + read_logs);
  return 0;
}
