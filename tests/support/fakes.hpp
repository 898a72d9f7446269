#pragma once
// Recorded answers for the platform services, and a scripted console.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

struct FakeServices {
  FakeSystem system;
  NoNetwork http;
  FakeProcesses processes;
  FakeEventLog event_log;
  platform::Services services{system, http, processes, event_log};
};

}  // namespace corvid::testing
