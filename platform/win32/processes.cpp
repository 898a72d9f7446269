// Windows answers for the process services: toolhelp snapshots, the image path, the
// command line through the native query (or the process parameters where that query is
// unknown), and read-only memory access. Every handle has an owner, so each process's
// handles are closed before the next process is looked at.
#include <cstring>
#include <vector>

#include "core/byte_reader.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/processes.hpp"
#include "platform/process_blocks.hpp"
#include "platform/win32/win.hpp"
// After windows.h, which it needs.
#include <tlhelp32.h>

namespace corvid::platform {
namespace {

using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

constexpr ULONG PROCESS_BASIC_INFORMATION_CLASS = 0;
constexpr ULONG PROCESS_COMMAND_LINE_INFORMATION = 60;
constexpr LONG STATUS_INVALID_INFO_CLASS_CODE = static_cast<LONG>(0xC0000003);
constexpr std::size_t BASIC_INFORMATION_BYTES = 48;  // PROCESS_BASIC_INFORMATION, 64-bit
constexpr std::size_t PEB_ADDRESS_OFFSET = 8;
constexpr DWORD IMAGE_PATH_UNITS = 1024;
constexpr int MODULE_SNAPSHOT_TRIES = 3;

NtQueryInformationProcessFn query_information_process() {
  static const auto function = reinterpret_cast<NtQueryInformationProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  return function;
}

std::string from_wide_array(const wchar_t* text, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && text[length] != L'\0') ++length;
  return win32::narrow(std::wstring_view(text, length));
}

std::optional<std::vector<std::uint8_t>> read_exact(HANDLE process, std::uint64_t address, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  SIZE_T got = 0;
  if (!ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)), bytes.data(),
                         size, &got) ||
      got != size) {
    return std::nullopt;
  }
  return bytes;
}

// Basic information -> environment block -> process parameters -> command line text.
std::optional<std::string> command_line_from_parameters(std::uint32_t pid) {
  const auto query = query_information_process();
  if (query == nullptr) return std::nullopt;
  win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  std::vector<std::uint8_t> basic(BASIC_INFORMATION_BYTES);
  ULONG returned = 0;
  if (query(process.get(), PROCESS_BASIC_INFORMATION_CLASS, basic.data(), static_cast<ULONG>(basic.size()), &returned) < 0)
    return std::nullopt;
  const auto peb = core::ByteReader(basic).u64_le_at(PEB_ADDRESS_OFFSET);
  if (!peb || *peb == 0) return std::nullopt;
  const auto parameters_field = read_exact(process.get(), *peb + process_parameters::PEB_PARAMETERS_OFFSET, 8);
  if (!parameters_field) return std::nullopt;
  const auto parameters = core::ByteReader(*parameters_field).u64_le_at(0);
  if (!parameters || *parameters == 0) return std::nullopt;
  const auto text_field = read_exact(process.get(), *parameters + process_parameters::PARAMETERS_COMMAND_LINE_OFFSET,
                                     process_parameters::UNICODE_STRING_BYTES);
  if (!text_field) return std::nullopt;
  const auto location = process_parameters::unicode_string(*text_field);
  if (!location) return std::nullopt;
  if (location->length_bytes == 0 || location->address == 0) return std::string();
  const auto text = read_exact(process.get(), location->address, location->length_bytes);
  if (!text) return std::nullopt;
  return core::utf8_from_utf16le(*text);
}

class Win32ProcessMemory final : public ProcessMemory {
 public:
  explicit Win32ProcessMemory(win32::UniqueHandle process) : process_(std::move(process)) {}

  std::optional<MemoryRegion> query(std::uint64_t address) override {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQueryEx(process_.get(), reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)), &info,
                       sizeof info) == 0) {
      return std::nullopt;
    }
    return MemoryRegion{reinterpret_cast<std::uintptr_t>(info.BaseAddress), info.RegionSize, info.State,
                        info.Protect};
  }

  MemoryRead read(std::uint64_t address, std::span<std::uint8_t> out) override {
    SIZE_T got = 0;
    const BOOL ok = ReadProcessMemory(process_.get(), reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)),
                                      out.data(), out.size(), &got);
    return {ok != FALSE, static_cast<std::size_t>(got)};
  }

 private:
  win32::UniqueHandle process_;
};

