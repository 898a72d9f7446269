#pragma once
// The registry places where Windows remembers programs and files, and how each one's
// values turn into remembered paths. Decoding is pure; the readers walk keys through the
// registry service and hand every path on at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.hpp"

namespace corvid::scan {

// Receives every remembered path: the source's label, the path as recorded, a last-run time.
using TraceSink = std::function<void(std::string_view label, std::string_view path, std::optional<std::int64_t> time)>;
// The raw value of an environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The 8-byte little-endian FILETIME at `offset` as Unix seconds, when the data holds one
// and it lies between 1970 and the year 30828 cut-off Windows itself accepts.
std::optional<std::int64_t> registry_filetime(std::span<const std::uint8_t> data, std::size_t offset);

// ASCII letters turned 13 places; everything else unchanged.
std::string rot13(std::string_view text);

// A decoded UserAssist name with a leading known-folder identifier replaced by its folder.
std::string userassist_path(std::string_view decoded_name, const EnvLookup& env);

// A MUI cache value name without its .FriendlyAppName / .ApplicationCompany suffix.
std::string_view muicache_path(std::string_view value_name);

// A RecentDocs value's data: UTF-16 up to the first NUL.
std::string recent_doc_name(std::span<const std::uint8_t> data);

// The names ending in `suffix` (ASCII lower case) that a shell item-ID list carries as
// UTF-16 text, whichever byte parity they start on: sorted, neighbours differing only in
// ASCII case dropped.
std::vector<std::string> item_list_names(std::span<const std::uint8_t> data, std::string_view suffix);

struct BamOutcome {
  std::uint64_t traces = 0;
  // Why neither key opened, when some reason other than a missing key was given.
  std::optional<platform::RegistryError> failure;
};

BamOutcome read_bam(const platform::Registry& registry, const TraceSink& sink);
std::uint64_t read_userassist(const platform::Registry& registry, const EnvLookup& env, const TraceSink& sink);
std::uint64_t read_muicache(const platform::Registry& registry, const TraceSink& sink);
std::uint64_t read_appcompat(const platform::Registry& registry, const TraceSink& sink);
std::uint64_t read_recent_jars(const platform::Registry& registry, const TraceSink& sink);
std::uint64_t read_dialog_history(const platform::Registry& registry, const TraceSink& sink);

}  // namespace corvid::scan
