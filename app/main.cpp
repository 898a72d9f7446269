// Corvid Anti-Cheat: the scanner the CorvidSMP staff hand to a player.
#include <cstdio>
#include <cstdlib>

#include "app/console_run.hpp"
#include "app/crash.hpp"
#include "app/startup.hpp"
#include "gui/frame.hpp"
#include "platform/files.hpp"
#include "run/scan_run.hpp"

namespace {

void run_console_front_end(const corvid::run::Options& options) {
  auto console = corvid::platform::open_console();
  const corvid::platform::Services& services = corvid::platform::real_services();
  corvid::app::ConsoleEnvironment environment{*console, services, corvid::run::server_environment(services)};
  corvid::app::run_console(options, environment);
}

}  // namespace

int main(int argc, char** argv) {
  using corvid::app::Startup;
  corvid::app::install_crash_handler();
  const std::vector<std::string> args = corvid::platform::command_line_arguments(argc, argv);
  const corvid::run::Options options = corvid::run::parse_options(args);

  switch (corvid::app::choose_startup(args, options, corvid::platform::real_services().system)) {
    case Startup::elevated_copy_started:
      return 0;
    case Startup::console:
      run_console_front_end(options);
      return 0;
    case Startup::window:
      corvid::gui::run_window(options, corvid::platform::real_services());
      // A scan closed mid-way leaves its detached worker running, and the worker still
      // uses the services and function-local statics that returning from main would
      // destroy under it. Nothing is left to flush but the standard streams, so the
      // process ends here without running static destructors.
      std::fflush(nullptr);
      std::_Exit(0);
  }
  return 0;
}
