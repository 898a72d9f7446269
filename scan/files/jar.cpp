#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "scan/context.hpp"
#include "core/text.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "scan/files/jar.hpp"
#include "scan/files/zip_archive.hpp"
#include "scan/item_finding.hpp"
#include "scan/lowering.hpp"
#include "scan/signature_lookup.hpp"

namespace corvid::scan {

namespace {

constexpr std::string_view DETAIL_SAME_DIGEST = "Plik ma dokladnie ten sam hash co znana wersja {} - lezy {}.";
constexpr std::string_view DETAIL_PACKAGE = "Plik zawiera kod klienta {} (pakiet {}) - lezy {}.";
constexpr std::string_view DETAIL_NESTED = "Klient {} ukryty wewnatrz innego jara (jar-in-jar) - lezy {}.";
constexpr std::string_view DETAIL_MOD_ID = "Mod o identyfikatorze klienta {} - lezy {}.";
constexpr std::string_view DETAIL_FILE_NAME = "Nazwa pliku wskazuje na {} - lezy {}.";
constexpr std::string_view TITLE_SUSPICIOUS = "Podejrzany mod";
constexpr std::string_view DETAIL_SUSPICIOUS = "Nazwa/identyfikator zawiera \"{}\" - lezy {}.";
constexpr std::string_view TITLE_OBFUSCATED = "Nieznany, zaciemniony mod";
constexpr std::string_view DETAIL_OBFUSCATED =
    "Jar bez opisu moda, {} z {} klas ma 1-2 literowe nazwy (obfuskacja) - typowe dla ukrytych klientow.";

constexpr std::array<std::string_view, 5> DESCRIPTOR_NAMES = {
    "mcmod.info", "quilt.mod.json", "fabric.mod.json", "meta-inf/mods.toml", "meta-inf/neoforge.mods.toml"};

// Below this many classes a jar is too small to call obfuscated.
constexpr std::uint64_t MIN_CLASSES_FOR_OBFUSCATION = 30;

struct LocationInfo {
  JarLocation location;
  std::string_view name;
  std::string_view text;
};
constexpr std::array<LocationInfo, 4> LOCATIONS = {{
    {JarLocation::mods_folder, "mods_folder", "w folderze modow"},
    {JarLocation::launcher_version, "launcher_version", "jako wersja gry w launcherze"},
    {JarLocation::downloads_or_desktop, "downloads_or_desktop", "w Pobranych / na Pulpicie (nie w folderze modow)"},
    {JarLocation::mods_backup, "mods_backup", "w kopii zapasowej modow (gra jej nie laduje)"},
}};

bool is_class_name(std::string_view lowered) { return lowered.size() >= 6 && lowered.ends_with(".class"); }

// The first client package that the lowered class entry name begins with.
std::optional<PackageHit> find_package(const signatures::Signatures& signatures, std::string_view lowered) {
  for (std::size_t client = 0; client < signatures.clients.size(); ++client) {
    for (const std::string& package : signatures.clients[client].packages) {
      if (!package.empty() && lowered.starts_with(package)) return PackageHit{client, package};
    }
  }
  return std::nullopt;
}

// One- or two-letter simple names are what obfuscators leave; inner classes count by
// their outer name.
bool has_short_simple_name(std::string_view lowered) {
  const std::size_t slash = lowered.rfind('/');
  std::string_view simple = slash == std::string_view::npos ? lowered : lowered.substr(slash + 1);
  while (simple.ends_with(".class")) simple.remove_suffix(6);
  simple = simple.substr(0, simple.find('$'));
  return simple.size() < 3;
}

std::string_view after_last_slash(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string entry_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void read_json_descriptor(const ZipArchive& archive, std::string_view entry_name, std::vector<std::string>& mod_ids) {
  const auto bytes = read_entry(archive, entry_name, MAX_DESCRIPTOR_BYTES);
  if (!bytes) return;
  const auto document = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (document.is_discarded()) return;
  const nlohmann::json* identifier = nullptr;
  if (document.is_object() && document.contains("id")) {
    identifier = &document["id"];
  } else if (document.is_object() && document.contains("quilt_loader") && document["quilt_loader"].is_object() &&
             document["quilt_loader"].contains("id")) {
    identifier = &document["quilt_loader"]["id"];
  }
  if (identifier != nullptr && identifier->is_string()) mod_ids.push_back(core::to_lower(identifier->get<std::string>()));
  if (document.is_object() && document.contains("name") && document["name"].is_string()) {
    mod_ids.push_back(core::to_lower(document["name"].get<std::string>()));
  }
}

// Forge and NeoForge descriptors are TOML; only the modId lines matter, so they are read
// with a line rule instead of a TOML parser.
void read_toml_descriptor(const ZipArchive& archive, std::string_view entry_name, std::vector<std::string>& mod_ids) {
  const auto bytes = read_entry(archive, entry_name, MAX_DESCRIPTOR_BYTES);
  if (!bytes) return;
  const std::string text = core::sanitize_utf8(entry_text(*bytes));
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t line_end = rest.find('\n');
    std::string_view line = rest.substr(0, line_end);
    rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_unicode_space(line);
    if (!line.starts_with("modId")) continue;
    std::string_view value = line.substr(5);
    value = core::trim_unicode_space(value);  // only the front can hold white space here
    while (value.starts_with('=')) value.remove_prefix(1);
    value = core::trim_unicode_space(value);
    const auto is_quote = [](char c) { return c == '"' || c == '\''; };
    while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
    value = value.substr(0, value.find_first_of("\"'"));
    if (!value.empty()) mod_ids.push_back(core::to_lower(value));
  }
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

// Nested jars: their classes may betray a client (one shared hit) and their descriptors
// add mod ids; they never count towards the outer jar's class statistics.
void inspect_nested(const signatures::Signatures& signatures, const ZipArchive& outer,
                    const std::vector<std::string>& nested_entry_names, JarFacts& facts) {
  std::string lowered;
  for (std::size_t i = 0; i < nested_entry_names.size() && i < MAX_NESTED_JARS; ++i) {
    const std::string& entry_name = nested_entry_names[i];
    facts.nested_names.push_back(core::to_lower(after_last_slash(entry_name)));
    auto bytes = read_entry(outer, entry_name, MAX_NESTED_JAR_BYTES);
    if (!bytes) continue;
    const auto nested = ZipArchive::open_memory(std::move(*bytes));
    if (!nested) continue;
    const std::uint64_t count = std::min<std::uint64_t>(nested->entry_count(), MAX_ENTRY_NAMES);
    for (std::uint64_t index = 0; index < count && !facts.nested_package_hit; ++index) {
      lower_into(lowered, nested->name_at(index));
      if (is_class_name(lowered)) facts.nested_package_hit = find_package(signatures, lowered);
    }
    read_mod_ids(*nested, facts.mod_ids);
  }
}

}  // namespace

std::string_view location_text(JarLocation location) { return LOCATIONS[static_cast<std::size_t>(location)].text; }
std::string_view location_name(JarLocation location) { return LOCATIONS[static_cast<std::size_t>(location)].name; }
std::optional<JarLocation> location_from_name(std::string_view name) {
  for (const LocationInfo& info : LOCATIONS) {
    if (info.name == name) return info.location;
  }
  return std::nullopt;
}

void read_mod_ids(const ZipArchive& archive, std::vector<std::string>& mod_ids) {
  read_json_descriptor(archive, "fabric.mod.json", mod_ids);
  read_json_descriptor(archive, "quilt.mod.json", mod_ids);
  read_toml_descriptor(archive, "META-INF/mods.toml", mod_ids);
  read_toml_descriptor(archive, "META-INF/neoforge.mods.toml", mod_ids);
}

JarFacts gather_jar_facts(const signatures::Signatures& signatures, const std::filesystem::path& jar_path) {
  JarFacts facts;
  facts.path_text = platform::path_to_utf8(jar_path);
  facts.file_name = core::to_lower(platform::path_to_utf8(jar_path.filename()));
  facts.time = platform::modified_unix(jar_path);
  const auto size = platform::file_size(jar_path);
  facts.openable = !size || *size <= MAX_OPENABLE_JAR_BYTES;
  if (!facts.openable) return facts;

  const auto archive = ZipArchive::open_file(jar_path);
  if (archive) read_archive_facts(signatures, *archive, facts);
  return facts;
}

void read_archive_facts(const signatures::Signatures& signatures, const ZipArchive& archive, JarFacts& facts) {
  std::vector<std::string> nested_entry_names;
  std::string lowered;
  const std::uint64_t count = std::min<std::uint64_t>(archive.entry_count(), MAX_ENTRY_NAMES);
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::string_view name = archive.name_at(index);
    lower_into(lowered, name);
    if (is_class_name(lowered)) {
      ++facts.class_count;
      if (has_short_simple_name(lowered)) ++facts.short_class_count;
      if (!facts.package_hit) facts.package_hit = find_package(signatures, lowered);
    } else if (lowered.size() >= 4 && lowered.ends_with(".jar")) {
      nested_entry_names.emplace_back(name);
    }
    if (!facts.has_descriptor &&
        std::find(DESCRIPTOR_NAMES.begin(), DESCRIPTOR_NAMES.end(), lowered) != DESCRIPTOR_NAMES.end()) {
      facts.has_descriptor = true;
    }
  }
  read_mod_ids(archive, facts.mod_ids);
  inspect_nested(signatures, archive, nested_entry_names, facts);
}

bool signatures_have_digests(const signatures::Signatures& signatures) {
  return std::any_of(signatures.clients.begin(), signatures.clients.end(),
                     [](const signatures::Client& client) { return !client.sha256.empty(); });
}

namespace {

// What one judgement of a jar knows besides the facts: where it lies and how a finding
// there is built.
struct JarJudgement {
  const signatures::Signatures& signatures;
  const JarFacts& facts;
  JarLocation location;
  bool not_loaded = false;  // the game does not load jars from there
  std::string_view where;

