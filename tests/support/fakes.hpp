#pragma once
// Recorded answers for the platform services, and a scripted console.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "platform/console.hpp"
#include "platform/services.hpp"

namespace corvid::testing {

class FakeSystem final : public platform::SystemFacts {
 public:
  bool elevated = false;
  std::uint64_t filetime = 116'444'736'000'000'000ULL + 1'700'000'000ULL * 10'000'000ULL;
  std::uint64_t ticks_ms = 18'000'500;  // five hours: long past any restart finding
  std::optional<platform::OsVersion> version = platform::OsVersion{"Windows 10 Pro", "19045"};
  std::map<std::string, std::filesystem::path> environment;
  bool accept_relaunch = false;
  mutable std::vector<std::string> relaunch_requests;

  bool is_elevated() const override { return elevated; }
  std::uint64_t now_filetime() const override { return filetime; }
  std::uint64_t tick_count_ms() const override { return ticks_ms; }
  std::optional<platform::OsVersion> os_version() const override { return version; }
  std::optional<std::filesystem::path> env_path(std::string_view name) const override {
    auto it = environment.find(std::string(name));
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }
  bool relaunch_elevated(std::string_view parameters) const override {
    relaunch_requests.emplace_back(parameters);
    return accept_relaunch;
  }
};

class ScriptedConsole final : public platform::Console {
 public:
  explicit ScriptedConsole(std::deque<std::string> input = {}) : input_(std::move(input)) {}

  void write(std::string_view utf8) override { output += utf8; }
  void flush() override { ++flushes; }
  std::optional<std::string> read_line() override {
    if (input_.empty()) return std::nullopt;
    std::string line = std::move(input_.front());
    input_.pop_front();
    return line;
  }

  std::string output;
  int flushes = 0;

 private:
  std::deque<std::string> input_;
};

// A network that is never there: every request fails to connect.
class NoNetwork final : public platform::HttpClient {
 public:
  std::expected<std::unique_ptr<platform::HttpResponse>, platform::HttpError> send(
      const platform::HttpRequest& request, const platform::HttpSettings&) const override {
    return std::unexpected(platform::HttpError{request.url, platform::HttpErrorKind::connection_failed, {}, {}});
  }
};

// A recorded region: its bytes, or a size that differs from them (zero, wrapping).
struct FakeRegion {
  std::uint64_t base = 0;
  std::string bytes;
  std::uint32_t protection = platform::PROT_READWRITE;
  std::uint32_t state = platform::MEM_STATE_COMMIT;
  std::optional<std::uint64_t> size = std::nullopt;  // defaults to bytes.size()
  bool vanished = false;                             // queried, but every read fails
  std::uint64_t region_size() const { return size ? *size : bytes.size(); }
};

struct FakeProcess {
  std::string exe_name;
  std::uint32_t pid = 0;
  std::optional<std::string> image_path = std::nullopt;
  std::optional<std::string> command_line = std::nullopt;
  std::optional<std::vector<platform::ModuleEntry>> modules = std::vector<platform::ModuleEntry>{};
  bool memory_opens = true;
  std::vector<FakeRegion> regions = {};  // in ascending address order
  std::optional<std::int64_t> created = std::nullopt;  // Unix seconds
  std::optional<std::uint32_t> session = std::nullopt;
};

class FakeProcessMemory final : public platform::ProcessMemory {
 public:
  explicit FakeProcessMemory(const FakeProcess& process, std::vector<std::uint64_t>& reads)
      : process_(process), reads_(reads) {}
  std::optional<platform::MemoryRegion> query(std::uint64_t address) override {
    for (const FakeRegion& r : process_.regions) {
      if (r.base + r.region_size() > address || r.base >= address)
        return platform::MemoryRegion{r.base, r.region_size(), r.state, r.protection};
    }
    return std::nullopt;
  }
  platform::MemoryRead read(std::uint64_t address, std::span<std::uint8_t> out) override {
    reads_.push_back(address);
    for (const FakeRegion& r : process_.regions) {
      if (address < r.base || address - r.base >= r.bytes.size()) continue;
      if (r.vanished) return {};
      const std::size_t available = r.bytes.size() - static_cast<std::size_t>(address - r.base);
      const std::size_t n = std::min(available, out.size());
      std::memcpy(out.data(), r.bytes.data() + (address - r.base), n);
      return {n == out.size(), n};
    }
    return {};
  }

