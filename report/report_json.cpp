#include "report/report_json.hpp"

#include <nlohmann/json.hpp>

namespace corvid::report {
namespace {

using Json = nlohmann::ordered_json;

Json finding_json(const core::Finding& finding) {
  Json object = Json::object();
  object["severity"] = core::severity_name(finding.severity);
  object["category"] = core::category_name(finding.category);
  object["title"] = finding.title;
  object["detail"] = finding.detail;
  if (finding.path) object["path"] = *finding.path;
  if (finding.time) object["time"] = *finding.time;
  if (finding.evidence) object["evidence"] = *finding.evidence;
  if (finding.session) object["session"] = core::session_name(*finding.session);
  return object;
}

Json report_json(const core::ScanReport& report) {
  Json object = Json::object();
  object["scanner_version"] = report.scanner_version;
  object["started"] = report.started;
  object["duration_ms"] = report.duration_ms;
  Json machine = Json::object();
  machine["os"] = report.machine.os;
  machine["uptime_s"] = report.machine.uptime_s;
  machine["is_admin"] = report.machine.is_admin;
  if (report.machine.boot_time) machine["boot_time"] = *report.machine.boot_time;
  if (report.machine.logon_time) machine["logon_time"] = *report.machine.logon_time;
  if (report.machine.game_started) machine["game_started"] = *report.machine.game_started;
  object["machine"] = std::move(machine);
  object["verdict"] = report.verdict;
  object["score"] = report.score;
  Json findings = Json::array();
  for (const core::Finding& finding : report.findings) findings.push_back(finding_json(finding));
  object["findings"] = std::move(findings);
  Json stats = Json::object();
  for (const auto& [key, value] : report.stats) stats[key] = value;  // the map is already in byte order
  object["stats"] = std::move(stats);
  object["errors"] = report.errors;
  return object;
}

// Control characters other than \b \t \n \f \r become lowercase \u00XX; "/" and
// non-ASCII text stay as they are. Texts are valid UTF-8 by construction; anything
// else would be replaced rather than abort the report.
std::string dump(const Json& json, int indent) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string report_json_pretty(const core::ScanReport& report) { return dump(report_json(report), 2); }

std::string report_json_compact(const core::ScanReport& report) { return dump(report_json(report), -1); }

std::string finding_json_compact(const core::Finding& finding) { return dump(finding_json(finding), -1); }

}  // namespace corvid::report
