// Step: running processes and game memory. Cheat tools and trace cleaners among the
// running processes, then every Minecraft client: its Java agents, its loaded modules
// and its memory.
#include "scan/processes.hpp"

#include <fmt/format.h>

#include <set>

#include "scan/context.hpp"
#include "core/text.hpp"
#include "scan/steps.hpp"

namespace corvid::scan {
namespace {

constexpr std::string_view SNAPSHOT_FAILED = "CreateToolhelp32Snapshot(procesy) nie powiodl sie";
constexpr std::string_view FIRST_ENTRY_FAILED = "Process32FirstW nie powiodl sie";
constexpr std::string_view NO_MODULE_LIST = "brak dostepu do listy modulow procesu {} (pid {})";
constexpr std::uint32_t IDLE_PROCESS_ID = 0;
constexpr std::uint32_t SYSTEM_PROCESS_ID = 4;

}  // namespace

core::StepResult scan_processes(const signatures::Signatures& signatures, const platform::Processes& processes,
                                const MonotonicClock& clock) {
  core::StepResult result;
  const auto listed = processes.list_processes();
  if (!listed) {
    result.errors.emplace_back(listed.error() == platform::ProcessListError::snapshot ? SNAPSHOT_FAILED
                                                                                      : FIRST_ENTRY_FAILED);
    return result;
  }
  core::add_stat(result, "processes", listed->size());

  const std::uint32_t own_pid = processes.current_process_id();
  std::set<std::string> examined_keys;
  std::vector<JavaProcess> java_processes;
  for (const platform::ProcessEntry& entry : *listed) {
    if (entry.pid == own_pid || entry.pid == IDLE_PROCESS_ID || entry.pid == SYSTEM_PROCESS_ID) continue;
    const std::string name_lower = core::to_lower(entry.exe_name);
    const std::optional<std::string> image = processes.image_path(entry.pid);
    const std::string image_lower = image ? core::to_lower(*image) : std::string();
    const std::string key = image_lower.empty() ? name_lower : image_lower;
    if (examined_keys.insert(key).second) {
      const std::string match_text = name_lower + " " + image_lower;
      if (auto finding = judge_process(signatures, entry.exe_name, entry.pid, match_text, image ? *image : entry.exe_name))
        result.findings.push_back(std::move(*finding));
    }
    bool is_java = is_java_name(name_lower, processes.java_executable_names());
    if (!is_java && java_path_candidate(image_lower)) {
      const auto modules = processes.list_modules(entry.pid);
      is_java = modules && has_module_named(*modules, processes.jvm_module_name());
    }
    if (is_java) java_processes.push_back({entry.exe_name, entry.pid, image});
  }

  core::add_stat(result, "java_processes", java_processes.size());
  core::add_stat(result, "memory_mb_scanned", 0);
  if (java_processes.empty()) {
    result.findings.push_back(minecraft_not_running_finding());
    return result;
  }

  const NeedleSet needles = compile_needles(signatures);
  MemoryRun run(signatures, needles, clock);
  for (const JavaProcess& process : java_processes) {
    const std::string home = process.image_path ? java_home(core::to_lower(*process.image_path)) : std::string();
    const std::optional<std::string> command_line = processes.read_command_line(process.pid);
    if (command_line && !command_line->empty() && !is_minecraft_client(core::to_lower(*command_line))) {
      result.findings.push_back(not_a_client_finding(process));
      continue;
    }
    if (const auto started = processes.creation_time(process.pid)) {
      if (!result.game_started || *started < *result.game_started) result.game_started = started;
    }
    if (command_line) {
      for (const std::string& agent : extract_agents(*command_line)) {
        if (auto finding = judge_agent(signatures, process.pid, agent)) result.findings.push_back(std::move(*finding));
      }
    }
    if (const auto modules = processes.list_modules(process.pid)) {
      judge_modules(signatures, process, home, *modules, result.findings);
    } else {
      result.errors.push_back(fmt::format(NO_MODULE_LIST, process.exe_name, process.pid));
    }
    scan_process_memory(processes, process, run, result);
  }
  finish_memory_scan(run, result);
  return result;
}

core::StepResult scan_processes_and_memory(const scan::ScanContext& context) {
  return scan_processes(context.signatures, context.services->processes, steady_clock_source());
}

}  // namespace corvid::scan
