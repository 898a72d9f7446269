#include "scan/process_checks.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.hpp"
#include "scan/signature_lookup.hpp"

namespace corvid::scan {
namespace {

using core::Category;
using core::Finding;
using core::Severity;

constexpr std::string_view CLIENT_PROCESS_DETAIL = "Uruchomiony proces {} pasuje do znanego narzedzia/cheatu \"{}\".";
constexpr std::string_view CLIENT_PROCESS_EVIDENCE = "pid {}";
constexpr std::string_view CLEANER_TITLE = "Narzedzie do czyszczenia sladow";
constexpr std::string_view CLEANER_DETAIL =
    "Uruchomiony proces {} wyglada na narzedzie do czyszczenia sladow / obejscia skanu ({}).";
constexpr std::string_view CLEANER_EVIDENCE = "pid {}, dopasowanie: {}";
constexpr std::string_view NOT_CLIENT_TITLE = "Proces Javy (nie klient Minecrafta)";
constexpr std::string_view NOT_CLIENT_DETAIL =
    "Proces {} (pid {}) nie wyglada na klienta Minecrafta (serwer / Gradle / inna aplikacja) - pominieto.";
constexpr std::string_view CLIENT_AGENT_DETAIL = "Minecraft uruchomiony z -javaagent pasujacym do cheatu \"{}\".";
constexpr std::string_view CLIENT_AGENT_EVIDENCE = "pid {}: -javaagent:{}";
constexpr std::string_view UNKNOWN_AGENT_TITLE = "Nieznany -javaagent w Minecrafcie";
constexpr std::string_view UNKNOWN_AGENT_DETAIL =
    "Minecraft (pid {}) uruchomiony z nieznanym agentem Java ({}). Agenty Java moga modyfikowac gre w locie "
    "(ghost client).";
constexpr std::string_view UNKNOWN_AGENT_EVIDENCE = "-javaagent:{}";
constexpr std::string_view CLIENT_MODULE_DETAIL =
    "W procesie gry ({}, pid {}) zaladowany jest DLL pasujacy do cheatu \"{}\".";
constexpr std::string_view CLEANER_MODULE_TITLE = "Podejrzana biblioteka w procesie gry";
constexpr std::string_view CLEANER_MODULE_DETAIL =
    "W procesie gry zaladowany jest {} ({}) - biblioteka uzywana m.in. przez autoclickery/makra.";
constexpr std::string_view TEMP_MODULE_TITLE = "DLL wstrzykniety z folderu tymczasowego";
constexpr std::string_view TEMP_MODULE_DETAIL =
    "W procesie gry ({}, pid {}) zaladowany jest {} z folderu tymczasowego - typowe dla wstrzykiwanych cheatow.";
constexpr std::string_view FOREIGN_MODULE_TITLE = "Obcy DLL w procesie gry";
constexpr std::string_view FOREIGN_MODULE_DETAIL =
    "W procesie gry ({}, pid {}) zaladowany jest nieznany DLL {} spoza Windows i folderu Javy.";
constexpr std::string_view MORE_MODULES_TITLE = "Wiecej obcych DLL w procesie gry";
constexpr std::string_view MORE_MODULES_DETAIL = "Kolejne {} nieznanych DLL w procesie gry (pid {}).";

constexpr std::string_view JAVA_PATH_WORDS[] = {"lunar", "feather", "badlion",  "minecraft", "java",
                                               "jre",   "jdk",     "labymod", "launcher",  "client"};
constexpr std::string_view SERVER_MARKERS[] = {"nogui",    "gradledaemon", "org.gradle.", "minecraft_server",
                                               "paperclip", "velocity",     "bungeecord",  "waterfall"};
constexpr std::string_view CLIENT_MARKERS[] = {
    "net.minecraft.client", "knotclient", "--assetindex", "--accesstoken", "--gamedir",
    "moonsworth",           "lunar",      "feather",      "badlion",       "launchwrapper",
    "cpw.mods",             "modlauncher", "quilt",       "minecraft",     "labymod"};
constexpr std::string_view ALLOWED_AGENTS[] = {
    "authlib-injector", "idea_rt", "jacoco",         "lunar",          "moonsworth", "ichor",
    "feather",          "badlion", "labymod",        "essential",      "optifine",   "jmx_prometheus",
    "yourkit",          "jprofiler", "async-profiler", "debugger-agent", "jetbrains",  "spark"};
constexpr std::string_view TEMP_FOLDER_MARKERS[] = {"\\appdata\\local\\temp\\", "\\windows\\temp\\", "\\temp\\"};
constexpr std::string_view ALLOWED_TEMP_LIBRARIES[] = {
    "lwjgl", "glfw",    "openal", "jemalloc", "jna",    "sqlite", "zstd",    "lz4",   "rocksdb", "jinput", "netty",  "discord",
    "conscrypt", "snappy", "brotli", "natives", "jansi", "imgui", "opus", "speex", "rnnoise", "lame", "jogl", "gluegen"};
constexpr std::string_view ALLOWED_MODULE_FOLDERS[] = {
    "\\windows\\",       "\\windowsapps\\",     "\\nvidia",         "nvidia corporation", "\\amd\\",
    "ati technologies",  "\\intel\\",           "discord",          "obs-studio",         "obs studio",
    "\\steam",           "overwolf",            "rtss",             "rivatuner",          "afterburner",
    "\\medal",           "geforce",             "nahimic",          "\\razer",            "logitech",
    "lghub",             "steelseries",         "corsair",          "wallpaper engine",   "\\microsoft",
    "\\common files\\",  "\\.minecraft\\",      "\\natives",        "lwjgl",              "\\.lunarclient\\",
    "\\feather",         "badlion",             "\\.tlauncher\\",   "tlauncher",          "prismlauncher",
    "\\multimc",         "polymc",              "modrinth",         "curseforge",         "atlauncher",
    "gdlauncher",        "\\sklauncher",        "\\.gradle\\",      "\\java\\",           "\\jdk",
    "\\jre",             "\\eclipse adoptium\\", "\\zulu",          "\\graalvm",          "\\bellsoft",
    "\\amazon corretto", "\\runtime\\java-runtime", "\\avast",      "\\avg\\",            "\\eset\\",
    "\\kaspersky",       "bitdefender",         "malwarebytes",     "\\norton",           "\\mcafee",
    "\\nordvpn",         "\\epic games",        "\\ubisoft",        "\\ea desktop",       "\\electronic arts",
    "\\outplayed",       "\\shadowplay",        "\\xsplit",         "\\streamlabs",       "fraps",
    "\\bandicam",        "\\dxtory"};
static_assert(std::size(ALLOWED_MODULE_FOLDERS) == 72);

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&words)[N]) {
  for (std::string_view word : words)
    if (core::contains(text, word)) return true;
  return false;
}


