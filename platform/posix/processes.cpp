// Linux answers for the process services, all through /proc: the name from `comm` (or
// the executable's file name when `comm` is its cut-off form), the image path from
// `exe`, the command line from `cmdline`, modules and regions from `maps`, and reads
// through `mem`. Java goes by its Linux names here: `java`, and libjvm.so for jvm.dll.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "core/text.hpp"
#include "platform/proc_maps.hpp"
#include "platform/processes.hpp"

namespace corvid::platform {
namespace {

constexpr std::string_view JAVA_EXECUTABLES[] = {"java"};
constexpr std::string_view JVM_MODULE = "libjvm.so";
// Longest command line read; /proc answers the whole argument area, which the kernel caps.
constexpr std::size_t MAX_COMMAND_LINE_BYTES = 8 * 1024 * 1024;

std::string proc_path(std::uint32_t pid, std::string_view leaf) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  char block[65536];
  while (text.size() < limit && file.read(block, sizeof block).gcount() > 0) {
    text.append(block, static_cast<std::size_t>(file.gcount()));
  }
  if (file.bad()) return std::nullopt;
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Fields of /proc/PID/stat, counted from 1 as proc(5) does.
constexpr std::size_t STAT_SESSION = 6;
constexpr std::size_t STAT_START_TIME = 22;

// One numeric field; the name in field 2 may hold spaces and parentheses, so counting
// starts after its last ')'.
std::optional<std::uint64_t> stat_field(std::string_view stat, std::size_t field) {
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || field < 3) return std::nullopt;
  std::string_view rest = stat.substr(name_end + 1);
  for (std::size_t index = 3;; ++index) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (index == field) {
      std::uint64_t value = 0;
      const auto [at, err] = std::from_chars(rest.data(), rest.data() + end, value);
      if (err != std::errc() || at != rest.data() + end) return std::nullopt;
      return value;
    }
    rest.remove_prefix(end);
  }
}

// The boot time in Unix seconds ("btime" of /proc/stat).
std::optional<std::int64_t> boot_time() {
  const auto stat = read_small_file("/proc/stat", 1 << 20);
  if (!stat) return std::nullopt;
  const std::size_t at = stat->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  std::int64_t value = 0;
  const char* begin = stat->data() + at + 7;
  const auto [end, err] = std::from_chars(begin, stat->data() + stat->size(), value);
  if (err != std::errc() || end == begin) return std::nullopt;
  return value;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class PosixProcessMemory final : public ProcessMemory {
 public:
  PosixProcessMemory(int fd, std::vector<MemoryRegion> regions) : fd_(fd), regions_(std::move(regions)) {}

  std::optional<MemoryRegion> query(std::uint64_t address) override { return region_at(regions_, address); }

  MemoryRead read(std::uint64_t address, std::span<std::uint8_t> out) override {
    MemoryRead result;
    while (result.transferred < out.size()) {
      const std::uint64_t at = address + result.transferred;
      if (at > static_cast<std::uint64_t>(INT64_MAX)) return result;
      const ssize_t n = pread(fd_.get(), out.data() + result.transferred, out.size() - result.transferred,
                              static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return result;
      result.transferred += static_cast<std::size_t>(n);
    }
    result.ok = true;
    return result;
  }

 private:
  FileDescriptor fd_;
  std::vector<MemoryRegion> regions_;
};

class PosixProcesses final : public Processes {
 public:
  std::uint32_t current_process_id() const override { return static_cast<std::uint32_t>(getpid()); }

  std::expected<std::vector<ProcessEntry>, ProcessListError> list_processes() const override {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    if (ec) return std::unexpected(ProcessListError::snapshot);
    std::vector<std::uint32_t> pids;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      std::uint32_t pid = 0;
      const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
      if (err == std::errc() && end == name.data() + name.size()) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<ProcessEntry> entries;
    for (std::uint32_t pid : pids) {
      auto comm = read_small_file(proc_path(pid, "comm"), 256);
      if (!comm) continue;  // exited meanwhile
      if (!comm->empty() && comm->back() == '\n') comm->pop_back();
      std::string name = *comm;
      // comm keeps 15 bytes; the executable's file name restores a cut-off name.
      if (const auto exe = image_path(pid)) {
        const std::string base = std::filesystem::path(*exe).filename().string();
        if (name.size() == 15 && base.size() > 15 && base.starts_with(name)) name = base;
      }
      entries.push_back({core::sanitize_utf8(name), pid});
    }
    if (entries.empty()) return std::unexpected(ProcessListError::first_entry);
    return entries;
  }

  std::optional<std::string> image_path(std::uint32_t pid) const override {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(proc_path(pid, "exe"), ec);
    if (ec || target.empty()) return std::nullopt;
    return core::sanitize_utf8(target.string());
  }

  std::optional<std::string> read_command_line(std::uint32_t pid) const override {
    auto raw = read_small_file(proc_path(pid, "cmdline"), MAX_COMMAND_LINE_BYTES);
    if (!raw) return std::nullopt;
    while (!raw->empty() && raw->back() == '\0') raw->pop_back();
    std::replace(raw->begin(), raw->end(), '\0', ' ');
    return core::sanitize_utf8(*raw);
  }

  std::optional<std::vector<ModuleEntry>> list_modules(std::uint32_t pid) const override {
    const auto maps = read_small_file(proc_path(pid, "maps"), 64 * 1024 * 1024);
    if (!maps || maps->empty()) return std::nullopt;
    return modules_from_maps(*maps);
  }

  std::unique_ptr<ProcessMemory> open_memory(std::uint32_t pid) const override {
    const int fd = open(proc_path(pid, "mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    FileDescriptor owner(fd);
    // The regions as they stand now; a region that goes away later fails its reads.
    const auto maps = read_small_file(proc_path(pid, "maps"), 64 * 1024 * 1024);
    if (!maps) return nullptr;
    return std::make_unique<PosixProcessMemory>(owner.release(), regions_from_maps(*maps));
  }

  std::optional<std::int64_t> creation_time(std::uint32_t pid) const override {
    const auto stat = read_small_file(proc_path(pid, "stat"), 4096);
    const auto boot = boot_time();
    if (!stat || !boot) return std::nullopt;
    const auto ticks = stat_field(*stat, STAT_START_TIME);
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (!ticks || ticks_per_second <= 0) return std::nullopt;
    return *boot + static_cast<std::int64_t>(*ticks / static_cast<std::uint64_t>(ticks_per_second));
  }

  std::optional<std::uint32_t> session_id(std::uint32_t pid) const override {
    const auto stat = read_small_file(proc_path(pid, "stat"), 4096);
    if (!stat) return std::nullopt;
    const auto session = stat_field(*stat, STAT_SESSION);
    if (!session || *session > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*session);
  }

  std::span<const std::string_view> java_executable_names() const override { return JAVA_EXECUTABLES; }
  std::string_view jvm_module_name() const override { return JVM_MODULE; }
};

}  // namespace

const Processes& real_processes() {
  static const PosixProcesses processes;
  return processes;
}

}  // namespace corvid::platform
