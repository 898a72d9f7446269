#pragma once
// All the name lookups of one signature set in a single pass over the text. A journal of
// millions of records hands over hundreds of thousands of names; walking every list entry
// for each of them costs more than reading the journal itself.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "signatures/signatures.hpp"

namespace corvid::scan {

// What `client_named_in` and `first_entry_in` would answer for one lower-cased text, each
// list taken in its own order.
struct NameHits {
  const signatures::Client* client = nullptr;
  const std::string* cleaner = nullptr;
  const std::string* allowed = nullptr;
  const std::string* suspicious = nullptr;

  bool operator==(const NameHits&) const = default;
};

// An automaton over every client name, cleaner, harmless name and suspicious word, built
// once per scan. It keeps a pointer into the signatures, which must outlive it.
inline constexpr std::size_t NAME_MATCHER_MAX_TABLE_ENTRIES = 4u << 20;
class NameMatcher {
 public:
  explicit NameMatcher(const signatures::Signatures& signatures);

  NameHits lookup(std::string_view lowered_text) const;
  // The same for a UTF-16LE name whose units are all ASCII, lower-cased on the way; nothing
  // when a unit is not ASCII (the caller then lowers the whole text properly).
  std::optional<NameHits> lookup_ascii_utf16le(std::span<const std::uint8_t> name) const;

 private:
  enum List : std::size_t { clients, cleaners, allowed, suspicious, list_count };
  static constexpr std::uint32_t NONE = 0xFFFF'FFFF;
  using Earliest = std::array<std::uint32_t, list_count>;  // per list, the lowest entry index

  void add_pattern(std::string_view pattern, List list, std::uint32_t index);
  void link_states();
  NameHits hits_of(const Earliest& found) const;

  const signatures::Signatures& signatures_;
  // A signature set far beyond any real one would make the table huge; such a set is
  // looked up list by list instead.
  bool walk_lists_ = false;
  std::array<std::uint16_t, 256> byte_class_{};
  std::size_t classes_ = 1;  // class 0: every byte no pattern holds
  // While building: the next state at state * classes_ + class. After link_states each
  // entry is complete and holds the next state's row offset (state * classes_) shifted
  // left once, its low bit set when some list matches there, so a step is one load.
  std::vector<std::uint32_t> next_;
  std::vector<Earliest> earliest_;  // per state, including what its suffixes match
};

}  // namespace corvid::scan
