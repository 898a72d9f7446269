#include "gui/worker.hpp"

#include <thread>

#include "core/system_facts.hpp"
#include "gui/app_state.hpp"

namespace corvid::gui {

void scan_worker(ScanJob job) {
  // A failed send means the window is gone; the run and the upload still finish.
  auto send = [&job](WorkerMessage message) {
    job.sender.send(std::move(message));
    if (job.redraw) job.redraw();
  };
  const core::ProgressCallback progress = [&send](const core::ProgressEvent& event) { send(event); };
  const core::ScanContext context = core::build_context(*job.environment.services, job.server_url, /*offline=*/false,
                                                        progress, job.environment.fetch_signatures);
  const core::ScanReport report = core::run_pipeline(context, progress);
  send(report);  // a copy: the worker keeps its own for the upload
  if (job.pin) send(UploadOutcome(job.environment.upload(job.server_url, *job.pin, report)));
}

ScannerApp make_scanner_app(const app::Options& options, ScanEnvironment environment, RedrawRequest redraw) {
  ScannerApp app;
  app.server_url = options.server;
  app.pin_text = options.pin.value_or("");
  for (std::size_t i = 0; i < core::STEPS.size(); ++i) app.step_names[i] = core::STEPS[i].name;
  const platform::SystemFacts& system = environment.services->system;
  app.is_admin = core::is_elevated(system);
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

void poll_messages(ScannerApp& app) {
  if (!app.receiver) return;
  while (std::optional<WorkerMessage> message = app.receiver->try_receive()) apply_message(app, std::move(*message));
}

}  // namespace corvid::gui