 private:
  const FakeProcess& process_;
  std::vector<std::uint64_t>& reads_;
};

class FakeProcesses final : public platform::Processes {
 public:
  std::uint32_t own_pid = 4242;
  std::optional<platform::ProcessListError> list_error;
  std::vector<FakeProcess> processes;
  mutable std::vector<std::uint64_t> reads;  // addresses of every memory read, in order
  mutable std::vector<std::uint32_t> module_queries;

  std::uint32_t current_process_id() const override { return own_pid; }
  std::expected<std::vector<platform::ProcessEntry>, platform::ProcessListError> list_processes() const override {
    if (list_error) return std::unexpected(*list_error);
    std::vector<platform::ProcessEntry> entries;
    for (const FakeProcess& p : processes) entries.push_back({p.exe_name, p.pid});
    return entries;
  }
  std::optional<std::string> image_path(std::uint32_t pid) const override {
    const FakeProcess* p = find(pid);
    return p ? p->image_path : std::nullopt;
  }
  std::optional<std::string> read_command_line(std::uint32_t pid) const override {
    const FakeProcess* p = find(pid);
    return p ? p->command_line : std::nullopt;
  }
  std::optional<std::vector<platform::ModuleEntry>> list_modules(std::uint32_t pid) const override {
    module_queries.push_back(pid);
    const FakeProcess* p = find(pid);
    return p ? p->modules : std::nullopt;
  }
  std::unique_ptr<platform::ProcessMemory> open_memory(std::uint32_t pid) const override {
    const FakeProcess* p = find(pid);
    if (p == nullptr || !p->memory_opens) return nullptr;
    return std::make_unique<FakeProcessMemory>(*p, reads);
  }
  std::optional<std::int64_t> creation_time(std::uint32_t pid) const override {
    const FakeProcess* p = find(pid);
    return p ? p->created : std::nullopt;
  }
  std::optional<std::uint32_t> session_id(std::uint32_t pid) const override {
    const FakeProcess* p = find(pid);
    return p ? p->session : std::nullopt;
  }
  std::span<const std::string_view> java_executable_names() const override {
    return platform::WINDOWS_JAVA_EXECUTABLES;
  }
  std::string_view jvm_module_name() const override { return platform::WINDOWS_JVM_MODULE; }

 private:
  const FakeProcess* find(std::uint32_t pid) const {
    for (const FakeProcess& p : processes)
      if (p.pid == pid) return &p;
    return nullptr;
  }
};

// A recorded registry: keys by hive and path (letter case ignored, as Windows does), each
// with its values in enumeration order. A key's subkeys are the recorded keys one level
// below it, in the order they were added. `errors` makes an open fail.
class FakeRegistry final : public platform::Registry {
 public:
  struct Key {
    platform::RegistryHive hive;
    std::string path;
    std::vector<platform::RegistryValue> values;
  };

  // Adds (or finds) a key; its parents are added too so that enumeration reaches it.
  Key& key(platform::RegistryHive hive, std::string_view path) {
    const std::size_t cut = path.rfind('\\');
    if (cut != std::string_view::npos) key(hive, path.substr(0, cut));
    if (Key* found = find(hive, path)) return *found;
    keys_.push_back(std::make_unique<Key>(Key{hive, std::string(path), {}}));
    return *keys_.back();
  }
  void add_value(platform::RegistryHive hive, std::string_view path, std::string name, std::uint32_t type,
                 std::vector<std::uint8_t> data) {
    key(hive, path).values.push_back({std::move(name), type, std::move(data)});
  }
  void fail(platform::RegistryHive hive, std::string_view path, platform::RegistryError error) {
    errors_.push_back({hive, core::ascii_lower(path), std::move(error)});
  }

  std::expected<std::unique_ptr<platform::RegistryKey>, platform::RegistryError> open(
      platform::RegistryHive hive, std::string_view path) const override {
    for (const auto& [h, p, error] : errors_)
      if (h == hive && p == core::ascii_lower(path)) return std::unexpected(error);
    const Key* found = find(hive, path);
    if (found == nullptr)
      return std::unexpected(platform::RegistryError{platform::RegistryErrorKind::not_found, "Nie mozna odnalezc klucza."});
    return std::make_unique<OpenKey>(*this, *found);
  }

