#pragma once
// The text-console front-end: one scan on the main thread, printed line by line.
#include <optional>
#include <string>

#include "platform/console.hpp"
#include "platform/services.hpp"
#include "run/options.hpp"
#include "run/pipeline.hpp"
#include "run/scan_run.hpp"

namespace corvid::app {

// The outside world of a console run; tests replace the server side.
struct ConsoleEnvironment {
  platform::Console& console;
  const platform::Services& services;
  run::ServerEnvironment server;
};

void run_console(const run::Options& options, ConsoleEnvironment& environment);
void print_progress(platform::Console& console, const run::ProgressEvent& event);
// The findings other than info, at most 40 of them, each with its path when it has one.
void print_findings(platform::Console& console, const core::ScanReport& report);
// Asks until six digits or an empty line; nothing when input ends.
std::optional<std::string> prompt_pin(platform::Console& console);

}  // namespace corvid::app
