#pragma once
// The rules of the process step, pure: process names and paths, Java recognition,
// client or not, Java agents and loaded modules in, findings out.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "platform/processes.hpp"
#include "signatures/signatures.hpp"

namespace corvid::scan {

struct JavaProcess {
  std::string exe_name;
  std::uint32_t pid = 0;
  std::optional<std::string> image_path;
  bool operator==(const JavaProcess&) const = default;
};

// The path shown in findings: the image path when known, else the executable name.
std::string path_text(const JavaProcess& process);

// A known client or tool, or a trace cleaner, for a running process.
std::optional<core::Finding> judge_process(const signatures::Signatures& signatures, std::string_view exe_name,
                                           std::uint32_t pid, std::string_view match_text,
                                           std::string_view path_text);

// Java by name, or by a Java-looking path outside Windows' own folders (the module list
// is asked only then, through `has_jvm_module`).
bool is_java_name(std::string_view lowered_name, std::span<const std::string_view> java_names);
bool java_path_candidate(std::string_view lowered_image_path);
bool has_module_named(const std::vector<platform::ModuleEntry>& modules, std::string_view name);

// The folder a Java runtime lives in: the image's folder, or its parent for "bin".
std::string java_home(std::string_view lowered_image_path);

// A lower-cased command line without client markers, or with a server marker, is no
// Minecraft client.
bool is_minecraft_client(std::string_view lowered_command_line);
// The info finding for a Java process that is not a Minecraft client.
core::Finding not_a_client_finding(const JavaProcess& process);

// The agents of every "-javaagent:" on the command line, letter case kept.
std::vector<std::string> extract_agents(std::string_view command_line);
// An agent named like a client, or an agent that is not on the allowed list.
std::optional<core::Finding> judge_agent(const signatures::Signatures& signatures, std::uint32_t pid,
                                         std::string_view agent);

// The module findings of one client process, in list order.
void judge_modules(const signatures::Signatures& signatures, const JavaProcess& process,
                   std::string_view java_home_lower, const std::vector<platform::ModuleEntry>& modules,
                   std::vector<core::Finding>& findings);

inline constexpr std::size_t MAX_FOREIGN_MODULE_FINDINGS = 15;

}  // namespace corvid::scan