class Win32Processes final : public Processes {
 public:
  std::uint32_t current_process_id() const override { return GetCurrentProcessId(); }

  std::expected<std::vector<ProcessEntry>, ProcessListError> list_processes() const override {
    win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return std::unexpected(ProcessListError::snapshot);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry)) return std::unexpected(ProcessListError::first_entry);
    std::vector<ProcessEntry> entries;
    do {
      entries.push_back({from_wide_array(entry.szExeFile, MAX_PATH), entry.th32ProcessID});
      entry.dwSize = sizeof entry;
    } while (Process32NextW(snapshot.get(), &entry));
    return entries;
  }

  std::optional<std::string> image_path(std::uint32_t pid) const override {
    win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return std::nullopt;
    std::vector<wchar_t> path(IMAGE_PATH_UNITS);
    DWORD units = IMAGE_PATH_UNITS;
    if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &units)) return std::nullopt;
    return win32::narrow(std::wstring_view(path.data(), units < IMAGE_PATH_UNITS ? units : IMAGE_PATH_UNITS));
  }

  std::optional<std::string> read_command_line(std::uint32_t pid) const override {
    const auto query = query_information_process();
    if (query == nullptr) return std::nullopt;
    win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return std::nullopt;
    std::uint64_t size = command_line_query::FIRST_BUFFER_BYTES;
    for (int attempt = 1;; ++attempt) {
      std::vector<std::uint8_t> buffer(command_line_query::buffer_bytes(size), 0);
      ULONG reported = 0;
      const LONG status = query(process.get(), PROCESS_COMMAND_LINE_INFORMATION, buffer.data(),
                                static_cast<ULONG>(buffer.size()), &reported);
      if (status >= 0) {
        return command_line_query::decode(buffer, reinterpret_cast<std::uintptr_t>(buffer.data()));
      }
      // Older Windows releases (and Wine) do not know this query; the process
      // parameters hold the same text.
      if (attempt == 1 && status == STATUS_INVALID_INFO_CLASS_CODE) {
        process.reset();
        return command_line_from_parameters(pid);
      }
      const auto next = command_line_query::next_size(attempt, size, reported);
      if (!next) return std::nullopt;
      size = *next;
    }
  }

  std::optional<std::vector<ModuleEntry>> list_modules(std::uint32_t pid) const override {
    win32::UniqueHandle snapshot;
    for (int attempt = 0; attempt < MODULE_SNAPSHOT_TRIES && !snapshot.valid(); ++attempt)
      snapshot.reset(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid));
    if (!snapshot.valid()) return std::nullopt;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!Module32FirstW(snapshot.get(), &entry)) return std::nullopt;
    std::vector<ModuleEntry> modules;
    do {
      modules.push_back({from_wide_array(entry.szModule, MAX_MODULE_NAME32 + 1), from_wide_array(entry.szExePath, MAX_PATH)});
      entry.dwSize = sizeof entry;
    } while (Module32NextW(snapshot.get(), &entry));
    return modules;
  }

  std::unique_ptr<ProcessMemory> open_memory(std::uint32_t pid) const override {
    win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process.valid()) return nullptr;
    return std::make_unique<Win32ProcessMemory>(std::move(process));
  }

  std::optional<std::int64_t> creation_time(std::uint32_t pid) const override {
    win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
    const std::uint64_t filetime = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    if (filetime < core::FILETIME_UNIX_EPOCH) return std::nullopt;  // the idle and system processes answer 0
    return core::filetime_to_unix(filetime);
  }

  std::optional<std::uint32_t> session_id(std::uint32_t pid) const override {
    DWORD session = 0;
    if (!ProcessIdToSessionId(pid, &session)) return std::nullopt;
    return session;
  }

  std::span<const std::string_view> java_executable_names() const override { return WINDOWS_JAVA_EXECUTABLES; }
  std::string_view jvm_module_name() const override { return WINDOWS_JVM_MODULE; }
};

}  // namespace

const Processes& real_processes() {
  static const Win32Processes processes;
  return processes;
}

}  // namespace corvid::platform
