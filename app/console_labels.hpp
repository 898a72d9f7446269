#pragma once
// What the text console shows for severities and verdicts: plain ASCII labels and ANSI
// colour numbers.
#include <string_view>

#include "core/records.hpp"

namespace corvid::app {

std::string_view severity_console_label(core::Severity severity);  // "INFO", "NISKI", ...
// The ANSI foreground colour number of a verdict: "32" clean, "33" suspicious, "31"
// cheating; any other text reads as clean.
std::string_view verdict_colour_code(std::string_view verdict_text);

}  // namespace corvid::app
