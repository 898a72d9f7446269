#include "run/scan_run.hpp"

#include "exchange/http_agent.hpp"
#include "exchange/signature_download.hpp"
#include "exchange/upload.hpp"
#include "platform/files.hpp"
#include "report/report_json.hpp"

namespace corvid::run {

ServerEnvironment server_environment(const platform::Services& services) {
  const exchange::Agent agent = exchange::make_agent(services.http);
  return ServerEnvironment{
      [agent](std::string_view server) { return exchange::fetch_signatures(agent, server); },
      [agent](std::string_view server, std::string_view pin, const core::ScanReport& report) {
        return exchange::upload_report(agent, server, pin, report);
      }};
}

core::ScanReport scan_and_upload(const platform::Services& services, const ServerEnvironment& server,
                                 const ScanRequest& request, const ScanObserver& observer) {
  const ScanContext context =
      build_context(services, request.server_url, request.offline, observer.progress, server.fetch_signatures);
  core::ScanReport report = run_pipeline(context, observer.progress);
  if (observer.report_ready) observer.report_ready(report);
  if (request.pin && !request.offline && server.upload) {
    const UploadOutcome outcome = server.upload(request.server_url, *request.pin, report);
    if (observer.upload_done) observer.upload_done(outcome);
  }
  return report;
}

std::expected<void, std::string> save_report(const std::filesystem::path& path, const core::ScanReport& report) {
  return platform::write_whole_file(path, report::report_json_pretty(report));
}

}  // namespace corvid::run