 private:
  class OpenKey final : public platform::RegistryKey {
   public:
    OpenKey(const FakeRegistry& registry, const Key& key) : registry_(registry), key_(key) {}
    std::vector<std::string> subkey_names() const override {
      std::vector<std::string> names;
      const std::string prefix = core::ascii_lower(key_.path) + "\\";
      for (const auto& k : registry_.keys_) {
        const std::string lower = core::ascii_lower(k->path);
        if (k->hive != key_.hive || !lower.starts_with(prefix)) continue;
        const std::string rest = k->path.substr(prefix.size());
        if (!rest.empty() && rest.find('\\') == std::string::npos) names.push_back(rest);
      }
      return names;
    }
    std::vector<platform::RegistryValue> values() const override { return key_.values; }
    std::optional<platform::RegistryValue> value(std::string_view name) const override {
      for (const auto& v : key_.values)
        if (core::ascii_lower(v.name) == core::ascii_lower(name)) return v;
      return std::nullopt;
    }

   private:
    const FakeRegistry& registry_;
    const Key& key_;
  };

  Key* find(platform::RegistryHive hive, std::string_view path) const {
    for (auto& k : keys_)
      if (k->hive == hive && core::ascii_lower(k->path) == core::ascii_lower(path)) return k.get();
    return nullptr;
  }

  std::vector<std::unique_ptr<Key>> keys_;
  std::vector<std::tuple<platform::RegistryHive, std::string, platform::RegistryError>> errors_;
};

// Recorded drives: letters, their device paths, and the paths that exist (compared as
// written). `existence_checks` lists every path asked about, in order.
class FakeDrives final : public platform::Drives {
 public:
  std::uint32_t mask = 0;
  std::map<std::string, std::string> devices;  // "C:" -> "\\Device\\HarddiskVolume3"
  std::set<std::string> existing;
  mutable std::vector<std::string> existence_checks;

  std::uint32_t logical_drive_mask() const override { return mask; }
  std::optional<std::string> dos_device(std::string_view drive) const override {
    auto it = devices.find(std::string(drive));
    if (it == devices.end()) return std::nullopt;
    return it->second;
  }
  bool path_exists(std::string_view path) const override {
    existence_checks.emplace_back(path);
    return existing.contains(std::string(path));
  }
};

// A recorded change journal: the open and query answers, read answers served in order
// (an answer past the script is error 38, the end of the journal), and folder paths by
// file id. Every request and folder lookup is kept for the tests to check.
struct FakeUsnRead {
  std::string bytes;                       // the answer, copied into the caller's buffer
  std::optional<std::uint32_t> error = {};  // the read fails with this number instead
};

struct FakeJournal {
  std::optional<std::uint32_t> open_error;
  std::expected<platform::UsnJournalInfo, std::uint32_t> query = platform::UsnJournalInfo{};
  std::deque<FakeUsnRead> reads;
  std::map<std::uint64_t, std::string> folders;
  std::vector<platform::UsnReadRequest> requests;
  std::vector<std::uint64_t> folder_lookups;
  int opened = 0;
  int closed = 0;
};

class FakeVolume final : public platform::Volume {
 public:
  explicit FakeVolume(FakeJournal& journal) : journal_(journal) {}
  ~FakeVolume() override { ++journal_.closed; }
  std::expected<platform::UsnJournalInfo, std::uint32_t> query_usn_journal() override { return journal_.query; }
  std::expected<std::size_t, std::uint32_t> read_usn_journal(const platform::UsnReadRequest& request,
                                                             std::span<std::uint8_t> out) override {
    journal_.requests.push_back(request);
    if (journal_.reads.empty()) return std::unexpected(platform::ERROR_CODE_HANDLE_EOF);
    FakeUsnRead answer = std::move(journal_.reads.front());
    journal_.reads.pop_front();
    if (answer.error) return std::unexpected(*answer.error);
    const std::size_t n = std::min(answer.bytes.size(), out.size());
    std::memcpy(out.data(), answer.bytes.data(), n);
    return n;
  }
  std::optional<std::string> folder_path_by_id(std::uint64_t file_id) override {
    journal_.folder_lookups.push_back(file_id);
    auto it = journal_.folders.find(file_id);
    if (it == journal_.folders.end()) return std::nullopt;
    return it->second;
  }

