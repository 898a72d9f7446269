// Report uploads through the whole server (HTTP, size cap, report check, PIN use and
// storage in one transaction), from 16 concurrent keep-alive clients on loopback, with
// SQLite and with PostgreSQL, against a baseline in the same run: the same server with a
// store that keeps nothing. Counters: uploads per second, latency percentiles, and the
// ratio of each store's rate to the baseline's.
//
// PostgreSQL: the cluster in CORVIDAC_TEST_POSTGRES, or else a throwaway cluster with
// fsync on (tests/server/postgres_cluster.sh start --durable), as SQLite writes with
// synchronous=FULL.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <thread>

#include "report/report_json.hpp"
#include "server/http_api.hpp"
#include "server/http_server.hpp"
#include "server/secrets.hpp"
#include "server/store.hpp"

namespace {

using namespace corvid::server;
using Clock = std::chrono::steady_clock;

constexpr int CLIENTS = 16;
constexpr int UPLOADS = 400;

// Takes every report and keeps none: what the server costs without its database.
class NullStore final : public Store {
 public:
  std::string_view kind() const override { return "none"; }
  Result<void> migrate() override { return {}; }
  Result<int> schema_version() override { return 1; }
  Result<void> add_staff(const std::string&, Role, const std::string&, std::int64_t) override { return {}; }
  Result<std::optional<StaffCredentials>> find_staff(const std::string&) override { return std::nullopt; }
  Result<void> add_token(const std::string&, const std::string&, Scope, std::int64_t) override { return {}; }
  Result<std::optional<TokenInfo>> find_token(const std::string&) override { return std::nullopt; }
  Result<void> add_session(const std::string&, std::int64_t, std::int64_t, std::int64_t) override { return {}; }
  Result<std::optional<StaffInfo>> touch_session(const std::string&, std::int64_t, std::int64_t) override {
    return std::nullopt;
  }
  Result<void> end_session(const std::string&) override { return {}; }
  Result<bool> begin_login(const std::string&, std::int64_t, const LoginLimit&) override { return true; }
  Result<void> login_succeeded(const std::string&) override { return {}; }
  Result<std::vector<ActivePin>> active_pins(std::int64_t) override { return std::vector<ActivePin>{}; }
  Result<bool> revoke_pin(const std::string&, std::int64_t) override { return false; }
  Result<IssuedPin> issue_pin(const std::string& player, std::int64_t ttl_s, std::int64_t now, const std::string&,
                              const PinSource& next) override {
    return IssuedPin{next(), player, now + ttl_s};
  }
  Result<PinCheck> check_pin(const std::string&, const std::optional<std::string>&, std::int64_t,
                             const AttemptLimit&) override {
    return PinCheck{false, PinStatus::active};
  }
  Result<StoredReport> store_report(const std::string&, std::int64_t, const ReportSummary&, std::string_view) override {
    return StoredReport{UploadOutcome::stored, ++id_};
  }
  Result<std::vector<ReportRow>> list_reports(const ReportQuery&) override { return std::vector<ReportRow>{}; }
  Result<std::optional<std::string>> report_body(std::int64_t) override { return std::nullopt; }
  Result<std::optional<std::string>> newest_signatures() override { return std::nullopt; }
  Result<PublishOutcome> publish_signatures(std::uint32_t, std::string_view, std::int64_t, const std::string&) override {
    return PublishOutcome::published;
  }
  Result<std::vector<std::uint32_t>> signature_versions() override { return std::vector<std::uint32_t>{}; }
  Result<std::vector<SignatureRelease>> signature_releases() override { return std::vector<SignatureRelease>{}; }

