#include "run/elevation.hpp"

#include <vector>

namespace corvid::run {

std::string elevation_parameters(std::span<const std::string> args) {
  std::string text;
  for (std::size_t i = 1; i < args.size(); ++i) {
    text += args[i];
    text += ' ';
  }
  text += ELEVATED_MARKER;
  return text;
}

std::string window_restart_parameters(std::string_view server_url, std::string_view pin_text) {
  // The first entry stands for the program path, which the restart does not repeat.
  std::vector<std::string> args{"", "--server", std::string(server_url)};
  if (pin_text.size() == 6) args.emplace_back(pin_text);
  return elevation_parameters(args);
}

}  // namespace corvid::run