 private:
  FakeJournal& journal_;
};

class FakeVolumes final : public platform::Volumes {
 public:
  mutable FakeJournal journal;
  mutable std::vector<char> opened_letters;
  std::expected<std::unique_ptr<platform::Volume>, std::uint32_t> open_volume(char letter) const override {
    opened_letters.push_back(letter);
    if (journal.open_error) return std::unexpected(*journal.open_error);
    ++journal.opened;
    return std::make_unique<FakeVolume>(journal);
  }
};

// Recorded event logs: per channel, the events it delivers or the error it gives.
// A channel that was not recorded fails like an unknown one.
class FakeEventLog final : public platform::EventLog {
 public:
  struct Query {
    std::string channel;
    std::string query;
    std::size_t limit = 0;
    bool operator==(const Query&) const = default;
  };
  std::map<std::string, std::expected<std::vector<std::string>, std::string>> channels;
  mutable std::vector<Query> queries;

  std::expected<std::vector<std::string>, std::string> read_event_log(std::string_view channel,
                                                                      std::string_view query,
                                                                      std::size_t limit) const override {
    queries.push_back({std::string(channel), std::string(query), limit});
    const auto it = channels.find(std::string(channel));
    if (it == channels.end()) return std::unexpected(std::string(channel) + ": nie ma takiego kanalu");
    if (!it->second) return it->second;
    std::vector<std::string> events = *it->second;
    if (events.size() > limit) events.resize(limit);
    return events;
  }
};

// An empty folder unless a test fills it; by default it answers as a system without
// Prefetch does.
class FakePrefetchFolder final : public platform::PrefetchFolder {
 public:
  std::optional<platform::FolderError> list_error{
      platform::FolderError{platform::FolderErrorKind::unavailable, "Prefetch Windows niedostepny na tym systemie"}};
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::map<std::string, std::string> read_errors;
  std::map<std::string, std::int64_t> created;
  std::set<std::string> read_only_names;

  std::expected<std::vector<std::string>, platform::FolderError> list_names() const override {
    if (list_error) return std::unexpected(*list_error);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    for (const auto& [name, error] : read_errors) names.push_back(name);
    std::reverse(names.begin(), names.end());  // the step sorts, whatever the system's order
    return names;
  }
  std::expected<std::vector<std::uint8_t>, std::string> read(std::string_view name) const override {
    if (auto it = read_errors.find(std::string(name)); it != read_errors.end()) return std::unexpected(it->second);
    return files.at(std::string(name));
  }
  std::optional<std::int64_t> creation_filetime(std::string_view name) const override {
    auto it = created.find(std::string(name));
    if (it == created.end()) return std::nullopt;
    return it->second;
  }
  bool read_only(std::string_view name) const override { return read_only_names.contains(std::string(name)); }
};

// Recorded service answers by name; a name not recorded answers as this system has no
// service manager, as Linux does.
class FakeServiceManager final : public platform::ServiceManager {
 public:
  std::map<std::string, std::expected<platform::ServiceStatus, platform::ServiceError>> services;
  mutable std::vector<std::string> queries;

  std::expected<platform::ServiceStatus, platform::ServiceError> query_service(std::string_view name) const override {
    queries.emplace_back(name);
    const auto it = services.find(std::string(name));
    if (it == services.end())
      return std::unexpected(platform::ServiceError{platform::ServiceErrorKind::unavailable,
                                                    "menedzer uslug Windows niedostepny na tym systemie"});
    return it->second;
  }
};

struct FakeServices {
  FakeSystem system;
  NoNetwork http;
  FakeProcesses processes;
  FakeRegistry registry;
  FakeDrives drives;
  FakeVolumes volumes;
  FakeEventLog event_log;
  FakePrefetchFolder prefetch_folder;
  FakeServiceManager service_manager;
  platform::Services services{system,  http,      processes,       registry,       drives,
                              volumes, event_log, prefetch_folder, service_manager};
};

}  // namespace corvid::testing