 private:
  std::atomic<std::int64_t> id_{0};
};

// About 200 KB, as a scan with many findings uploads.
std::string big_report() {
  corvid::core::ScanReport report;
  report.scanner_version = "1.0.0";
  report.started = 1'700'000'000;
  report.duration_ms = 41'000;
  report.machine = {"Windows 11 Pro (build 22631)", 7200, true};
  report.verdict = "cheating";
  report.score = 1000;
  for (int i = 0; i < 190; ++i) {
    corvid::core::Finding finding{corvid::core::Severity::high, corvid::core::Category::memory,
                                  "Ślad klienta w pamięci gry", "Tekst klienta w pamięci procesu javaw.exe",
                                  std::string("C:\\Users\\gracz\\AppData\\Roaming\\.minecraft\\mods\\x.jar"),
                                  std::int64_t{1'700'000'000 + i}, std::string(1000, 'e')};
    report.findings.push_back(std::move(finding));
  }
  report.stats = {{"jars", 190}, {"processes", 120}};
  return corvid::report::report_json_compact(report);
}

std::optional<std::string> postgres_url() {
  static std::optional<std::string> url = []() -> std::optional<std::string> {
    if (const char* given = std::getenv("CORVIDAC_TEST_POSTGRES"); given != nullptr && *given != '\0') return given;
    const std::string script = std::string(CORVID_SOURCE_DIR) + "/tests/server/postgres_cluster.sh";
    FILE* started = popen(fmt::format("bash {} start --durable", script).c_str(), "r");
    if (started == nullptr) return std::nullopt;
    char folder[512] = {};
    const bool read = std::fgets(folder, sizeof(folder), started) != nullptr;
    if (pclose(started) != 0 || !read) return std::nullopt;
    std::string dir(folder);
    while (!dir.empty() && dir.back() == '\n') dir.pop_back();
    static std::string cluster = dir;
    std::atexit([] { std::system(fmt::format("bash {}/tests/server/postgres_cluster.sh stop {}", CORVID_SOURCE_DIR, cluster).c_str()); });
    std::ifstream url_file(dir + "/url");
    std::string line;
    std::getline(url_file, line);
    return line;
  }();
  return url;
}

double baseline_rate = 0;

void upload_benchmark(benchmark::State& state, const std::string& kind) {
  (void)init_secrets();
  std::unique_ptr<Store> store;
  std::filesystem::path sqlite_folder;
  if (kind == "none") {
    store = std::make_unique<NullStore>();
  } else if (kind == "sqlite") {
    sqlite_folder = std::filesystem::temp_directory_path() / fmt::format("corvid-bench-{}", getpid());
    std::filesystem::remove_all(sqlite_folder);
    std::filesystem::create_directories(sqlite_folder);
    store = std::move(open_store("sqlite:" + (sqlite_folder / "bench.db").string()).value());
  } else {
    auto url = postgres_url();
    if (!url) {
      state.SkipWithError("no PostgreSQL cluster");
      return;
    }
    auto opened = open_store(*url);
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      return;
    }
    store = std::move(*opened);
    // Each run starts from empty tables.
    (void)store->migrate();
  }
  if (auto migrated = store->migrate(); !migrated) {
    state.SkipWithError(migrated.error().c_str());
    return;
  }

  HttpServer server(ServerLimits{}, nullptr);
  auto sessions = store_sessions(*store, default_api_options().clock);
  ApiOptions options = default_api_options();
  // The clients all come from 127.0.0.1; they never fail, but the limit is not measured.
  options.attempt_limit.max_failures = 1'000'000;
  install_routes(server.routes(), *store, *sessions, options);
  const int port = server.bind("127.0.0.1", 0).value();
  std::thread listener([&] { server.listen(); });
  while (!server.routes().is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string body = big_report();
  std::vector<double> latencies_ms;
  double rate = 0;
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> pins;
    std::atomic<int> counter{0};
    for (int i = 0; i < UPLOADS; ++i) {
      auto issued = store->issue_pin(fmt::format("Gracz_{}", i), 3600, default_api_options().clock(), "bench", random_pin);
      pins.push_back(issued ? issued->pin : "000000");
    }
    std::mutex mutex;
    std::vector<double> batch_ms;
    std::atomic<int> next{0};
    state.ResumeTiming();
    const auto started = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c) {
      clients.emplace_back([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_read_timeout(std::chrono::seconds(60));
        std::vector<double> mine;
        for (int i = next++; i < UPLOADS; i = next++) {
          const auto sent = Clock::now();
          auto answer = client.Post("/api/ac/report?pin=" + pins[static_cast<std::size_t>(i)], body, "application/json");
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
          if (!answer || answer->status != 200) ++counter;
        }
        std::lock_guard lock(mutex);
        batch_ms.insert(batch_ms.end(), mine.begin(), mine.end());
      });
    }
    for (auto& client : clients) client.join();
    rate = UPLOADS / std::chrono::duration<double>(Clock::now() - started).count();
    latencies_ms = std::move(batch_ms);
    failures += counter;
  }
  server.stop();
  listener.join();
  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto percentile = [&](double p) {
    return latencies_ms.empty() ? 0.0 : latencies_ms[static_cast<std::size_t>(p * static_cast<double>(latencies_ms.size() - 1))];
  };
  if (kind == "none") baseline_rate = rate;
  state.counters["uploads_per_s"] = rate;
  state.counters["p50_ms"] = percentile(0.50);
  state.counters["p90_ms"] = percentile(0.90);
  state.counters["p99_ms"] = percentile(0.99);
  state.counters["report_kb"] = static_cast<double>(body.size()) / 1024.0;
  if (baseline_rate > 0) state.counters["rate_vs_baseline"] = rate / baseline_rate;
  if (failures > 0) state.SkipWithError(fmt::format("{} uploads failed", failures).c_str());
  store.reset();
  if (!sqlite_folder.empty()) std::filesystem::remove_all(sqlite_folder);
}

// The baseline runs first, so the others can be compared with it.
BENCHMARK_CAPTURE(upload_benchmark, store_nothing_baseline, std::string("none"))->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(upload_benchmark, sqlite, std::string("sqlite"))->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(upload_benchmark, postgresql, std::string("postgresql"))->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
