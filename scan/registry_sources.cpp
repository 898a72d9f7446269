#include "scan/registry_sources.hpp"

#include <algorithm>
#include <set>

#include "core/text.hpp"
#include "core/time.hpp"

namespace corvid::scan {
namespace {

using platform::RegistryHive;

constexpr std::string_view kBamKeys[] = {
    "SYSTEM\\CurrentControlSet\\Services\\bam\\State\\UserSettings",
    "SYSTEM\\CurrentControlSet\\Services\\bam\\UserSettings",
};
constexpr std::string_view kUserAssistKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist";
constexpr std::string_view kMuiCacheKeys[] = {
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\MuiCache",
    "Software\\Microsoft\\Windows\\ShellNoRoam\\MUICache",
};
constexpr std::string_view kAppCompatFlags = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags";
constexpr std::string_view kRecentJarsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RecentDocs\\.jar";
constexpr std::string_view kDialogHistoryKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\OpenSavePidlMRU\\";

constexpr std::string_view kLabelBam = "BAM";
constexpr std::string_view kLabelUserAssist = "UserAssist";
constexpr std::string_view kLabelMuiCache = "MUICache";
constexpr std::string_view kLabelStore = "AppCompat Store";
constexpr std::string_view kLabelLayers = "AppCompat Layers";
constexpr std::string_view kLabelRecentDocs = "RecentDocs";
constexpr std::string_view kLabelDialogHistory = "OpenSavePidlMRU";

// FILETIMEs at or below 1970 are unset slots; from 0x01F0000000000000 on they are beyond
// what Windows converts, so either reads as "no time".
constexpr std::uint64_t kLastValidFiletime = 0x01F0000000000000ULL;

struct KnownFolder {
  std::string_view id;        // upper case, braces included
  std::string_view variable;  // environment variable holding the folder
  std::string_view tail;      // appended to the variable's value
};
constexpr std::size_t kKnownFolderIdLength = 38;
constexpr KnownFolder kKnownFolders[] = {
    {"{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}", "SystemRoot", "\\System32"},
    {"{D65231B0-B2F1-4857-A4CE-A8E7C6EA7D27}", "SystemRoot", "\\SysWOW64"},
    {"{F38BF404-1D43-42F2-9305-67DE0B28FC23}", "SystemRoot", ""},
    {"{6D809377-6AF0-444B-8957-A3773F02200E}", "ProgramW6432", ""},
    {"{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}", "ProgramFiles(x86)", ""},
    {"{905E63B6-C1BF-494E-B29C-65B732D3D21A}", "ProgramFiles", ""},
    {"{374DE290-123F-4565-9164-39C4925E467B}", "USERPROFILE", "\\Downloads"},
    {"{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}", "USERPROFILE", "\\Desktop"},
    {"{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}", "LOCALAPPDATA", ""},
};

// UserAssist also keeps session counters under names of this form.
constexpr std::string_view kCounterPrefix = "UEME_";
// Where a UserAssist entry of the Windows 7 and later layout keeps its last run.
constexpr std::size_t kUserAssistTimeOffset = 60;
constexpr std::size_t kUserAssistTimedSize = 68;

constexpr std::string_view kFriendlyNameSuffix = ".FriendlyAppName";
constexpr std::string_view kCompanySuffix = ".ApplicationCompany";

// Shorter runs of plausible units are mostly binary fields that happen to look like text.
constexpr std::size_t kMinTextUnits = 4;

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

bool is_order_list(std::string_view name) { return core::ascii_lower(name) == "mrulistex"; }

std::optional<std::unique_ptr<platform::RegistryKey>> open_quietly(const platform::Registry& registry,
                                                                   RegistryHive hive, std::string_view path) {
  auto key = registry.open(hive, path);
  if (!key) return std::nullopt;
  return std::move(*key);
}

std::uint64_t read_bam_key(const platform::Registry& registry, std::string_view path,
                           const platform::RegistryKey& key, const TraceSink& sink) {
  std::uint64_t traces = 0;
  for (const std::string& sid : key.subkey_names()) {
    auto user = open_quietly(registry, RegistryHive::local_machine, std::string(path) + "\\" + sid);
    if (!user) continue;
    for (const platform::RegistryValue& value : (*user)->values()) {
      // Values that are not device paths are the key's own bookkeeping (Version, SequenceNumber).
      if (!value.name.starts_with('\\') || value.data.size() < 8) continue;
      sink(kLabelBam, value.name, registry_filetime(value.data, 0));
      ++traces;
    }
  }
  return traces;
}

// One pass of 16-bit units starting at byte `first`; runs of printable units become strings.
void collect_runs(std::span<const std::uint8_t> data, std::size_t first, std::vector<std::string>& out) {
  std::u16string run;
  const auto flush = [&] {
    if (run.size() >= kMinTextUnits) out.push_back(core::utf8_from_utf16(run));
    run.clear();
  };
  for (std::size_t at = first; at + 1 < data.size(); at += 2) {
    const char16_t unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
    const std::uint8_t high = data[at + 1];
    if (unit < 0x20 || unit == 0xFFFF || (high >= 0xD8 && high <= 0xDF)) {
      flush();
    } else {
      run.push_back(unit);
    }
  }
  flush();
}

}  // namespace

std::optional<std::int64_t> registry_filetime(std::span<const std::uint8_t> data, std::size_t offset) {
  if (offset > data.size() || data.size() - offset < 8) return std::nullopt;
  std::uint64_t filetime = 0;
  for (int i = 7; i >= 0; --i) filetime = (filetime << 8) | data[offset + static_cast<std::size_t>(i)];
  if (filetime <= core::FILETIME_UNIX_EPOCH || filetime >= kLastValidFiletime) return std::nullopt;
  return core::filetime_to_unix(filetime);
}

std::string rot13(std::string_view text) {
  std::string turned(text);
  for (char& c : turned) {
    if ((c >= 'a' && c <= 'm') || (c >= 'A' && c <= 'M')) c = static_cast<char>(c + 13);
    else if ((c >= 'n' && c <= 'z') || (c >= 'N' && c <= 'Z')) c = static_cast<char>(c - 13);
  }
  return turned;
}

std::string userassist_path(std::string_view decoded_name, const EnvLookup& env) {
  if (decoded_name.size() < kKnownFolderIdLength) return std::string(decoded_name);
  const std::string id = ascii_upper(decoded_name.substr(0, kKnownFolderIdLength));
  for (const KnownFolder& folder : kKnownFolders) {
    if (id != folder.id) continue;
    std::string replacement = env(folder.variable).value_or("");
    replacement += folder.tail;
    if (replacement.empty()) break;
    return replacement + std::string(decoded_name.substr(kKnownFolderIdLength));
  }
  return std::string(decoded_name);
}

std::string_view muicache_path(std::string_view value_name) {
  if (value_name.ends_with(kFriendlyNameSuffix)) return value_name.substr(0, value_name.size() - kFriendlyNameSuffix.size());
  if (value_name.ends_with(kCompanySuffix)) return value_name.substr(0, value_name.size() - kCompanySuffix.size());
  return value_name;
}

std::string recent_doc_name(std::span<const std::uint8_t> data) {
  std::size_t end = 0;
  while (end + 1 < data.size() && (data[end] != 0 || data[end + 1] != 0)) end += 2;
  return core::utf8_from_utf16le(data.first(end));
}

std::vector<std::string> item_list_names(std::span<const std::uint8_t> data, std::string_view suffix) {
  std::vector<std::string> strings;
  collect_runs(data, 0, strings);
  collect_runs(data, 1, strings);
  std::erase_if(strings, [&](const std::string& text) { return !core::to_lower(text).ends_with(suffix); });
  std::ranges::sort(strings);
  const auto [first, last] = std::ranges::unique(
      strings, [](const std::string& a, const std::string& b) { return core::ascii_lower(a) == core::ascii_lower(b); });
  strings.erase(first, last);
  return strings;
}

BamOutcome read_bam(const platform::Registry& registry, const TraceSink& sink) {
  BamOutcome outcome;
  bool opened = false;
  for (std::string_view path : kBamKeys) {
    auto key = registry.open(RegistryHive::local_machine, path);
    if (!key) {
      // Older builds keep only the second key, so a missing key is no trouble; any other
      // failure of either key is kept, the first one preferred.
      if (key.error().kind != platform::RegistryErrorKind::not_found && !outcome.failure)
        outcome.failure = key.error();
      continue;
    }
    opened = true;
    outcome.traces += read_bam_key(registry, path, **key, sink);
  }
  if (opened || (outcome.failure && outcome.failure->text.empty())) outcome.failure.reset();
  return outcome;
}

std::uint64_t read_userassist(const platform::Registry& registry, const EnvLookup& env, const TraceSink& sink) {
  auto root = open_quietly(registry, RegistryHive::current_user, kUserAssistKey);
  if (!root) return 0;
  std::uint64_t traces = 0;
  for (const std::string& guid : (*root)->subkey_names()) {
    auto count = open_quietly(registry, RegistryHive::current_user,
                              std::string(kUserAssistKey) + "\\" + guid + "\\Count");
    if (!count) continue;
    for (const platform::RegistryValue& value : (*count)->values()) {
      const std::string name = rot13(value.name);
      if (name.starts_with(kCounterPrefix)) continue;
      const std::optional<std::int64_t> last_run =
          value.data.size() >= kUserAssistTimedSize ? registry_filetime(value.data, kUserAssistTimeOffset)
                                                    : std::nullopt;
      sink(kLabelUserAssist, userassist_path(name, env), last_run);
      ++traces;
    }
  }
  return traces;
}

std::uint64_t read_muicache(const platform::Registry& registry, const TraceSink& sink) {
  std::uint64_t traces = 0;
  for (std::string_view path : kMuiCacheKeys) {
    auto key = open_quietly(registry, RegistryHive::current_user, path);
    if (!key) continue;
    std::set<std::string> seen;
    for (const platform::RegistryValue& value : (*key)->values()) {
      if (value.name.starts_with('@') || core::ascii_lower(value.name) == "langid") continue;
      const std::string_view program = muicache_path(value.name);
      if (!seen.insert(core::to_lower(program)).second) continue;
      sink(kLabelMuiCache, program, std::nullopt);
      ++traces;
    }
  }
  return traces;
}

std::uint64_t read_appcompat(const platform::Registry& registry, const TraceSink& sink) {
  struct Source {
    RegistryHive hive;
    std::string_view subkey;
    std::string_view label;
  };
  constexpr Source kSources[] = {
      {RegistryHive::current_user, "\\Compatibility Assistant\\Store", kLabelStore},
      {RegistryHive::current_user, "\\Layers", kLabelLayers},
      {RegistryHive::local_machine, "\\Layers", kLabelLayers},
  };
  std::uint64_t traces = 0;
  for (const Source& source : kSources) {
    auto key = open_quietly(registry, source.hive, std::string(kAppCompatFlags) + std::string(source.subkey));
    if (!key) continue;
    for (const platform::RegistryValue& value : (*key)->values()) {
      sink(source.label, value.name, std::nullopt);
      ++traces;
    }
  }
  return traces;
}

std::uint64_t read_recent_jars(const platform::Registry& registry, const TraceSink& sink) {
  auto key = open_quietly(registry, RegistryHive::current_user, kRecentJarsKey);
  if (!key) return 0;
  std::uint64_t traces = 0;
  for (const platform::RegistryValue& value : (*key)->values()) {
    if (is_order_list(value.name)) continue;
    const std::string name = recent_doc_name(value.data);
    if (name.empty()) continue;
    sink(kLabelRecentDocs, name, std::nullopt);
    ++traces;
  }
  return traces;
}

std::uint64_t read_dialog_history(const platform::Registry& registry, const TraceSink& sink) {
  constexpr std::string_view kExtensions[] = {"jar", "exe"};
  std::uint64_t traces = 0;
  for (std::string_view extension : kExtensions) {
    auto key = open_quietly(registry, RegistryHive::current_user, std::string(kDialogHistoryKey) + std::string(extension));
    if (!key) continue;
    const std::string suffix = "." + std::string(extension);
    for (const platform::RegistryValue& value : (*key)->values()) {
      if (is_order_list(value.name)) continue;
      for (const std::string& name : item_list_names(value.data, suffix)) {
        sink(kLabelDialogHistory, name, std::nullopt);
        ++traces;
      }
    }
  }
  return traces;
}

}  // namespace corvid::scan
