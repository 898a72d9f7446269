#include "app/console_run.hpp"

#include <fmt/format.h>

#include "app/console_labels.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "platform/files.hpp"
#include "run/system_facts.hpp"

namespace corvid::app {
namespace {

constexpr std::string_view BANNER =
    "\x1b[1;31mCorvid Anti-Cheat v{}\x1b[0m - skaner dla graczy CorvidSMP (tryb konsolowy)\n\n";
constexpr std::string_view ADMIN_WARNING =
    "\x1b[33m[!] Brak uprawnien administratora - czesc testow zostanie pominieta.\x1b[0m\n\n";
constexpr std::string_view PIN_PROMPT = "Podaj 6-cyfrowy PIN od administracji (Enter = skan bez wysylania): ";
constexpr std::string_view PIN_ERROR = "  PIN to dokladnie 6 cyfr.\n";
constexpr std::string_view STATUS_LINE = "  ({})\n";
constexpr std::string_view STEP_START = "  [..] {}";
constexpr std::string_view STEP_END = "\r  [{}] {}  ({:.1f}s)\n";
constexpr std::string_view MARK_OK = "\x1b[32mOK\x1b[0m";
constexpr std::string_view MARK_COUNT = "\x1b[31m{} znal.\x1b[0m";
constexpr std::string_view NOTHING_FOUND = "  Nic podejrzanego nie znaleziono.\n";
constexpr std::string_view FINDINGS_HEADER = "  Znaleziska ({}):\n";
constexpr std::string_view FINDING_LINE = "   - [{}] {}{} - {}\n";
constexpr std::string_view PATH_LINE = "       {}\n";
constexpr std::string_view RESULT_LINE = "\n  Wynik: \x1b[1;{}m{}\x1b[0m (punkty: {})\n";
constexpr std::string_view SAVED = "  Raport zapisany: {}\n";
constexpr std::string_view NOT_SAVED = "  Nie udalo sie zapisac raportu: {}\n";
constexpr std::string_view SENDING = "\n  Wysylanie raportu na serwer... ";
constexpr std::string_view SENT = "\x1b[32mgotowe\x1b[0m. {}\n";
constexpr std::string_view SEND_FAILED = "\x1b[31mblad\x1b[0m: {}\n";
constexpr std::string_view PAUSE_PROMPT = "\nNacisnij Enter, aby zamknac...";

// The console lists at most this many findings; the report keeps them all.
constexpr std::size_t MAX_LISTED_FINDINGS = 40;

template <typename... Args>
void print(platform::Console& console, fmt::format_string<Args...> text, Args&&... args) {
  console.write(fmt::format(text, std::forward<Args>(args)...));
}

}  // namespace

void print_findings(platform::Console& console, const core::ScanReport& report) {
  std::size_t shown = 0;
  for (const core::Finding& f : report.findings) shown += f.severity != core::Severity::info ? 1 : 0;
  if (shown == 0) {
    console.write(NOTHING_FOUND);
    return;
  }
  print(console, FINDINGS_HEADER, shown);
  std::size_t listed = 0;
  for (const core::Finding& f : report.findings) {
    if (f.severity == core::Severity::info) continue;
    if (listed++ == MAX_LISTED_FINDINGS) break;
    print(console, FINDING_LINE, severity_console_label(f.severity), f.title, core::session_suffix(f), f.detail);
    if (f.path) print(console, PATH_LINE, *f.path);
  }
}

void print_progress(platform::Console& console, const run::ProgressEvent& event) {
  if (const auto* status = std::get_if<run::progress::StatusText>(&event)) {
    print(console, STATUS_LINE, status->text);
  } else if (const auto* started = std::get_if<run::progress::StepStarted>(&event)) {
    print(console, STEP_START, run::STEPS[started->index].name);
    console.flush();
  } else if (const auto* finished = std::get_if<run::progress::StepFinished>(&event)) {
    const std::string mark = finished->medium_or_higher == 0
                                 ? std::string(MARK_OK)
                                 : fmt::format(MARK_COUNT, finished->medium_or_higher);
    print(console, STEP_END, mark, run::STEPS[finished->index].name, finished->seconds);
  }
}

std::optional<std::string> prompt_pin(platform::Console& console) {
  for (;;) {
    console.write(PIN_PROMPT);
    console.flush();
    const auto line = console.read_line();
    if (!line) return std::nullopt;
    const std::string_view entered = core::trim_unicode_space(*line);
    if (entered.empty()) return std::nullopt;
    if (run::is_pin(entered)) return std::string(entered);
    console.write(PIN_ERROR);
  }
}

void run_console(const run::Options& options, ConsoleEnvironment& env) {
  platform::Console& console = env.console;
  print(console, BANNER, core::SCANNER_VERSION);
  if (!run::is_elevated(env.services.system)) console.write(ADMIN_WARNING);

  run::ScanRequest request{options.server, options.offline, std::nullopt};
  if (!options.offline) request.pin = options.pin ? options.pin : prompt_pin(console);

  run::ScanObserver observer;
  observer.progress = [&console](const run::ProgressEvent& e) { print_progress(console, e); };
  observer.report_ready = [&](const core::ScanReport& report) {
    console.write("\n");
    print_findings(console, report);
    print(console, RESULT_LINE, verdict_colour_code(report.verdict), core::verdict_label(report.verdict),
          report.score);
    if (options.json_path) {
      auto saved = run::save_report(platform::path_from_utf8(*options.json_path), report);
      if (saved) {
        print(console, SAVED, *options.json_path);
      } else {
        print(console, NOT_SAVED, saved.error());
      }
    }
    if (request.pin) {
      console.write(SENDING);
      console.flush();
    }
  };
  observer.upload_done = [&console](const run::UploadOutcome& sent) {
    if (sent) {
      print(console, SENT, *sent);
    } else {
      print(console, SEND_FAILED, sent.error());
    }
  };
  (void)run::scan_and_upload(env.services, env.server, request, observer);

  if (!options.no_pause) {
    console.write(PAUSE_PROMPT);
    console.flush();
    (void)console.read_line();
  }
}

}  // namespace corvid::app
