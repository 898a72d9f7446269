#include "app/startup.hpp"

#include <algorithm>

namespace corvid::app {

std::string elevation_parameters(std::span<const std::string> args) {
  std::string text;
  for (std::size_t i = 1; i < args.size(); ++i) {
    text += args[i];
    text += ' ';
  }
  text += ELEVATED_MARKER;
  return text;
}

Startup choose_startup(std::span<const std::string> args, const Options& options,
                       const platform::SystemFacts& system) {
  if (options.cli) return Startup::console;
  if (system.is_elevated()) return Startup::window;
  // This process is itself the elevated restart, which did not bring the rights:
  // asking again would loop.
  if (std::find(args.begin(), args.end(), ELEVATED_MARKER) != args.end()) return Startup::window;
  if (system.relaunch_elevated(elevation_parameters(args))) return Startup::elevated_copy_started;
  return Startup::window;
}

}  // namespace corvid::app