std::size_t last_separator(std::string_view path) { return path.find_last_of("\\/"); }

}  // namespace

std::string path_text(const JavaProcess& process) {
  return process.image_path ? *process.image_path : process.exe_name;
}

std::optional<Finding> judge_process(const signatures::Signatures& signatures, std::string_view exe_name,
                                     std::uint32_t pid, std::string_view match_text, std::string_view path) {
  if (const signatures::Client* client = client_named_in(signatures, match_text)) {
    return core::with_evidence(core::make_finding(client->severity, Category::process, client->name,
                                    fmt::format(CLIENT_PROCESS_DETAIL, exe_name, client->name), std::string(path)),
                               fmt::format(CLIENT_PROCESS_EVIDENCE, pid));
  }
  if (const std::string* cleaner = first_entry_in(signatures.cleaners, match_text)) {
    return core::with_evidence(core::make_finding(Severity::medium, Category::process, std::string(CLEANER_TITLE),
                                    fmt::format(CLEANER_DETAIL, exe_name, *cleaner), std::string(path)),
                               fmt::format(CLEANER_EVIDENCE, pid, *cleaner));
  }
  return std::nullopt;
}

bool is_java_name(std::string_view lowered_name, std::span<const std::string_view> java_names) {
  for (std::string_view name : java_names)
    if (lowered_name == name) return true;
  return false;
}

bool java_path_candidate(std::string_view lowered_image_path) {
  return !lowered_image_path.empty() && !lowered_image_path.starts_with("c:\\windows\\") &&
         !core::contains(lowered_image_path, "\\windowsapps\\") && contains_any(lowered_image_path, JAVA_PATH_WORDS);
}

bool has_module_named(const std::vector<platform::ModuleEntry>& modules, std::string_view name) {
  for (const platform::ModuleEntry& module : modules)
    if (core::ascii_lower(module.name) == core::ascii_lower(name)) return true;
  return false;
}

std::string java_home(std::string_view lowered_image_path) {
  const std::size_t cut = last_separator(lowered_image_path);
  if (cut == std::string_view::npos || cut == 0) return {};
  std::string_view folder = lowered_image_path.substr(0, cut);
  const std::size_t folder_cut = last_separator(folder);
  const std::string_view folder_name = folder_cut == std::string_view::npos ? folder : folder.substr(folder_cut + 1);
  if (folder_name == "bin") {
    if (folder_cut == std::string_view::npos || folder_cut == 0) return {};
    folder = folder.substr(0, folder_cut);
  }
  return std::string(folder);
}

bool is_minecraft_client(std::string_view lowered_command_line) {
  return !contains_any(lowered_command_line, SERVER_MARKERS) && contains_any(lowered_command_line, CLIENT_MARKERS);
}

Finding not_a_client_finding(const JavaProcess& process) {
  return core::make_finding(Severity::info, Category::process, std::string(NOT_CLIENT_TITLE),
              fmt::format(NOT_CLIENT_DETAIL, process.exe_name, process.pid), path_text(process));
}

