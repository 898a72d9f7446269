#include "run/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

#include "run/system_facts.hpp"
#include "scan/steps.hpp"

namespace corvid::run {

using namespace core;

const std::array<ScanStep, 8> STEPS = {{
    {"Mody i resource packi", scan::scan_mods_and_packs},
    {"Logi Minecrafta", scan::scan_minecraft_logs},
    {"Procesy i pamięć gry", scan::scan_processes_and_memory},
    {"Prefetch", scan::scan_prefetch},
    {"Rejestr systemu", scan::scan_registry},
    {"Kosz i usunięte pliki", scan::scan_deleted_files},
    {"Dziennik zdarzeń", scan::scan_event_logs},
    {"Usługi i sesja", scan::scan_services_and_session},
}};

namespace {

constexpr std::string_view SERVER_SIGNATURES = "Sygnatury z serwera: wersja {}";
constexpr std::string_view SERVER_SIGNATURES_UNAVAILABLE = "Sygnatury z serwera niedostepne ({}) - uzywam wbudowanych";

void send(const ProgressCallback& progress, ProgressEvent event) {
  if (progress) progress(event);
}

}  // namespace

ScanContext build_context(const platform::Services& services, std::string_view server_url, bool offline,
                          const ProgressCallback& progress, const SignatureFetcher& fetch) {
  ScanContext context;
  context.services = &services;
  context.is_admin = is_elevated(services.system);

  context.signatures = signatures::builtin_signatures();
  if (!offline && fetch) {
    auto server_copy = fetch(server_url);
    if (!server_copy) {
      send(progress, progress::StatusText{fmt::format(SERVER_SIGNATURES_UNAVAILABLE, server_copy.error())});
    } else if (server_copy->version >= context.signatures.version) {
      send(progress, progress::StatusText{fmt::format(SERVER_SIGNATURES, server_copy->version)});
      context.signatures = std::move(*server_copy);
    }
  }

  context.started = unix_now(services.system);
  context.boot_time = boot_time(services.system, context.started);
  context.userprofile = services.system.env_path("USERPROFILE");
  context.appdata = services.system.env_path("APPDATA");
  context.localappdata = services.system.env_path("LOCALAPPDATA");
  context.lookback_days = scan::LOOKBACK_DAYS;
  return context;
}

ScanReport run_steps(const ScanContext& context, std::span<const ScanStep> steps, const ProgressCallback& progress) {
  using Clock = std::chrono::steady_clock;
  const auto run_start = Clock::now();
  ScanReport report;
  std::optional<std::int64_t> game_started;

  for (std::size_t index = 0; index < steps.size(); ++index) {
    const ScanStep& step = steps[index];
    send(progress, progress::StepStarted{index});
    const auto step_start = Clock::now();
    StepResult result = step.run(context);
    const auto step_end = Clock::now();

    const auto serious = static_cast<std::size_t>(std::count_if(
        result.findings.begin(), result.findings.end(), [](const Finding& f) { return f.severity >= Severity::medium; }));
    const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(step_end - step_start).count();
    const float seconds = static_cast<float>(elapsed_ns / 1'000'000'000) +
                          static_cast<float>(elapsed_ns % 1'000'000'000) / 1'000'000'000.0f;
    send(progress, progress::StepFinished{index, seconds, serious});

    std::move(result.findings.begin(), result.findings.end(), std::back_inserter(report.findings));
    for (auto& [key, amount] : result.stats) report.stats[key] += amount;
    for (const std::string& error : result.errors) report.errors.push_back(fmt::format("{}: {}", step.name, error));
    if (result.game_started && (!game_started || *result.game_started < *game_started))
      game_started = result.game_started;
  }
  mark_sessions(report.findings, context.boot_time, game_started);

  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.severity > b.severity; });
  const ScoreAndVerdict scored = score_and_verdict(report.findings);

  const auto elapsed = Clock::now() - run_start;
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  report.duration_ms = elapsed_ms > 0 ? static_cast<std::uint64_t>(elapsed_ms) : 0;

  report.scanner_version = std::string(SCANNER_VERSION);
  report.started = context.started;
  report.machine = machine_info(context.services->system, context.is_admin);
  report.machine.boot_time = context.boot_time;
  report.machine.logon_time = logon_time(context.services->processes);
  report.machine.game_started = game_started;
  report.verdict = std::string(scored.verdict);
  report.score = scored.score;
  return report;
}

ScanReport run_pipeline(const ScanContext& context, const ProgressCallback& progress) {
  return run_steps(context, STEPS, progress);
}

}  // namespace corvid::run
