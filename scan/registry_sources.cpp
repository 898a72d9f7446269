#include "scan/registry_sources.hpp"

#include <algorithm>
#include <set>

#include "core/text.hpp"
#include "core/time.hpp"

namespace corvid::scan {
namespace {

using platform::RegistryHive;

constexpr std::string_view BAM_KEYS[] = {
    "SYSTEM\\CurrentControlSet\\Services\\bam\\State\\UserSettings",
    "SYSTEM\\CurrentControlSet\\Services\\bam\\UserSettings",
};
constexpr std::string_view USER_ASSIST_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist";
constexpr std::string_view MUI_CACHE_KEYS[] = {
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\MuiCache",
    "Software\\Microsoft\\Windows\\ShellNoRoam\\MUICache",
};
constexpr std::string_view APP_COMPAT_FLAGS = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags";
constexpr std::string_view RECENT_JARS_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RecentDocs\\.jar";
constexpr std::string_view DIALOG_HISTORY_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\OpenSavePidlMRU\\";

constexpr std::string_view LABEL_BAM = "BAM";
constexpr std::string_view LABEL_USER_ASSIST = "UserAssist";
constexpr std::string_view LABEL_MUI_CACHE = "MUICache";
constexpr std::string_view LABEL_STORE = "AppCompat Store";
constexpr std::string_view LABEL_LAYERS = "AppCompat Layers";
constexpr std::string_view LABEL_RECENT_DOCS = "RecentDocs";
constexpr std::string_view LABEL_DIALOG_HISTORY = "OpenSavePidlMRU";

// FILETIMEs at or below 1970 are unset slots; from 0x01F0000000000000 on they are beyond
// what Windows converts, so either reads as "no time".
constexpr std::uint64_t LAST_VALID_FILETIME = 0x01F0000000000000ULL;

struct KnownFolder {
  std::string_view id;        // upper case, braces included
  std::string_view variable;  // environment variable holding the folder
  std::string_view tail;      // appended to the variable's value
};
constexpr std::size_t KNOWN_FOLDER_ID_LENGTH = 38;
constexpr KnownFolder KNOWN_FOLDERS[] = {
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
constexpr std::string_view COUNTER_PREFIX = "UEME_";
// Where a UserAssist entry of the Windows 7 and later layout keeps its last run.
constexpr std::size_t USER_ASSIST_TIME_OFFSET = 60;
constexpr std::size_t USER_ASSIST_TIMED_SIZE = 68;

constexpr std::string_view FRIENDLY_NAME_SUFFIX = ".FriendlyAppName";
constexpr std::string_view COMPANY_SUFFIX = ".ApplicationCompany";

// Shorter runs of plausible units are mostly binary fields that happen to look like text.
constexpr std::size_t MIN_TEXT_UNITS = 4;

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
      sink(LABEL_BAM, value.name, registry_filetime(value.data, 0));
      ++traces;
    }
  }
  return traces;
}

