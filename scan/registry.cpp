// Step: registry traces. Seven registry places where Windows remembers programs and files
// long after they are gone; every remembered path goes through the trace classifier.
#include <fmt/format.h>

#include "scan/context.hpp"
#include "platform/files.hpp"
#include "scan/registry_sources.hpp"
#include "scan/steps.hpp"
#include "scan/trace_classifier.hpp"

namespace corvid::scan {
namespace {

constexpr std::string_view BAM_ERROR = "BAM: {}";
constexpr std::string_view NOT_ADMIN = "brak uprawnien administratora ({})";

}  // namespace

core::StepResult scan_registry(const scan::ScanContext& context) {
  const platform::Services& services = *context.services;
  const DriveList drive_list = build_drive_list(services.drives);
  const DeviceMap device_map = build_device_map(drive_list, services.drives);
  TraceClassifier classifier(context.signatures, context.started, drive_list, device_map, services.drives);
  const TraceSink sink = [&](std::string_view label, std::string_view path, std::optional<std::int64_t> time) {
    classifier.classify_trace(label, path, time);
  };
  const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    auto value = services.system.env_path(name);
    if (!value) return std::nullopt;
    return platform::path_to_utf8(*value);
  };

  core::StepResult result;
  const BamOutcome bam = read_bam(services.registry, sink);
  add_stat(result, "bam", bam.traces);
  if (bam.failure && bam.failure->kind == platform::RegistryErrorKind::unavailable) {
    // No registry at all (not Windows): one plain note instead of a permissions complaint.
    result.errors.push_back(bam.failure->text);
  } else if (bam.failure) {
    result.errors.push_back(
        fmt::format(BAM_ERROR, context.is_admin ? bam.failure->text : fmt::format(NOT_ADMIN, bam.failure->text)));
  }
  add_stat(result, "userassist", read_userassist(services.registry, env, sink));
  add_stat(result, "muicache", read_muicache(services.registry, sink));
  add_stat(result, "appcompat", read_appcompat(services.registry, sink));
  const std::uint64_t recent_jars = read_recent_jars(services.registry, sink);
  add_stat(result, "recentdocs", recent_jars + read_dialog_history(services.registry, sink));
  result.findings = classifier.registry_findings();
  return result;
}

}  // namespace corvid::scan
