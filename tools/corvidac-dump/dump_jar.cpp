// corvidac-dump jar FILE [LOCATION]: the jar facts and the finding the scanner would make,
// with the built-in signatures.
#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "report/report_json.hpp"
#include "scan/files/jar.hpp"
#include "signatures/signatures.hpp"
#include "dump.hpp"

namespace corvid::dump {

namespace {
Json package_hit_json(const signatures::Signatures& signatures, const std::optional<scan::PackageHit>& hit) {
  if (!hit) return nullptr;
  Json out = Json::object();
  out["client"] = signatures.clients[hit->client].name;
  out["package"] = hit->package;
  return out;
}
}  // namespace

int dump_jar(std::span<const std::string> args) {
  if (args.empty() || args.size() > 2) return print_error("uzycie: corvidac-dump jar PLIK [MIEJSCE]");
  scan::JarLocation location = scan::JarLocation::mods_folder;
  if (args.size() == 2) {
    const auto parsed = scan::location_from_name(args[1]);
    if (!parsed) {
      return print_error("nieznane miejsce: " + args[1] +
                         " (mods_folder, launcher_version, downloads_or_desktop, mods_backup)");
    }
    location = *parsed;
  }
  const auto path = platform::path_from_utf8(args[0]);
  if (!platform::file_size(path)) return print_error("nie mozna odczytac pliku: " + args[0]);
  const signatures::Signatures signatures = signatures::builtin_signatures();
  const scan::JarFacts facts = scan::gather_jar_facts(signatures, path);
  std::optional<std::string> digest;
  if (facts.openable && scan::signatures_have_digests(signatures)) digest = platform::sha256_file_hex(path);
  const auto finding = scan::judge_jar(signatures, facts, location, digest);

  Json out = Json::object();
  out["path"] = facts.path_text;
  out["file_name"] = facts.file_name;
  out["time"] = facts.time ? Json(*facts.time) : Json(nullptr);
  out["openable"] = facts.openable;
  out["class_count"] = facts.class_count;
  out["short_class_count"] = facts.short_class_count;
  out["has_descriptor"] = facts.has_descriptor;
  out["package_hit"] = package_hit_json(signatures, facts.package_hit);
  out["nested_package_hit"] = package_hit_json(signatures, facts.nested_package_hit);
  out["mod_ids"] = facts.mod_ids;
  out["nested_names"] = facts.nested_names;
  out["finding"] = finding ? Json::parse(report::finding_json_compact(*finding)) : Json(nullptr);
  return print_json(out);
}

}  // namespace corvid::dump