// One pass of 16-bit units starting at byte `first`; runs of printable units become strings.
void collect_runs(std::span<const std::uint8_t> data, std::size_t first, std::vector<std::string>& out) {
  std::u16string run;
  const auto flush = [&] {
    if (run.size() >= MIN_TEXT_UNITS) out.push_back(core::utf8_from_utf16(run));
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
  if (filetime <= core::FILETIME_UNIX_EPOCH || filetime >= LAST_VALID_FILETIME) return std::nullopt;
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
  if (decoded_name.size() < KNOWN_FOLDER_ID_LENGTH) return std::string(decoded_name);
  const std::string id = ascii_upper(decoded_name.substr(0, KNOWN_FOLDER_ID_LENGTH));
  for (const KnownFolder& folder : KNOWN_FOLDERS) {
    if (id != folder.id) continue;
    std::string replacement = env(folder.variable).value_or("");
    replacement += folder.tail;
    if (replacement.empty()) break;
    return replacement + std::string(decoded_name.substr(KNOWN_FOLDER_ID_LENGTH));
  }
  return std::string(decoded_name);
}

std::string_view muicache_path(std::string_view value_name) {
  if (value_name.ends_with(FRIENDLY_NAME_SUFFIX)) return value_name.substr(0, value_name.size() - FRIENDLY_NAME_SUFFIX.size());
  if (value_name.ends_with(COMPANY_SUFFIX)) return value_name.substr(0, value_name.size() - COMPANY_SUFFIX.size());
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
  for (std::string_view path : BAM_KEYS) {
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
  auto root = open_quietly(registry, RegistryHive::current_user, USER_ASSIST_KEY);
  if (!root) return 0;
  std::uint64_t traces = 0;
  for (const std::string& guid : (*root)->subkey_names()) {
    auto count = open_quietly(registry, RegistryHive::current_user,
                              std::string(USER_ASSIST_KEY) + "\\" + guid + "\\Count");
    if (!count) continue;
    for (const platform::RegistryValue& value : (*count)->values()) {
      const std::string name = rot13(value.name);
      if (name.starts_with(COUNTER_PREFIX)) continue;
      const std::optional<std::int64_t> last_run =
          value.data.size() >= USER_ASSIST_TIMED_SIZE ? registry_filetime(value.data, USER_ASSIST_TIME_OFFSET)
                                                    : std::nullopt;
      sink(LABEL_USER_ASSIST, userassist_path(name, env), last_run);
      ++traces;
    }
  }
  return traces;
}

std::uint64_t read_muicache(const platform::Registry& registry, const TraceSink& sink) {
  std::uint64_t traces = 0;
  for (std::string_view path : MUI_CACHE_KEYS) {
    auto key = open_quietly(registry, RegistryHive::current_user, path);
    if (!key) continue;
    std::set<std::string> seen;
    for (const platform::RegistryValue& value : (*key)->values()) {
      if (value.name.starts_with('@') || core::ascii_lower(value.name) == "langid") continue;
      const std::string_view program = muicache_path(value.name);
      if (!seen.insert(core::to_lower(program)).second) continue;
      sink(LABEL_MUI_CACHE, program, std::nullopt);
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
  constexpr Source SOURCES[] = {
      {RegistryHive::current_user, "\\Compatibility Assistant\\Store", LABEL_STORE},
      {RegistryHive::current_user, "\\Layers", LABEL_LAYERS},
      {RegistryHive::local_machine, "\\Layers", LABEL_LAYERS},
  };
  std::uint64_t traces = 0;
  for (const Source& source : SOURCES) {
    auto key = open_quietly(registry, source.hive, std::string(APP_COMPAT_FLAGS) + std::string(source.subkey));
    if (!key) continue;
    for (const platform::RegistryValue& value : (*key)->values()) {
      sink(source.label, value.name, std::nullopt);
      ++traces;
    }
  }
  return traces;
}

std::uint64_t read_recent_jars(const platform::Registry& registry, const TraceSink& sink) {
  auto key = open_quietly(registry, RegistryHive::current_user, RECENT_JARS_KEY);
  if (!key) return 0;
  std::uint64_t traces = 0;
  for (const platform::RegistryValue& value : (*key)->values()) {
    if (is_order_list(value.name)) continue;
    const std::string name = recent_doc_name(value.data);
    if (name.empty()) continue;
    sink(LABEL_RECENT_DOCS, name, std::nullopt);
    ++traces;
  }
  return traces;
}

std::uint64_t read_dialog_history(const platform::Registry& registry, const TraceSink& sink) {
  constexpr std::string_view TRACKED_EXTENSIONS[] = {"jar", "exe"};
  std::uint64_t traces = 0;
  for (std::string_view extension : TRACKED_EXTENSIONS) {
    auto key = open_quietly(registry, RegistryHive::current_user, std::string(DIALOG_HISTORY_KEY) + std::string(extension));
    if (!key) continue;
    const std::string suffix = "." + std::string(extension);
    for (const platform::RegistryValue& value : (*key)->values()) {
      if (is_order_list(value.name)) continue;
      for (const std::string& name : item_list_names(value.data, suffix)) {
        sink(LABEL_DIALOG_HISTORY, name, std::nullopt);
        ++traces;
      }
    }
  }
  return traces;
}

}  // namespace corvid::scan
