#pragma once
// The scan behind the window: a detached worker thread runs the whole scan run and the
// upload, and tells the window what happens through the channel.
#include <functional>
#include <optional>
#include <string>

#include "gui/channel.hpp"
#include "gui/model.hpp"
#include "platform/services.hpp"
#include "run/scan_run.hpp"

namespace corvid::gui {

// The outside world of a scan; tests replace the server side.
struct ScanEnvironment {
  const platform::Services* services = nullptr;
  run::ServerEnvironment server;
};

// Asks the window for a frame; callable from any thread.
using RedrawRequest = std::function<void()>;

// What the window hands to a new worker, which owns it from then on.
struct ScanJob {
  Sender<WorkerMessage> sender;
  std::string server_url;
  std::optional<std::string> pin;  // exactly six characters when present
  RedrawRequest redraw;
  ScanEnvironment environment;
};

// The body of the worker: progress, then the report, then the upload outcome when the
// job has a PIN; a redraw request after each message.
void scan_worker(ScanJob job);

}  // namespace corvid::gui
