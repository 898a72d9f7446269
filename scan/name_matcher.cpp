// The signature lists as one index over the entries' first bytes.
#include "scan/name_matcher.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace corvid::scan {

NameMatcher::NameMatcher(const signatures::Signatures& signatures) : signatures_(signatures) {
  empty_entries_.fill(NONE);
  const auto each_entry = [&](auto&& take) {
    for (std::size_t i = 0; i < signatures.clients.size(); ++i)
      for (const std::string& name : signatures.clients[i].names)
        if (!name.empty()) take(name, clients, i);  // an empty client name names nobody
    for (std::size_t i = 0; i < signatures.cleaners.size(); ++i) take(signatures.cleaners[i], cleaners, i);
    for (std::size_t i = 0; i < signatures.allow_names.size(); ++i) take(signatures.allow_names[i], allowed, i);
    for (std::size_t i = 0; i < signatures.suspicious_words.size(); ++i)
      take(signatures.suspicious_words[i], suspicious, i);
  };
  each_entry([&](const std::string& text, List, std::size_t) {
    if (!text.empty()) start_bytes_ = std::min<std::uint32_t>(start_bytes_, static_cast<std::uint32_t>(text.size()));
  });
  start_mask_ = start_bytes_ >= 4 ? 0xFFFF'FFFFu : (1u << (8 * start_bytes_)) - 1;
  each_entry([&](const std::string& text, List list, std::size_t index) {
    const auto entry_index = static_cast<std::uint32_t>(index);
    if (text.empty()) {
      empty_entries_[list] = std::min(empty_entries_[list], entry_index);
      return;
    }
    // The same four little-endian bytes a text position reads, cut to the start's length.
    std::uint32_t start = 0;
    for (std::size_t i = 0; i < start_bytes_; ++i)
      start |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[i])) << (8 * i);
    const std::uint16_t bit = start_bit(start);
    starts_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    entries_.push_back({bit, list, entry_index, text});
  });
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.start_bit < b.start_bit; });
}

NameHits NameMatcher::scan(std::string_view text) const {
  Earliest found = empty_entries_;
  for (std::size_t at = 0; at + start_bytes_ <= text.size(); ++at) {
    std::uint32_t start;
    std::memcpy(&start, text.data() + at, 4);
    const std::uint16_t bit = start_bit(start);
    if ((starts_[bit / 64] >> (bit % 64) & 1) == 0) continue;
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), bit,
                                        [](const Entry& entry, std::uint16_t value) { return entry.start_bit < value; });
    for (auto entry = first; entry != entries_.end() && entry->start_bit == bit; ++entry) {
      if (entry->index < found[entry->list] && text.substr(at).starts_with(entry->text))
        found[entry->list] = entry->index;
    }
  }
  NameHits hits;
  if (found[clients] != NONE) hits.client = &signatures_.clients[found[clients]];
  if (found[cleaners] != NONE) hits.cleaner = &signatures_.cleaners[found[cleaners]];
  if (found[allowed] != NONE) hits.allowed = &signatures_.allow_names[found[allowed]];
  if (found[suspicious] != NONE) hits.suspicious = &signatures_.suspicious_words[found[suspicious]];
  return hits;
}

NameHits NameMatcher::lookup(std::string_view lowered_text) const {
  std::string padded;
  padded.reserve(lowered_text.size() + 3);
  padded.append(lowered_text);
  padded.append(3, '\0');
  return scan(std::string_view(padded).substr(0, lowered_text.size()));
}

std::optional<NameHits> NameMatcher::lookup_ascii_utf16le(std::span<const std::uint8_t> name) const {
  const std::size_t units = name.size() / 2;
  // NTFS names have at most 255 units; anything longer takes the general path.
  constexpr std::size_t MAX_UNITS = 256;
  if (units > MAX_UNITS) {
    std::string lowered(units, '\0');
    for (std::size_t i = 0; i < units; ++i) {
      const std::uint8_t low = name[2 * i];
      if (name[2 * i + 1] != 0 || low >= 0x80) return std::nullopt;
      lowered[i] = static_cast<char>(low >= 'A' && low <= 'Z' ? low + ('a' - 'A') : low);
    }
    return lookup(lowered);
  }
  // Four units at a time: any unit past ASCII, A-Z lowered, the low bytes packed.
  std::array<char, MAX_UNITS + 4> lowered;  // not cleared: that alone cost more than the rest
  std::uint64_t beyond_ascii = 0;
  std::size_t i = 0;
  for (; i + 4 <= units; i += 4) {
    std::uint64_t lanes;
    std::memcpy(&lanes, name.data() + 2 * i, 8);
    beyond_ascii |= lanes & 0xFF80'FF80'FF80'FF80ULL;
    // Within ASCII, bit 7 of a lane plus 0x3F says "at least A", plus 0x25 "past Z".
    const std::uint64_t upper = (lanes + 0x003F'003F'003F'003FULL) & ~(lanes + 0x0025'0025'0025'0025ULL) &
                                0x0080'0080'0080'0080ULL;
    lanes |= upper >> 2;
    const auto packed = static_cast<std::uint32_t>((lanes & 0xFF) | (lanes >> 8 & 0xFF00) |
                                                   (lanes >> 16 & 0xFF'0000) | (lanes >> 24 & 0xFF00'0000));
    std::memcpy(&lowered[i], &packed, 4);
  }
  for (; i < units; ++i) {
    const std::uint8_t low = name[2 * i];
    beyond_ascii |= name[2 * i + 1] != 0 || low >= 0x80;
    lowered[i] = static_cast<char>(low >= 'A' && low <= 'Z' ? low + ('a' - 'A') : low);
  }
  if (beyond_ascii != 0) return std::nullopt;
  std::memset(lowered.data() + units, 0, 3);
  return scan(std::string_view(lowered.data(), units));
}

}  // namespace corvid::scan
