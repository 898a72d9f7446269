#pragma once
// The text-console front-end: one scan on the main thread, printed line by line.
#include <optional>
#include <string>

#include "app/options.hpp"
#include "core/pipeline.hpp"
#include "platform/console.hpp"
#include "platform/services.hpp"
#include "report/upload.hpp"

namespace corvid::app {

using Uploader = std::function<std::expected<std::string, std::string>(std::string_view server, std::string_view pin,
                                                                       const core::ScanReport&)>;

// The outside world of a console run; tests replace the server side.
struct ConsoleEnvironment {
  platform::Console& console;
  const platform::Services& services;
  core::SignatureFetcher fetch_signatures;
  Uploader upload;
};

void run_console(const Options& options, ConsoleEnvironment& environment);
void print_progress(platform::Console& console, const core::ProgressEvent& event);
// The findings other than info, at most 40 of them, each with its path when it has one.
void print_findings(platform::Console& console, const core::ScanReport& report);
// Asks until six digits or an empty line; nothing when input ends.
std::optional<std::string> prompt_pin(platform::Console& console);

}  // namespace corvid::app