  core::Severity adjusted(core::Severity severity) const {
    return not_loaded && severity > core::Severity::low ? core::severity_lower(severity) : severity;
  }
  core::Finding make(core::Severity severity, std::string_view title, std::string detail) const {
    return item_finding(severity, core::Category::mod, title, std::move(detail), facts.path_text, facts.time);
  }
  core::Finding client_finding(const signatures::Client& client, std::string detail, std::string evidence) const {
    return core::with_evidence(make(adjusted(client.severity), client.name, std::move(detail)), evidence);
  }
};

// The jar's content names a client: its digest, a class package (of the jar or of a jar
// inside it) or a mod identifier.
std::optional<core::Finding> judge_content(const JarJudgement& judge, const std::optional<std::string>& digest) {
  const auto& clients = judge.signatures.clients;
  const JarFacts& facts = judge.facts;
  if (digest && facts.openable) {
    for (const signatures::Client& client : clients) {
      if (std::find(client.sha256.begin(), client.sha256.end(), *digest) != client.sha256.end())
        return judge.client_finding(client, fmt::format(DETAIL_SAME_DIGEST, client.name, judge.where),
                                    fmt::format("sha256: {}", *digest));
    }
  }
  if (facts.package_hit) {
    const signatures::Client& client = clients[facts.package_hit->client];
    std::string_view shown = facts.package_hit->package;
    while (shown.ends_with('/')) shown.remove_suffix(1);
    return judge.client_finding(client, fmt::format(DETAIL_PACKAGE, client.name, shown, judge.where),
                                fmt::format("pakiet: {}", facts.package_hit->package));
  }
  if (facts.nested_package_hit) {
    const signatures::Client& client = clients[facts.nested_package_hit->client];
    return judge.client_finding(client, fmt::format(DETAIL_NESTED, client.name, judge.where),
                                fmt::format("pakiet: {}", facts.nested_package_hit->package));
  }
  for (const signatures::Client& client : clients) {
    for (const std::string& client_id : client.mod_ids) {
      if (std::find(facts.mod_ids.begin(), facts.mod_ids.end(), client_id) != facts.mod_ids.end())
        return judge.client_finding(client, fmt::format(DETAIL_MOD_ID, client.name, judge.where),
                                    fmt::format("mod id: {}", joined(facts.mod_ids, ", ")));
    }
  }
  return std::nullopt;
}

// The file name (or a nested jar's) names a client, or the names carry a suspicious
// word; an allowed name clears both.
std::optional<core::Finding> judge_names(const JarJudgement& judge) {
  const signatures::Signatures& signatures = judge.signatures;
  const JarFacts& facts = judge.facts;
  const auto allowed_in = [&](std::string_view text) { return first_entry_in(signatures.allow_names, text) != nullptr; };

  const std::string name_text = facts.file_name + " " + joined(facts.nested_names, " ");
  if (const signatures::Client* client = client_named_in(signatures, name_text); client && !allowed_in(facts.file_name)) {
    // A name alone is weaker evidence than content, and weaker still where the game
    // does not load it.
    core::Severity severity = client->severity;
    if (judge.not_loaded) {
      severity = severity == core::Severity::critical ? core::Severity::medium
                 : severity >= core::Severity::medium ? core::Severity::low
                                                      : severity;
    } else if (severity > core::Severity::low) {
      severity = core::severity_lower(severity);
    }
    return judge.make(severity, client->name, fmt::format(DETAIL_FILE_NAME, client->name, judge.where));
  }

  const std::string word_text = facts.file_name + " " + joined(facts.mod_ids, " ");
  if (allowed_in(word_text)) return std::nullopt;
  if (const std::string* word = first_entry_in(signatures.suspicious_words, word_text)) {
    const core::Severity severity =
        judge.location == JarLocation::mods_folder ? core::Severity::medium : core::Severity::low;
    return judge.make(severity, TITLE_SUSPICIOUS, fmt::format(DETAIL_SUSPICIOUS, *word, judge.where));
  }
  return std::nullopt;
}

// A loaded jar without a mod descriptor whose classes mostly have one- or two-letter
// names.
std::optional<core::Finding> judge_obfuscation(const JarJudgement& judge) {
  const JarFacts& facts = judge.facts;
  if (facts.class_count >= MIN_CLASSES_FOR_OBFUSCATION && judge.location == JarLocation::mods_folder &&
      !facts.has_descriptor && facts.short_class_count * 10 >= facts.class_count * 6) {
    return judge.make(core::Severity::medium, TITLE_OBFUSCATED,
                      fmt::format(DETAIL_OBFUSCATED, facts.short_class_count, facts.class_count));
  }
  return std::nullopt;
}

}  // namespace

std::optional<core::Finding> judge_jar(const signatures::Signatures& signatures, const JarFacts& facts,
                                       JarLocation location, const std::optional<std::string>& digest) {
  const JarJudgement judge{signatures, facts, location,
                           location == JarLocation::downloads_or_desktop || location == JarLocation::mods_backup,
                           location_text(location)};
  if (auto finding = judge_content(judge, digest)) return finding;
  if (auto finding = judge_names(judge)) return finding;
  return judge_obfuscation(judge);
}

void inspect_jar(const scan::ScanContext& context, core::StepResult& result, const std::filesystem::path& jar_path,
                 JarLocation location, std::set<std::string>& inspected_keys) {
  if (!inspected_keys.insert(core::to_lower(platform::path_to_utf8(jar_path))).second) return;
  JarFacts facts = gather_jar_facts(context.signatures, jar_path);
  core::add_stat(result, "jars", 1);
  std::optional<std::string> digest;
  if (facts.openable && signatures_have_digests(context.signatures)) digest = platform::sha256_file_hex(jar_path);
  if (auto finding = judge_jar(context.signatures, facts, location, digest)) result.findings.push_back(std::move(*finding));
}

}  // namespace corvid::scan