std::vector<std::string> extract_agents(std::string_view command_line) {
  constexpr std::string_view AGENT_OPTION = "-javaagent:";
  const std::string lowered = core::ascii_lower(command_line);
  std::vector<std::string> agents;
  for (std::size_t at = lowered.find(AGENT_OPTION); at != std::string::npos; at = lowered.find(AGENT_OPTION, at + 1)) {
    std::size_t start = at + AGENT_OPTION.size();
    std::size_t end = 0;
    if (start < command_line.size() && command_line[start] == '"') {
      ++start;
      end = command_line.find('"', start);
    } else if (at > 0 && command_line[at - 1] == '"') {
      end = command_line.find('"', start);
    } else {
      end = command_line.find_first_of(" \t\n\v\f\r", start);
    }
    const std::string_view value = command_line.substr(start, end == std::string_view::npos ? end : end - start);
    const std::string_view lowered_value = std::string_view(lowered).substr(start, value.size());
    const std::size_t jar = lowered_value.find(".jar");
    const std::string_view agent = jar != std::string_view::npos ? value.substr(0, jar + 4) : value.substr(0, value.find('='));
    if (!agent.empty()) agents.emplace_back(agent);
  }
  return agents;
}

std::optional<Finding> judge_agent(const signatures::Signatures& signatures, std::uint32_t pid,
                                   std::string_view agent) {
  const std::string lowered = core::to_lower(agent);
  if (const signatures::Client* client = client_named_in(signatures, lowered)) {
    return core::with_evidence(core::make_finding(Severity::critical, Category::process, client->name,
                                    fmt::format(CLIENT_AGENT_DETAIL, client->name), std::string(agent)),
                               fmt::format(CLIENT_AGENT_EVIDENCE, pid, agent));
  }
  const std::size_t cut = last_separator(lowered);
  const std::string_view file_name = cut == std::string::npos ? std::string_view(lowered)
                                                              : std::string_view(lowered).substr(cut + 1);
  if (contains_any(file_name, ALLOWED_AGENTS)) return std::nullopt;
  return core::with_evidence(core::make_finding(Severity::high, Category::process, std::string(UNKNOWN_AGENT_TITLE),
                                  fmt::format(UNKNOWN_AGENT_DETAIL, pid, file_name), std::string(agent)),
                             fmt::format(UNKNOWN_AGENT_EVIDENCE, agent));
}

void judge_modules(const signatures::Signatures& signatures, const JavaProcess& process,
                   std::string_view java_home_lower, const std::vector<platform::ModuleEntry>& modules,
                   std::vector<Finding>& findings) {
  const std::string image_lower = process.image_path ? core::to_lower(*process.image_path) : std::string();
  std::size_t foreign = 0;
  std::vector<std::string_view> overflow;
  for (const platform::ModuleEntry& module : modules) {
    const std::string name = core::to_lower(module.name);
    const std::string path = core::to_lower(module.path);
    if (path == image_lower) continue;
    const signatures::Client* client = client_named_in(signatures, name);
    if (client == nullptr) client = client_named_in(signatures, path);
    if (client != nullptr) {
      findings.push_back(core::with_evidence(
          core::make_finding(Severity::critical, Category::memory, client->name,
               fmt::format(CLIENT_MODULE_DETAIL, process.exe_name, process.pid, client->name), module.path),
          module.name));
      continue;
    }
    if (const std::string* cleaner = first_entry_in(signatures.cleaners, name)) {
      findings.push_back(core::make_finding(Severity::medium, Category::memory, std::string(CLEANER_MODULE_TITLE),
                              fmt::format(CLEANER_MODULE_DETAIL, module.name, *cleaner), module.path));
      continue;
    }
    if (!java_home_lower.empty() && path.starts_with(java_home_lower)) continue;
    if (contains_any(path, TEMP_FOLDER_MARKERS)) {
      if (contains_any(name, ALLOWED_TEMP_LIBRARIES)) continue;
      findings.push_back(core::with_evidence(
          core::make_finding(Severity::medium, Category::memory, std::string(TEMP_MODULE_TITLE),
               fmt::format(TEMP_MODULE_DETAIL, process.exe_name, process.pid, module.name), module.path),
          module.name));
      continue;
    }
    if (contains_any(path, ALLOWED_MODULE_FOLDERS)) continue;
    if (foreign < MAX_FOREIGN_MODULE_FINDINGS) {
      ++foreign;
      findings.push_back(core::with_evidence(
          core::make_finding(Severity::low, Category::memory, std::string(FOREIGN_MODULE_TITLE),
               fmt::format(FOREIGN_MODULE_DETAIL, process.exe_name, process.pid, module.name), module.path),
          module.name));
    } else {
      overflow.push_back(module.name);
    }
  }
  if (!overflow.empty()) {
    findings.push_back(core::with_evidence(core::make_finding(Severity::info, Category::memory, std::string(MORE_MODULES_TITLE),
                                                fmt::format(MORE_MODULES_DETAIL, overflow.size(), process.pid),
                                                std::nullopt),
                                           fmt::format("{}", fmt::join(overflow, ", "))));
  }
}

}  // namespace corvid::scan
