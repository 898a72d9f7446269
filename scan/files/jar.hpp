#pragma once
// Jar inspection: what one jar file holds (its name, digest, class packages, mod
// descriptors, nested jars) compared with the signatures, giving at most one finding.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "signatures/signatures.hpp"

namespace corvid::scan {

struct ScanContext;

class ZipArchive;

// Where a jar lies; weak evidence counts less for jars the game does not load.
enum class JarLocation : std::uint8_t { mods_folder, launcher_version, downloads_or_desktop, mods_backup };

std::string_view location_text(JarLocation location);  // quoted after "lezy" in findings
std::string_view location_name(JarLocation location);  // "mods_folder", ...
std::optional<JarLocation> location_from_name(std::string_view name);

inline constexpr std::uint64_t MAX_OPENABLE_JAR_BYTES = 314'572'800;  // 300 MiB
inline constexpr std::size_t MAX_ENTRY_NAMES = 50'000;
inline constexpr std::uint64_t MAX_DESCRIPTOR_BYTES = 1'048'576;
inline constexpr std::uint64_t MAX_NESTED_JAR_BYTES = 31'457'280;
inline constexpr std::size_t MAX_NESTED_JARS = 64;

struct PackageHit {
  std::size_t client = 0;  // index into the signatures' clients
  std::string package;     // as stored in the signatures

  bool operator==(const PackageHit&) const = default;
};

struct JarFacts {
  std::string path_text;
  std::string file_name;  // lower-cased
  std::optional<std::int64_t> time;
  bool openable = true;
  std::uint64_t class_count = 0;
  std::uint64_t short_class_count = 0;
  bool has_descriptor = false;
  std::optional<PackageHit> package_hit;
  std::optional<PackageHit> nested_package_hit;
  std::vector<std::string> mod_ids;
  std::vector<std::string> nested_names;
};

// Reads the jar: file facts, then (when openable and a valid archive) its entries,
// descriptors and nested jars.
JarFacts gather_jar_facts(const signatures::Signatures& signatures, const std::filesystem::path& jar_path);
// The archive part of that: entries, descriptors and nested jars (an archive in memory
// as well as a file).
void read_archive_facts(const signatures::Signatures& signatures, const ZipArchive& archive, JarFacts& facts);

// Appends the identifiers and names that the archive's mod descriptors declare.
void read_mod_ids(const ZipArchive& archive, std::vector<std::string>& mod_ids);

// The digest matters only when some client lists digests.
bool signatures_have_digests(const signatures::Signatures& signatures);

// The verdict rules, strongest evidence first; `digest` is the file's SHA-256 when it was
// computed.
std::optional<core::Finding> judge_jar(const signatures::Signatures& signatures, const JarFacts& facts,
                                       JarLocation location, const std::optional<std::string>& digest);

// Inspects one jar once per run: `inspected_keys` holds the lower-cased paths seen.
// Adds 1 to "jars" and at most one finding.
void inspect_jar(const ScanContext& context, core::StepResult& result, const std::filesystem::path& jar_path,
                 JarLocation location, std::set<std::string>& inspected_keys);

}  // namespace corvid::scan
