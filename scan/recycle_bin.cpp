// Recycle Bin index files: what Windows keeps for every file moved to the bin.
#include "scan/recycle_bin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "core/byte_reader.hpp"
#include "core/text.hpp"
#include "core/calendar.hpp"
#include "core/time.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "scan/signature_lookup.hpp"

namespace corvid::scan {

namespace {

constexpr std::string_view TITLE_CLIENT = "{} w Koszu";
constexpr std::string_view DETAIL_CLIENT = "Plik pasujacy do {} zostal usuniety do Kosza {} ({}).";
constexpr std::string_view TITLE_CLEANER = "Narzedzie do czyszczenia sladow w Koszu";
constexpr std::string_view DETAIL_CLEANER = "W Koszu jest plik wygladajacy na cleaner ({}), usuniety {} ({}).";
constexpr std::string_view TITLE_SUSPICIOUS = "Podejrzany plik w Koszu";
constexpr std::string_view DETAIL_SUSPICIOUS = "Plik z podejrzanym slowem \"{}\" zostal usuniety do Kosza {} ({}).";
constexpr std::string_view WHEN_RECENT = "w ciagu ostatnich 24 h";
constexpr std::string_view WHEN_OLDER = "ponad 24 h temu";
constexpr std::string_view STAT_ITEMS = "recycle_items";

constexpr std::size_t V1_HEADER_BYTES = 24;
constexpr std::size_t V2_HEADER_BYTES = 28;

// The path up to the first NUL unit; an odd last byte is dropped by the decoder.
std::string path_until_nul(std::span<const std::uint8_t> units) {
  std::size_t end = 0;
  while (end + 1 < units.size() && (units[end] != 0 || units[end + 1] != 0)) end += 2;
  if (end + 1 >= units.size()) end = units.size();
  return core::utf8_from_utf16le(units.first(end));
}

// Floor division and remainder, so times before 1970 land on the right day.

std::string_view extension_after_dot(std::string_view base_name) {
  const std::size_t dot = base_name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return base_name.substr(dot + 1);
}

std::optional<std::vector<std::uint8_t>> read_index_file(const std::filesystem::path& path) {
  platform::UniqueFile file = platform::open_for_reading(path);
  if (!file) return std::nullopt;
  // Anything past the longest possible index is never looked at, so a huge file named
  // like an index costs no more than a real one.
  std::vector<std::uint8_t> bytes(RECYCLE_INDEX_MAX_BYTES);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (std::ferror(file.get())) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::optional<RecycleIndex> parse_recycle_index(std::span<const std::uint8_t> bytes) {
  const core::ByteReader reader(bytes);
  if (bytes.size() < V1_HEADER_BYTES) return std::nullopt;
  const std::uint64_t version = *reader.u64_le_at(0);
  const std::uint64_t filetime = *reader.u64_le_at(16);
  std::span<const std::uint8_t> path_bytes;
  if (version == 1) {
    path_bytes = reader.slice(V1_HEADER_BYTES, RECYCLE_V1_PATH_BYTES);
  } else if (version == 2) {
    const auto units = reader.u32_le_at(V1_HEADER_BYTES);
    if (!units || *units < 1 || *units > RECYCLE_V2_MAX_UNITS) return std::nullopt;
    path_bytes = reader.slice(V2_HEADER_BYTES, 2 * static_cast<std::size_t>(*units));
  } else {
    return std::nullopt;
  }
  if (filetime == 0) return std::nullopt;
  std::string path = path_until_nul(path_bytes);
  if (path.empty()) return std::nullopt;
  return RecycleIndex{version, core::filetime_to_unix(filetime), std::move(path)};
}


std::optional<core::Finding> judge_recycle_item(const signatures::Signatures& signatures, const RecycleIndex& item,
                                                std::int64_t now) {
  const std::string lowered = core::to_lower(item.path);
  const std::size_t slash = lowered.find_last_of("\\/");
  const std::string_view base_name =
      slash == std::string::npos ? std::string_view(lowered) : std::string_view(lowered).substr(slash + 1);
  // A deletion time in the future reads as recent.
  const std::int64_t age = now - item.deleted;
  const bool recent = age <= RECENT_DELETION_SECONDS;
  const std::string_view when = recent ? WHEN_RECENT : WHEN_OLDER;
  const std::string date = core::date_text(item.deleted);

  core::Finding finding;
  finding.category = core::Category::deleted;
  finding.path = item.path;
  finding.time = item.deleted;
  if (const signatures::Client* client = client_named_in(signatures, lowered)) {
    finding.severity = recent ? client->severity : core::severity_lower(client->severity);
    finding.title = fmt::format(TITLE_CLIENT, client->name);
    finding.detail = fmt::format(DETAIL_CLIENT, client->name, when, date);
    return finding;
  }
  if (const std::string* cleaner = first_entry_in(signatures.cleaners, lowered)) {
    finding.severity = recent ? core::Severity::high : core::Severity::medium;
    finding.title = std::string(TITLE_CLEANER);
    finding.detail = fmt::format(DETAIL_CLEANER, *cleaner, when, date);
    return std::move(core::with_evidence(finding, *cleaner));
  }
  const std::string_view extension = extension_after_dot(base_name);
  if (extension != "jar" && extension != "exe" && extension != "zip") return std::nullopt;
  if (first_entry_in(signatures.allow_names, base_name) != nullptr) return std::nullopt;
  const std::string* word = first_entry_in(signatures.suspicious_words, base_name);
  if (word == nullptr) return std::nullopt;
  finding.severity = recent ? core::Severity::medium : core::Severity::low;
  finding.title = std::string(TITLE_SUSPICIOUS);
  finding.detail = fmt::format(DETAIL_SUSPICIOUS, *word, when, date);
  return std::move(core::with_evidence(finding, *word));
}

std::vector<std::filesystem::path> recycle_bin_roots() {
  std::vector<std::filesystem::path> roots;
  for (char letter = 'C'; letter <= 'Z'; ++letter)
    roots.push_back(platform::path_from_utf8(fmt::format("{}:\\$Recycle.Bin", letter)));
  return roots;
}

void scan_recycle_bins(const signatures::Signatures& signatures, std::int64_t now,
                       std::span<const std::filesystem::path> roots, core::StepResult& result) {
  std::set<std::string> examined;
  std::uint64_t items = 0;
  // Listing failures of any kind (missing, denied, an entry that vanishes) end the
  // listing of that folder only.
  const auto each_entry = [](const std::filesystem::path& folder, const auto& visit) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) visit(it->path());
  };
  for (const std::filesystem::path& root : roots) {
    each_entry(root, [&](const std::filesystem::path& user_folder) {
      each_entry(user_folder, [&](const std::filesystem::path& entry) {
        if (!platform::path_to_utf8(entry.filename()).starts_with("$I")) return;
        const auto bytes = read_index_file(entry);
        if (!bytes) return;
        const auto item = parse_recycle_index(*bytes);
        if (!item) return;
        ++items;
        if (!examined.insert(core::to_lower(item->path)).second) return;
        if (auto finding = judge_recycle_item(signatures, *item, now)) result.findings.push_back(std::move(*finding));
      });
    });
  }
  add_stat(result, STAT_ITEMS, items);
}

}  // namespace corvid::scan
