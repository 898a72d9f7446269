#pragma once
// ScannerApp: everything the window shows, owned by the window thread alone.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gui/model.hpp"
#include "gui/worker.hpp"
#include "run/options.hpp"

namespace corvid::gui {

struct ScannerApp : ScanState {
  std::string pin_text;
  std::string server_url;
  bool is_admin = false;
  std::array<std::string_view, run::STEPS.size()> step_names{};
  std::optional<Receiver<WorkerMessage>> receiver;
  std::optional<std::string> save_message;
  std::optional<std::string> elevation_message;

  // Frame-level resources.
  void* background = nullptr;  // the toolkit's texture handle, made on the first frame
  bool results_shot_taken = false;

  // Fixed at creation: where scans get their services, how the worker wakes the window,
  // the two automation hooks, and the home folder for the Desktop report.
  ScanEnvironment environment;
  RedrawRequest redraw;
  std::optional<std::filesystem::path> shot_folder;  // CORVIDAC_SHOT
  bool autostart = false;                            // CORVIDAC_AUTOSTART
  std::optional<std::filesystem::path> userprofile;
};

// The initial state from the launch options: Start screen, the command-line PIN, every
// step waiting, the administrator flag read once, the hooks read from the environment.
ScannerApp make_scanner_app(const run::Options& options, ScanEnvironment environment, RedrawRequest redraw);

// Resets the steps, opens a new channel and starts the detached worker. A PIN goes with
// the scan only when `pin_text` has exactly six characters.
void start_scan(ScannerApp& app, std::string_view pin_text);

// Asks for the elevated restart with the server in force and the PIN field; true when
// the system accepted, and the elevated copy takes over.
bool restart_elevated(const ScannerApp& app);

// Applies every waiting message in arrival order, without waiting for more.
void poll_messages(ScannerApp& app);

}  // namespace corvid::gui
