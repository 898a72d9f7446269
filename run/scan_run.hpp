#pragma once
// One scan run as both front ends perform it: the context, the steps, then the upload
// under the PIN; and the server side they talk to.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "platform/services.hpp"
#include "run/pipeline.hpp"

namespace corvid::run {

// The server's text on success, the error text on failure.
using UploadOutcome = std::expected<std::string, std::string>;

using Uploader =
    std::function<UploadOutcome(std::string_view server, std::string_view pin, const core::ScanReport& report)>;

// What a run asks of the server; tests replace both.
struct ServerEnvironment {
  SignatureFetcher fetch_signatures;
  Uploader upload;
};

// The signature download and the upload, both through the one agent configuration.
ServerEnvironment server_environment(const platform::Services& services);

struct ScanRequest {
  std::string server_url;
  bool offline = false;              // no signature download and no upload
  std::optional<std::string> pin;    // six digits: upload under it
};

struct ScanObserver {
  ProgressCallback progress;
  // The finished report, before any upload starts.
  std::function<void(const core::ScanReport&)> report_ready;
  // Only when the report was uploaded.
  std::function<void(const UploadOutcome&)> upload_done;
};

// Builds the context, runs the steps, hands out the report, then uploads it when the
// request has a PIN and is not offline. Returns the report.
core::ScanReport scan_and_upload(const platform::Services& services, const ServerEnvironment& server,
                                 const ScanRequest& request, const ScanObserver& observer);

// Writes the indented report JSON, creating or replacing the file; the error is the
// system's description.
std::expected<void, std::string> save_report(const std::filesystem::path& path, const core::ScanReport& report);

}  // namespace corvid::run
