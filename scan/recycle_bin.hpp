#pragma once
// The Recycle Bin's index files ($I...): each holds the former path of one deleted file
// and its deletion time. Parsing, the rules that judge one item, and the walk over the
// bins of the drives.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "signatures/signatures.hpp"

namespace corvid::scan {

struct RecycleIndex {
  std::uint64_t version = 0;
  std::int64_t deleted = 0;  // Unix seconds
  std::string path;          // the former path, UTF-8
  bool operator==(const RecycleIndex&) const = default;
};

inline constexpr std::size_t RECYCLE_V1_PATH_BYTES = 520;
inline constexpr std::uint32_t RECYCLE_V2_MAX_UNITS = 32'768;
// No index file needs more than this: the version-2 header and its longest path.
inline constexpr std::size_t RECYCLE_INDEX_MAX_BYTES = 28 + 2 * RECYCLE_V2_MAX_UNITS;

// Nothing for a file the step skips: too short, another version, a path length out of
// range, a zero deletion time or an empty path. Lengths are cut at the end of the bytes.
std::optional<RecycleIndex> parse_recycle_index(std::span<const std::uint8_t> bytes);


inline constexpr std::int64_t RECENT_DELETION_SECONDS = 86'400;

// The finding for one item not seen before in this run, if any rule matches.
std::optional<core::Finding> judge_recycle_item(const signatures::Signatures& signatures, const RecycleIndex& item,
                                                std::int64_t now);

// "X:\$Recycle.Bin" for drives C: to Z:, in order.
std::vector<std::filesystem::path> recycle_bin_roots();

// Walks every root's user folders in listing order, counts the index files read in
// "recycle_items" and appends the findings; folders and files that cannot be read are
// skipped without a word. A path seen in an earlier file (lower-cased) is judged once.
void scan_recycle_bins(const signatures::Signatures& signatures, std::int64_t now,
                       std::span<const std::filesystem::path> roots, core::StepResult& result);

}  // namespace corvid::scan
