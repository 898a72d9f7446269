// corvidac-dump tamperxml FILE BOOT: the services-and-session step's event rules over a
// file of rendered event XML (any channel, read from each event), with the boot at BOOT
// Unix seconds; one JSON line per finding.
// corvidac-dump services: the service facts the step reads on this system.
#include <charconv>
#include <ctime>

#include "core/records.hpp"
#include "dump.hpp"
#include "platform/processes.hpp"
#include "platform/service_manager.hpp"
#include "scan/tamper.hpp"

namespace corvid::dump {

int dump_tamperxml(std::span<const std::string> args) {
  if (args.size() != 2) return print_error("uzycie: corvidac-dump tamperxml PLIK START");
  std::int64_t boot_time = 0;
  const std::string& boot_text = args[1];
  const auto [end, error] = std::from_chars(boot_text.data(), boot_text.data() + boot_text.size(), boot_time);
  if (error != std::errc() || end != boot_text.data() + boot_text.size())
    return print_error("START to liczba sekund Unix: " + boot_text);
  const auto text = read_event_xml(args[0]);
  if (!text) return print_error("nie mozna odczytac pliku: " + args[0]);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (const std::string_view element : split_events(*text)) {
    const auto finding = scan::judge_tamper_event(scan::event_channel(element), element, now, boot_time);
    if (!finding) continue;
    Json out = Json::object();
    out["severity"] = core::severity_name(finding->severity);
    out["title"] = finding->title;
    out["time"] = finding->time ? Json(*finding->time) : Json(nullptr);
    out["evidence"] = finding->evidence.value_or("");
    write_out(stdout, out.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  }
  return 0;
}

int dump_services(std::span<const std::string> args) {
  if (!args.empty()) return print_error("uzycie: corvidac-dump services");
  const platform::ServiceManager& manager = platform::real_service_manager();
  const platform::Processes& processes = platform::real_processes();
  Json services = Json::array();
  for (const std::string_view name : scan::RECORDING_SERVICES_AND_DRIVER) {
    const auto status = manager.query_service(name);
    Json entry = Json::object();
    entry["name"] = name;
    if (!status) {
      if (status.error().kind == platform::ServiceErrorKind::unavailable) return print_error(status.error().text);
      entry["missing"] = status.error().kind == platform::ServiceErrorKind::missing;
      entry["error"] = status.error().text;
    } else {
      entry["state"] = status->state;
      entry["start_type"] = status->start_type;
      entry["process_id"] = status->process_id;
      const auto started = status->process_id != 0 ? processes.creation_time(status->process_id) : std::nullopt;
      entry["process_started"] = started ? Json(*started) : Json(nullptr);
    }
    services.push_back(std::move(entry));
  }
  return print_json(services);
}

}  // namespace corvid::dump
