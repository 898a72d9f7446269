#pragma once
// One Prefetch file: the MAM container that Windows 8 and later wrap it in, and the SCCA
// image inside (program name, run count, last runs, the files it used while starting).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "scan/xpress_huffman.hpp"

namespace corvid::scan {

// Largest image a MAM container may promise; Prefetch files are far smaller, so more is
// taken as damage rather than allocated.
inline constexpr std::uint32_t MAX_PREFETCH_IMAGE_BYTES = 64u * 1024u * 1024u;

struct PrefetchRecord {
  std::string exe_name;               // as stored, at most 30 UTF-16 units
  std::uint32_t version = 0;          // 17, 23, 26, 30 or 31
  std::uint32_t run_count = 0;
  std::vector<std::int64_t> last_runs;  // Unix seconds, newest first
  std::vector<std::string> files;     // recorded paths in file order
};

// The plain image: the bytes themselves when they are not a MAM container, else the
// decompressed payload. Failures are Polish texts.
std::expected<std::vector<std::uint8_t>, std::string> decode_prefetch_bytes(std::span<const std::uint8_t> bytes,
                                                                          const XpressHuffman& xpress);

std::expected<PrefetchRecord, std::string> parse_scca(std::span<const std::uint8_t> image);

}  // namespace corvid::scan
