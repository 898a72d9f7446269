#pragma once
// Running processes as the system reports them: the process list, image paths, command
// lines, loaded modules, and read-only access to memory. win32/ and posix/ implement it;
// tests hand in recorded answers. Nothing here ever writes to, suspends or injects into
// another process.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::platform {

struct ProcessEntry {
  std::string exe_name;  // as listed, UTF-8
  std::uint32_t pid = 0;
  bool operator==(const ProcessEntry&) const = default;
};

struct ModuleEntry {
  std::string name;  // file name of the loaded module
  std::string path;  // its full path
  bool operator==(const ModuleEntry&) const = default;
};

// Region states and protections in the Windows encoding, which the memory rules use on
// every system (the posix side maps its permissions onto them).
inline constexpr std::uint32_t MEM_STATE_COMMIT = 0x1000;
inline constexpr std::uint32_t MEM_STATE_FREE = 0x10000;
inline constexpr std::uint32_t PROT_NOACCESS = 0x01;
inline constexpr std::uint32_t PROT_READONLY = 0x02;
inline constexpr std::uint32_t PROT_READWRITE = 0x04;
inline constexpr std::uint32_t PROT_WRITECOPY = 0x08;
inline constexpr std::uint32_t PROT_EXECUTE = 0x10;
inline constexpr std::uint32_t PROT_EXECUTE_READ = 0x20;
inline constexpr std::uint32_t PROT_EXECUTE_READWRITE = 0x40;
inline constexpr std::uint32_t PROT_EXECUTE_WRITECOPY = 0x80;
inline constexpr std::uint32_t PROT_GUARD = 0x100;

struct MemoryRegion {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::uint32_t state = 0;
  std::uint32_t protection = 0;
  bool operator==(const MemoryRegion&) const = default;
};

struct MemoryRead {
  bool ok = false;
  std::size_t transferred = 0;  // may be non-zero on a failed (partial) read
};

// One process opened for query and read access; the handle closes with the object.
class ProcessMemory {
 public:
  virtual ~ProcessMemory() = default;
  // The region holding `address`, or the next one above it; nothing when the query fails.
  virtual std::optional<MemoryRegion> query(std::uint64_t address) = 0;
  // Reads up to out.size() bytes at `address`.
  virtual MemoryRead read(std::uint64_t address, std::span<std::uint8_t> out) = 0;
};

enum class ProcessListError { snapshot, first_entry };

class Processes {
 public:
  virtual ~Processes() = default;

  virtual std::uint32_t current_process_id() const = 0;
  virtual std::expected<std::vector<ProcessEntry>, ProcessListError> list_processes() const = 0;
  // Full path of the executable; nothing when the process cannot be opened or asked.
  virtual std::optional<std::string> image_path(std::uint32_t pid) const = 0;
  virtual std::optional<std::string> read_command_line(std::uint32_t pid) const = 0;
  // Nothing when the module list cannot be taken.
  virtual std::optional<std::vector<ModuleEntry>> list_modules(std::uint32_t pid) const = 0;
  // Nothing when the process cannot be opened for reading.
  virtual std::unique_ptr<ProcessMemory> open_memory(std::uint32_t pid) const = 0;
  // When the process started, in Unix seconds; nothing when it cannot be asked.
  virtual std::optional<std::int64_t> creation_time(std::uint32_t pid) const = 0;
  // The logon session the process belongs to; nothing when it cannot be asked.
  virtual std::optional<std::uint32_t> session_id(std::uint32_t pid) const = 0;

  // How this system names a Java runtime: the executables that are Java by name, and the
  // module that marks a Java virtual machine inside a process (compared without regard to
  // the case of ASCII letters).
  virtual std::span<const std::string_view> java_executable_names() const = 0;
  virtual std::string_view jvm_module_name() const = 0;
};

// The process services of this system (win32 or posix); lives for the whole process.
const Processes& real_processes();

inline constexpr std::string_view WINDOWS_JAVA_EXECUTABLES[] = {"javaw.exe", "java.exe"};
inline constexpr std::string_view WINDOWS_JVM_MODULE = "jvm.dll";

}  // namespace corvid::platform
