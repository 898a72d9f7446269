#include "app/console_run.hpp"

#include <fmt/format.h>

#include "core/system_facts.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "report/report_file.hpp"

namespace corvid::app {
namespace {

constexpr std::string_view kBanner =
    "\x1b[1;31mCorvid Anti-Cheat v{}\x1b[0m - skaner dla graczy CorvidSMP (tryb konsolowy)\n\n";
constexpr std::string_view kAdminWarning =
    "\x1b[33m[!] Brak uprawnien administratora - czesc testow zostanie pominieta.\x1b[0m\n\n";
constexpr std::string_view kPinPrompt = "Podaj 6-cyfrowy PIN od administracji (Enter = skan bez wysylania): ";
constexpr std::string_view kPinError = "  PIN to dokladnie 6 cyfr.\n";
constexpr std::string_view kStatusLine = "  ({})\n";
constexpr std::string_view kStepStart = "  [..] {}";
constexpr std::string_view kStepEnd = "\r  [{}] {}  ({:.1f}s)\n";
constexpr std::string_view kMarkOk = "\x1b[32mOK\x1b[0m";
constexpr std::string_view kMarkCount = "\x1b[31m{} znal.\x1b[0m";
constexpr std::string_view kNothingFound = "  Nic podejrzanego nie znaleziono.\n";
constexpr std::string_view kFindingsHeader = "  Znaleziska ({}):\n";
constexpr std::string_view kFindingLine = "   - [{}] {} - {}\n";
constexpr std::string_view kPathLine = "       {}\n";
constexpr std::string_view kResultLine = "\n  Wynik: \x1b[1;{}m{}\x1b[0m (punkty: {})\n";
constexpr std::string_view kSaved = "  Raport zapisany: {}\n";
constexpr std::string_view kNotSaved = "  Nie udalo sie zapisac raportu: {}\n";
constexpr std::string_view kSending = "\n  Wysylanie raportu na serwer... ";
constexpr std::string_view kSent = "\x1b[32mgotowe\x1b[0m. {}\n";
constexpr std::string_view kSendFailed = "\x1b[31mblad\x1b[0m: {}\n";
constexpr std::string_view kPause = "\nNacisnij Enter, aby zamknac...";

// The console lists at most this many findings; the report keeps them all.
constexpr std::size_t kMaxListedFindings = 40;

template <typename... Args>
void print(platform::Console& console, std::string_view text, Args&&... args) {
  console.write(fmt::format(fmt::runtime(text), std::forward<Args>(args)...));
}

}  // namespace

void print_findings(platform::Console& console, const core::ScanReport& report) {
  std::size_t shown = 0;
  for (const core::Finding& f : report.findings) shown += f.severity != core::Severity::info ? 1 : 0;
  if (shown == 0) {
    console.write(kNothingFound);
    return;
  }
  print(console, kFindingsHeader, shown);
  std::size_t listed = 0;
  for (const core::Finding& f : report.findings) {
    if (f.severity == core::Severity::info) continue;
    if (listed++ == kMaxListedFindings) break;
    print(console, kFindingLine, core::severity_console_label(f.severity), f.title, f.detail);
    if (f.path) print(console, kPathLine, *f.path);
  }
}

void print_progress(platform::Console& console, const core::ProgressEvent& event) {
  if (const auto* status = std::get_if<core::progress::StatusText>(&event)) {
    print(console, kStatusLine, status->text);
  } else if (const auto* started = std::get_if<core::progress::StepStarted>(&event)) {
    print(console, kStepStart, core::STEPS[started->index].name);
    console.flush();
  } else if (const auto* finished = std::get_if<core::progress::StepFinished>(&event)) {
    const std::string mark = finished->medium_or_higher == 0
                                 ? std::string(kMarkOk)
                                 : fmt::format(fmt::runtime(kMarkCount), finished->medium_or_higher);
    print(console, kStepEnd, mark, core::STEPS[finished->index].name, finished->seconds);
  }
}

std::optional<std::string> prompt_pin(platform::Console& console) {
  for (;;) {
    console.write(kPinPrompt);
    console.flush();
    const auto line = console.read_line();
    if (!line) return std::nullopt;
    const std::string_view entered = core::trim_unicode_space(*line);
    if (entered.empty()) return std::nullopt;
    if (is_pin(entered)) return std::string(entered);
    console.write(kPinError);
  }
}

void run_console(const Options& options, ConsoleEnvironment& env) {
  platform::Console& console = env.console;
  print(console, kBanner, core::SCANNER_VERSION);
  if (!core::is_elevated(env.services.system)) console.write(kAdminWarning);

  std::optional<std::string> upload_pin;
  if (!options.offline) upload_pin = options.pin ? options.pin : prompt_pin(console);

  const core::ProgressCallback progress = [&console](const core::ProgressEvent& e) { print_progress(console, e); };
  const core::ScanContext context =
      core::build_context(env.services, options.server, options.offline, progress, env.fetch_signatures);
  const core::ScanReport report = core::run_pipeline(context, progress);

  console.write("\n");
  print_findings(console, report);
  const core::VerdictLabel label = core::verdict_label(report.verdict);
  print(console, kResultLine, label.colour_code, label.label, report.score);

  if (options.json_path) {
    auto saved = report::save_report(platform::path_from_utf8(*options.json_path), report);
    if (saved) {
      print(console, kSaved, *options.json_path);
    } else {
      print(console, kNotSaved, saved.error());
    }
  }

  if (upload_pin) {
    console.write(kSending);
    console.flush();
    auto sent = env.upload(options.server, *upload_pin, report);
    if (sent) {
      print(console, kSent, *sent);
    } else {
      print(console, kSendFailed, sent.error());
    }
  }

  if (!options.no_pause) {
    console.write(kPause);
    console.flush();
    (void)console.read_line();
  }
}

}  // namespace corvid::app
