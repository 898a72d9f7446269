#include "platform/proc_maps.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>

namespace corvid::platform {
namespace {

struct MapsLine {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string_view perms;
  std::string_view path;
};

std::string_view next_field(std::string_view& rest) {
  const std::size_t begin = rest.find_first_not_of(' ');
  if (begin == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(begin);
  const std::size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

std::optional<MapsLine> parse_line(std::string_view line) {
  MapsLine parsed;
  std::string_view rest = line;
  const std::string_view range = next_field(rest);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto a = std::from_chars(range.data(), range.data() + dash, parsed.start, 16);
  const auto b = std::from_chars(range.data() + dash + 1, range.data() + range.size(), parsed.end, 16);
  if (a.ec != std::errc() || b.ec != std::errc() || parsed.end <= parsed.start) return std::nullopt;
  parsed.perms = next_field(rest);
  if (parsed.perms.size() < 3) return std::nullopt;
  next_field(rest);  // offset
  next_field(rest);  // device
  next_field(rest);  // inode
  const std::size_t path_begin = rest.find_first_not_of(' ');
  parsed.path = path_begin == std::string_view::npos ? std::string_view{} : rest.substr(path_begin);
  return parsed;
}

template <typename Visit>
void for_each_line(std::string_view maps, Visit visit) {
  while (!maps.empty()) {
    const std::size_t end = std::min(maps.find('\n'), maps.size());
    if (auto line = parse_line(maps.substr(0, end))) visit(*line);
    maps.remove_prefix(std::min(end + 1, maps.size()));
  }
}

std::uint32_t protection_of(std::string_view perms) {
  const bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
  if (!r && !x) return PROT_NOACCESS;
  if (w) return x ? PROT_EXECUTE_READWRITE : PROT_READWRITE;
  if (r) return x ? PROT_EXECUTE_READ : PROT_READONLY;
  return PROT_EXECUTE;
}

}  // namespace

std::vector<MemoryRegion> regions_from_maps(std::string_view maps) {
  std::vector<MemoryRegion> regions;
  for_each_line(maps, [&](const MapsLine& line) {
    regions.push_back({line.start, line.end - line.start, MEM_STATE_COMMIT, protection_of(line.perms)});
  });
  std::stable_sort(regions.begin(), regions.end(),
                   [](const MemoryRegion& a, const MemoryRegion& b) { return a.base < b.base; });
  return regions;
}

std::optional<MemoryRegion> region_at(const std::vector<MemoryRegion>& regions, std::uint64_t address) {
  const auto it = std::upper_bound(regions.begin(), regions.end(), address,
                                   [](std::uint64_t at, const MemoryRegion& r) { return at < r.base + r.size; });
  if (it == regions.end()) return std::nullopt;
  if (address < it->base) return MemoryRegion{address, it->base - address, MEM_STATE_FREE, PROT_NOACCESS};
  return *it;
}

std::vector<ModuleEntry> modules_from_maps(std::string_view maps) {
  constexpr std::string_view DELETED = " (deleted)";
  std::vector<ModuleEntry> modules;
  std::set<std::string_view> seen;
  for_each_line(maps, [&](const MapsLine& line) {
    std::string_view path = line.path;
    if (!path.starts_with('/')) return;  // anonymous, [heap], [stack], [vdso] ...
    if (path.ends_with(DELETED)) path.remove_suffix(DELETED.size());
    if (!seen.insert(path).second) return;
    const std::size_t slash = path.rfind('/');
    modules.push_back({std::string(path.substr(slash + 1)), std::string(path)});
  });
  return modules;
}

}  // namespace corvid::platform
