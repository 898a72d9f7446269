#pragma once
// Linux's /proc/PID/maps read as modules and memory regions. Pure text in, records out,
// so it is tested on recorded text.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/processes.hpp"

namespace corvid::platform {

// Every mapping as a committed region, its permissions mapped onto the protection values
// (no read and no execute: no access; write: read-write; read and execute: execute-read;
// execute alone: execute-only, which the memory rules never read). Sorted by address.
std::vector<MemoryRegion> regions_from_maps(std::string_view maps);
// The region holding `address`; in a gap, a free region up to the next mapping; nothing
// above the last mapping.
std::optional<MemoryRegion> region_at(const std::vector<MemoryRegion>& regions, std::uint64_t address);
// Each mapped file once, in order of first appearance.
std::vector<ModuleEntry> modules_from_maps(std::string_view maps);

}  // namespace corvid::platform
