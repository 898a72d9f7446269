#include "app/startup.hpp"

#include <algorithm>

#include "run/elevation.hpp"

namespace corvid::app {

Startup choose_startup(std::span<const std::string> args, const run::Options& options,
                       const platform::SystemFacts& system) {
  if (options.cli) return Startup::console;
  if (system.is_elevated()) return Startup::window;
  // This process is itself the elevated restart, which did not bring the rights:
  // asking again would loop.
  if (std::find(args.begin(), args.end(), run::ELEVATED_MARKER) != args.end()) return Startup::window;
  if (system.relaunch_elevated(run::elevation_parameters(args))) return Startup::elevated_copy_started;
  return Startup::window;
}

}  // namespace corvid::app
