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

// Every client name, cleaner, harmless name and suspicious word, indexed by its first
// bytes (up to four, as many as the shortest entry has). Each position of a text costs
// one bit test in a table that stays in the cache; only the rare position whose start is
// some entry's start is compared in full. Built once per scan; it points into the
// signatures, which must outlive it.
class NameMatcher {
 public:
  explicit NameMatcher(const signatures::Signatures& signatures);

  NameHits lookup(std::string_view lowered_text) const;
  // The same for a UTF-16LE name whose units are all ASCII, lower-cased on the way; nothing
  // when a unit is not ASCII (the caller then lowers the whole text properly).
  std::optional<NameHits> lookup_ascii_utf16le(std::span<const std::uint8_t> name) const;

 private:
  enum List : std::uint8_t { clients, cleaners, allowed, suspicious, list_count };
  static constexpr std::uint32_t NONE = 0xFFFF'FFFF;
  using Earliest = std::array<std::uint32_t, list_count>;  // per list, the lowest entry index
  struct Entry {
    std::uint16_t start_bit = 0;
    List list = clients;
    std::uint32_t index = 0;
    std::string_view text;
  };

  std::uint16_t start_bit(std::uint32_t start) const {
    return static_cast<std::uint16_t>(((start & start_mask_) * 0x9E37'79B1u) >> 16);
  }
  // `text` is followed by at least three readable bytes.
  NameHits scan(std::string_view text) const;

  const signatures::Signatures& signatures_;
  std::vector<Entry> entries_;  // sorted by start_bit
  std::array<std::uint64_t, 65'536 / 64> starts_{};
  std::uint32_t start_bytes_ = 4;
  std::uint32_t start_mask_ = 0xFFFF'FFFF;
  Earliest empty_entries_;  // empty entries are inside every text
};

}  // namespace corvid::scan
