#include "gui/worker.hpp"

#include <thread>

#include "run/system_facts.hpp"
#include "gui/app_state.hpp"
#include "run/elevation.hpp"

namespace corvid::gui {

void scan_worker(ScanJob job) {
  // A failed send means the window is gone; the run and the upload still finish.
  auto send = [&job](WorkerMessage message) {
    job.sender.send(std::move(message));
    if (job.redraw) job.redraw();
  };
  run::ScanObserver observer;
  observer.progress = [&send](const run::ProgressEvent& event) { send(event); };
  observer.report_ready = [&send](const core::ScanReport& report) { send(report); };  // a copy: the upload keeps its own
  observer.upload_done = [&send](const run::UploadOutcome& outcome) { send(outcome); };
  (void)run::scan_and_upload(*job.environment.services, job.environment.server,
                             run::ScanRequest{job.server_url, /*offline=*/false, job.pin}, observer);
}

ScannerApp make_scanner_app(const run::Options& options, ScanEnvironment environment, RedrawRequest redraw) {
  ScannerApp app;
  app.server_url = options.server;
  app.pin_text = options.pin.value_or("");
  for (std::size_t i = 0; i < run::STEPS.size(); ++i) app.step_names[i] = run::STEPS[i].name;
  const platform::SystemFacts& system = environment.services->system;
  app.is_admin = run::is_elevated(system);
  app.shot_folder = system.env_path("CORVIDAC_SHOT");
  app.autostart = system.env_path("CORVIDAC_AUTOSTART").has_value();
  app.userprofile = system.env_path("USERPROFILE");
  app.environment = std::move(environment);
  app.redraw = std::move(redraw);
  return app;
}

void start_scan(ScannerApp& app, std::string_view pin_text) {
  auto [sender, receiver] = make_channel<WorkerMessage>();
  app.receiver = std::move(receiver);  // drops an earlier receiving end
  app.screen = Screen::Scanning;
  app.step_states.fill(step::Waiting{});
  ScanJob job{std::move(sender), app.server_url, std::nullopt, app.redraw, app.environment};
  if (pin_text.size() == 6) job.pin = std::string(pin_text);
  app.upload_pending = job.pin.has_value();
  std::thread(scan_worker, std::move(job)).detach();
}

bool restart_elevated(const ScannerApp& app) {
  return app.environment.services->system.relaunch_elevated(run::window_restart_parameters(app.server_url, app.pin_text));
}

void poll_messages(ScannerApp& app) {
  if (!app.receiver) return;
  while (std::optional<WorkerMessage> message = app.receiver->try_receive()) apply_message(app, std::move(*message));
}

}  // namespace corvid::gui
