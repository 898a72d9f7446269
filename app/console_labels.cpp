#include "app/console_labels.hpp"

#include <array>

namespace corvid::app {
namespace {

constexpr std::array<std::string_view, core::SEVERITY_COUNT> CONSOLE_LABELS = {"INFO", "NISKI", "SREDNI", "WYSOKI",
                                                                               "KRYTYCZNY"};

}  // namespace

std::string_view severity_console_label(core::Severity severity) {
  return CONSOLE_LABELS[static_cast<std::size_t>(severity)];
}

std::string_view verdict_colour_code(std::string_view verdict_text) {
  if (verdict_text == core::verdict::suspicious) return "33";
  if (verdict_text == core::verdict::cheating) return "31";
  return "32";
}

}  // namespace corvid::app
