// Corvid Anti-Cheat: the scanner the CorvidSMP staff hand to a player.
#include "app/console_run.hpp"
#include "app/crash.hpp"
#include "app/startup.hpp"
#include "gui/frame.hpp"
#include "platform/files.hpp"
#include "signatures/download.hpp"

namespace {

void run_console_front_end(const corvid::app::Options& options) {
  auto console = corvid::platform::open_console();
  const corvid::platform::Services& services = corvid::platform::real_services();
  const corvid::report::Agent agent = corvid::report::make_agent(services.http);
  corvid::app::ConsoleEnvironment environment{
      *console, services,
      [&agent](std::string_view server) { return corvid::signatures::fetch_signatures(agent, server); },
      [&agent](std::string_view server, std::string_view pin, const corvid::core::ScanReport& report) {
        return corvid::report::upload_report(agent, server, pin, report);
      }};
  corvid::app::run_console(options, environment);
}

}  // namespace

int main(int argc, char** argv) {
  using corvid::app::Startup;
  corvid::app::install_crash_handler();
  const std::vector<std::string> args = corvid::platform::command_line_arguments(argc, argv);
  const corvid::app::Options options = corvid::app::parse_options(args);

  switch (corvid::app::choose_startup(args, options, corvid::platform::real_services().system)) {
    case Startup::elevated_copy_started:
      return 0;
    case Startup::console:
      run_console_front_end(options);
      return 0;
    case Startup::window:
      corvid::gui::run_window(options, corvid::platform::real_services());
      return 0;
  }
  return 0;
}
