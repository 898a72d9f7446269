// Step: Prefetch. Windows keeps a file per program it started; deleted cheats and trace
// cleaners leave theirs behind, and Java's files name the jars the game loaded.
#include "scan/prefetch.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <span>
#include <utility>

#include "scan/context.hpp"
#include "core/text.hpp"
#include "core/calendar.hpp"
#include "core/time.hpp"
#include "platform/registry_value.hpp"
#include "scan/merge_table.hpp"
#include "scan/prefetch_file.hpp"
#include "scan/recorded_path.hpp"
#include "scan/signature_lookup.hpp"
#include "scan/steps.hpp"

namespace corvid::scan {
namespace {

using core::Finding;
using core::Severity;
using signatures::Client;
using signatures::Signatures;

constexpr std::string_view PREFETCHER_KEY =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\PrefetchParameters";
constexpr std::string_view SYS_MAIN_KEY = "SYSTEM\\CurrentControlSet\\Services\\SysMain";
constexpr std::uint32_t SERVICE_START_DISABLED = 4;

constexpr std::string_view PREFETCH_OFF_TITLE = "Prefetch wylaczony";
constexpr std::string_view PREFETCH_OFF_DETAIL =
    "Prefetch jest wylaczony w rejestrze (EnablePrefetcher = 0) - domyslnie Windows ma go wlaczonego; czesto "
    "wylaczany, by nie zostawiac sladow uruchamianych programow.";
constexpr std::string_view SYS_MAIN_OFF_TITLE = "Usluga SysMain wylaczona";
constexpr std::string_view SYS_MAIN_OFF_DETAIL =
    "Usluga SysMain (Superfetch) jest wylaczona - bez niej Windows nie tworzy plikow Prefetch.";
constexpr std::string_view CANNOT_LIST = "nie mozna odczytac {}: {}";
constexpr std::string_view NO_ADMIN = "brak uprawnien administratora - Prefetch pominiety ({})";
constexpr std::string_view EMPTIED_TITLE = "Prefetch wyczyszczony lub wylaczony";
constexpr std::string_view EMPTIED_DETAIL =
    "W folderze Prefetch jest tylko {} plikow .pf, a komputer dziala od {} h - normalnie sa ich setki. "
    "Prawdopodobnie folder zostal wyczyszczony.";
constexpr std::string_view RECREATED_TITLE = "Prefetch odtworzony niedawno";
constexpr std::string_view RECREATED_DETAIL =
    "Wszystkie {} pliki Prefetch powstaly w ciagu ostatnich 10 minut - folder mogl zostac wyczyszczony tuz przed "
    "skanem.";
constexpr std::string_view EVIDENCE_RUNS = "{}, uruchomien: {}";
constexpr std::string_view CLIENT_DETAIL = "Prefetch: uruchomiono program {} (ostatnio {}).";
constexpr std::string_view CLEANER_TITLE = "Narzedzie czyszczace ({})";
constexpr std::string_view CLEANER_DETAIL = "Prefetch: uruchomiono {} (ostatnio {}) - program do czyszczenia sladow.";
constexpr std::string_view SUSPICIOUS_TITLE = "Podejrzana nazwa programu ({})";
constexpr std::string_view SUSPICIOUS_DETAIL = "Prefetch: uruchomiono {} (ostatnio {}).";
constexpr std::string_view JAR_TITLE = "Podejrzany jar ({})";
constexpr std::string_view LIBRARY_TITLE = "Biblioteka {}";
constexpr std::string_view CLIENT_REASON = "pasuje do znanego klienta";
constexpr std::string_view SUSPICIOUS_REASON = "podejrzana nazwa pliku";
constexpr std::string_view LIBRARY_REASON = "biblioteka uzywana m.in. przez autoclickery/narzedzia do omijania skanu";
constexpr std::string_view JAVA_DETAIL = "Prefetch {}: Java zaladowala {} ({}), ostatnie uruchomienie Javy {}.{}";
constexpr std::string_view GONE_SUFFIX = " Plik usuniety - juz nie istnieje na dysku.";
constexpr std::string_view UNREADABLE = "{} plikow Prefetch nie dalo sie odczytac (np. {})";
constexpr std::string_view READ_ONLY_TITLE = "Pliki Prefetch tylko do odczytu";
constexpr std::string_view READ_ONLY_DETAIL =
    "{} plikow Prefetch ma atrybut tylko do odczytu - tak zamraza sie ich zawartosc, by nie zapisywaly kolejnych "
    "uruchomien: {}.";
constexpr std::size_t READ_ONLY_NAMED = 5;

// An emptied folder on a machine that has run for over an hour, or a folder whose every
// file appeared in the last ten minutes on a machine up for over half an hour.
constexpr std::uint64_t EMPTIED_MIN_FILES = 10;
constexpr std::uint64_t EMPTIED_UPTIME_MS = 3'600'999;
constexpr std::uint64_t RECREATED_UPTIME_MS = 1'800'999;
constexpr std::int64_t RECREATED_WINDOW_S = 600;
constexpr std::int64_t DAY_S = 86'400;

std::optional<std::uint32_t> local_machine_dword(const platform::Registry& registry, std::string_view path,
                                                 std::string_view name) {
  auto key = registry.open(platform::RegistryHive::local_machine, path);
  if (!key) return std::nullopt;
  const auto value = (*key)->value(name);
  if (!value) return std::nullopt;
  return platform::registry_dword(value->type, value->data);
}

Finding plain_finding(Severity severity, std::string_view title, std::string detail, std::string path) {
  return core::make_finding(severity, core::Category::prefetch, std::string(title), std::move(detail), std::move(path));
}

bool contains_any(std::string_view text, const std::vector<std::string>& entries) {
  return first_entry_in(entries, text) != nullptr;
}

bool is_pf_name(std::string_view name) {
  return name.size() > 3 && name != ".pf" && core::ascii_lower(name.substr(name.size() - 3)) == ".pf";
}

// One finding per (title, lower-cased path): the strongest severity and the latest time
// win, the first evidence stays.
void merge_finding(MergeTable<Finding>& merged, Finding finding) {
  const auto merge = [&](Finding& stored) {
    if (finding.severity > stored.severity) {
      stored.severity = finding.severity;
      stored.detail = std::move(finding.detail);
    }
    if (finding.time && (!stored.time || *stored.time < *finding.time)) stored.time = finding.time;
  };
  std::string title = finding.title;
  std::string path_lower = core::to_lower(finding.path.value_or(""));
  merged.add(std::move(title), std::move(path_lower), merge, [&] { return std::move(finding); });
}

std::vector<Finding> merged_findings(MergeTable<Finding>& merged) {
  std::vector<Finding> findings = merged.take_in_key_order();
  sort_most_severe_newest_first(findings);
  for (Finding& finding : findings) {
    finding.category = core::Category::prefetch;
    const std::string evidence = finding.evidence.value_or("");
    if (finding.evidence) core::with_evidence(finding, evidence);
  }
  return findings;
}

struct FileFacts {
  const PrefetchRecord& record;
  std::string pf_name;
  std::string pf_path;
  std::optional<std::int64_t> last_run;
  std::string age;
};

Finding file_finding(const FileFacts& facts, Severity severity, std::string title, std::string detail,
                     std::string path, std::string evidence) {
  Finding finding = plain_finding(severity, title, std::move(detail), std::move(path));
  finding.time = facts.last_run;
  finding.evidence = std::move(evidence);
  return finding;
}

// Client, cleaner or suspicious name of the program itself.
std::optional<Finding> judge_program_name(const scan::ScanContext& context, const FileFacts& facts,
                                          std::string_view exe_lower) {
  const Signatures& sig = context.signatures;
  if (contains_any(exe_lower, sig.allow_names)) return std::nullopt;
  const std::string evidence = fmt::format(EVIDENCE_RUNS, facts.pf_name, facts.record.run_count);
  const std::int64_t since_last = facts.last_run ? context.started - *facts.last_run : 0;

  if (const Client* client = client_named_in(sig, exe_lower)) {
    const std::int64_t days = std::max<std::int64_t>(static_cast<std::int64_t>(context.lookback_days), 1);
    const bool recent = facts.last_run && since_last <= days * DAY_S;
    return file_finding(facts, recent ? client->severity : core::severity_aged(client->severity), client->name,
                        fmt::format(CLIENT_DETAIL, facts.record.exe_name, facts.age), facts.pf_path,
                        evidence);
  }
  if (const std::string* cleaner = first_entry_in(sig.cleaners, exe_lower)) {
    const bool recent = facts.last_run && since_last < DAY_S + 1;
    return file_finding(facts, recent ? Severity::medium : Severity::low,
                        fmt::format(CLEANER_TITLE, *cleaner),
                        fmt::format(CLEANER_DETAIL, facts.record.exe_name, facts.age), facts.pf_path,
                        evidence);
  }
  if (exe_lower.size() < 4 || !exe_lower.ends_with(".exe")) return std::nullopt;
  if (const std::string* word = first_entry_in(sig.suspicious_words, exe_lower)) {
    return file_finding(facts, Severity::low, fmt::format(SUSPICIOUS_TITLE, *word),
                        fmt::format(SUSPICIOUS_DETAIL, facts.record.exe_name, facts.age), facts.pf_path,
                        evidence);
  }
  return std::nullopt;
}

struct PathTables {
  const DriveList& drive_list;
  const DeviceMap& device_map;
  const platform::Drives& drives;
};

// One jar or DLL that Java loaded, judged by its name and whether it still exists.
std::optional<Finding> judge_java_file(const scan::ScanContext& context, const FileFacts& facts,
                                       const std::string& recorded, const PathTables& tables,
                                       std::uint64_t& jar_count) {
  const Signatures& sig = context.signatures;
  const std::string lowered = core::to_lower(recorded);
  const std::string_view base_lower = core::file_name_of(lowered);
  if (base_lower.size() < 4) return std::nullopt;

  const Client* client = nullptr;
  const std::string* suspicious = nullptr;
  const std::string* library = nullptr;
  if (base_lower.ends_with(".jar")) {
    ++jar_count;
    if (contains_any(base_lower, sig.allow_names)) return std::nullopt;
    client = client_named_in(sig, lowered);
    suspicious = first_entry_in(sig.suspicious_words, base_lower);
    library = first_entry_in(sig.cleaners, base_lower);
  } else if (base_lower.ends_with(".dll")) {
    if (contains_any(base_lower, sig.allow_names)) return std::nullopt;
    client = client_named_in(sig, base_lower);
    library = first_entry_in(sig.cleaners, base_lower);
  } else {
    return std::nullopt;
  }

  std::string title;
  std::string_view reason;
  Severity severity = Severity::medium;
  if (client != nullptr) {
    title = client->name;
    reason = CLIENT_REASON;
    severity = client->severity;
  } else if (suspicious != nullptr) {
    title = fmt::format(JAR_TITLE, *suspicious);
    reason = SUSPICIOUS_REASON;
  } else if (library != nullptr) {
    title = fmt::format(LIBRARY_TITLE, *library);
    reason = LIBRARY_REASON;
    const bool recent = facts.last_run && context.started - *facts.last_run < DAY_S + 1;
    severity = recent ? Severity::medium : Severity::low;
  } else {
    return std::nullopt;
  }

  std::string_view suffix;
  if (resolve_recorded_path(recorded, tables.drive_list, tables.device_map, tables.drives) == PathPresence::gone) {
    suffix = GONE_SUFFIX;
    severity = core::severity_higher(severity);
  }
  return file_finding(facts, severity, std::move(title),
                      fmt::format(JAVA_DETAIL, facts.record.exe_name, core::file_name_of(recorded),
                                  reason, facts.age, suffix),
                      recorded, facts.pf_name);
}

// Read, unpack and parse one file; the first failure is its text.
std::expected<PrefetchRecord, std::string> read_record(const platform::PrefetchFolder& folder, std::string_view name,
                                                       const XpressHuffman& xpress) {
  auto bytes = folder.read(name);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto image = decode_prefetch_bytes(*bytes, xpress);
  if (!image) return std::unexpected(std::move(image.error()));
  return parse_scca(*image);
}

// Prefetch turned off in the registry, or its service disabled.
void judge_prefetch_settings(const platform::Registry& registry, core::StepResult& result) {
  if (local_machine_dword(registry, PREFETCHER_KEY, "EnablePrefetcher") == 0u)
    result.findings.push_back(plain_finding(Severity::medium, PREFETCH_OFF_TITLE, std::string(PREFETCH_OFF_DETAIL),
                                            fmt::format("HKLM\\{}\\EnablePrefetcher", PREFETCHER_KEY)));
  if (local_machine_dword(registry, SYS_MAIN_KEY, "Start") == SERVICE_START_DISABLED)
    result.findings.push_back(plain_finding(Severity::medium, SYS_MAIN_OFF_TITLE, std::string(SYS_MAIN_OFF_DETAIL),
                                            fmt::format("HKLM\\{}\\Start", SYS_MAIN_KEY)));
}

// The folder's .pf names in order, or nothing (with the reason in the errors).
std::optional<std::vector<std::string>> list_pf_names(const scan::ScanContext& context,
                                                      const platform::PrefetchFolder& folder,
                                                      core::StepResult& result) {
  auto listing = folder.list_names();
  if (!listing) {
    if (listing.error().kind == platform::FolderErrorKind::unavailable)
      result.errors.push_back(listing.error().text);
    else if (context.is_admin)
      result.errors.push_back(fmt::format(CANNOT_LIST, platform::PREFETCH_FOLDER, listing.error().text));
    else
      result.errors.push_back(fmt::format(NO_ADMIN, listing.error().text));
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (std::string& name : *listing)
    if (is_pf_name(name)) names.push_back(std::move(name));
  std::ranges::sort(names);
  core::add_stat(result, "prefetch_files", names.size());
  return names;
}

// A folder emptied on a machine that has run for a while, or recreated just before the scan.
void judge_folder_age(const scan::ScanContext& context, const platform::PrefetchFolder& folder,
                      const std::vector<std::string>& names, core::StepResult& result) {
  const std::string folder_text(platform::PREFETCH_FOLDER);
  const std::uint64_t file_count = names.size();
  const std::uint64_t uptime_ms = context.services->system.tick_count_ms();
  if (file_count < EMPTIED_MIN_FILES && uptime_ms > EMPTIED_UPTIME_MS) {
    result.findings.push_back(plain_finding(Severity::medium, EMPTIED_TITLE,
                                            fmt::format(EMPTIED_DETAIL, file_count, uptime_ms / 3'600'000),
                                            folder_text));
    return;
  }
  if (file_count < EMPTIED_MIN_FILES) return;
  std::uint64_t dated = 0;
  std::optional<std::int64_t> earliest;
  for (const std::string& name : names) {
    const auto created = folder.creation_filetime(name);
    if (!created || *created < static_cast<std::int64_t>(core::FILETIME_UNIX_EPOCH)) continue;
    const std::int64_t created_unix = core::filetime_to_unix(static_cast<std::uint64_t>(*created));
    ++dated;
    earliest = earliest ? std::min(*earliest, created_unix) : created_unix;
  }
  if (dated >= 1 && uptime_ms > RECREATED_UPTIME_MS && context.started - *earliest < RECREATED_WINDOW_S) {
    Finding finding = plain_finding(Severity::low, RECREATED_TITLE, fmt::format(RECREATED_DETAIL, dated), folder_text);
    finding.time = earliest;
    result.findings.push_back(std::move(finding));
  }
}

// Read-only files keep Windows from recording further runs in them.
void judge_read_only(const platform::PrefetchFolder& folder, const std::vector<std::string>& names,
                     core::StepResult& result) {
  std::vector<std::string_view> read_only;
  for (const std::string& name : names)
    if (folder.read_only(name)) read_only.push_back(name);
  core::add_stat(result, "prefetch_read_only", read_only.size());
  if (read_only.empty()) return;
  const auto named = std::span(read_only).first(std::min(read_only.size(), READ_ONLY_NAMED));
  result.findings.push_back(plain_finding(Severity::medium, READ_ONLY_TITLE,
                                          fmt::format(READ_ONLY_DETAIL, read_only.size(), fmt::join(named, ", ")),
                                          std::string(platform::PREFETCH_FOLDER)));
}

// Every readable file judged by its program's name and, for Java, by the jars it loaded.
void judge_records(const scan::ScanContext& context, const platform::PrefetchFolder& folder,
                   const std::vector<std::string>& names, const XpressHuffman& xpress,
                   core::StepResult& result) {
  const platform::Services& services = *context.services;
  const std::string folder_text(platform::PREFETCH_FOLDER);
  const DriveList drive_list = build_drive_list(services.drives);
  const DeviceMap device_map = build_device_map(drive_list, services.drives);
  const PathTables tables{drive_list, device_map, services.drives};

  MergeTable<Finding> merged;
  std::uint64_t jar_count = 0;
  std::uint64_t unreadable = 0;
  std::string first_unreadable;
  for (const std::string& name : names) {
    auto record = read_record(folder, name, xpress);
    if (!record) {
      if (unreadable++ == 0) first_unreadable = fmt::format("{}: {}", name, record.error());
      continue;
    }
    const std::optional<std::int64_t> last_run =
        record->last_runs.empty() ? std::nullopt : std::optional(std::ranges::max(record->last_runs));
    const FileFacts facts{*record, name, folder_text + "\\" + name, last_run, relative_age(context.started, last_run)};
    const std::string exe_lower = core::to_lower(record->exe_name);

    if (auto finding = judge_program_name(context, facts, exe_lower)) merge_finding(merged, std::move(*finding));
    if (exe_lower == "java.exe" || exe_lower == "javaw.exe") {
      for (const std::string& recorded : record->files)
        if (auto finding = judge_java_file(context, facts, recorded, tables, jar_count))
          merge_finding(merged, std::move(*finding));
    }
  }
  core::add_stat(result, "prefetch_java_jars", jar_count);
  if (unreadable > 0) result.errors.push_back(fmt::format(UNREADABLE, unreadable, first_unreadable));
  for (Finding& finding : merged_findings(merged)) result.findings.push_back(std::move(finding));
}

}  // namespace

std::string relative_age(std::int64_t now, std::optional<std::int64_t> last_run) {
  if (!last_run) return "czas nieznany";
  if (*last_run > now) return "niedawno";
  return core::age_text(now - *last_run);
}

core::StepResult scan_prefetch_folder(const scan::ScanContext& context, const platform::PrefetchFolder& folder,
                                      const XpressHuffman& xpress) {
  core::StepResult result;
  judge_prefetch_settings(context.services->registry, result);
  const std::optional<std::vector<std::string>> names = list_pf_names(context, folder, result);
  if (!names) return result;
  judge_folder_age(context, folder, *names, result);
  judge_read_only(folder, *names, result);
  judge_records(context, folder, *names, xpress, result);
  return result;
}

core::StepResult scan_prefetch(const scan::ScanContext& context) {
  return scan_prefetch_folder(context, context.services->prefetch_folder, xpress_huffman());
}

}  // namespace corvid::scan
