// Aho-Corasick over the signature lists: each byte of the text is one table step, and
// each state already knows the earliest entry of every list that ends there.
#include "scan/name_matcher.hpp"

#include <algorithm>
#include <deque>

#include "scan/signature_lookup.hpp"

namespace corvid::scan {

namespace {

template <typename Each>
void for_each_pattern(const signatures::Signatures& signatures, Each&& each) {
  for (std::size_t i = 0; i < signatures.clients.size(); ++i)
    for (const std::string& name : signatures.clients[i].names)
      if (!name.empty()) each(name, 0, i);  // an empty client name names nobody
  const std::vector<std::string>* lists[] = {&signatures.cleaners, &signatures.allow_names,
                                             &signatures.suspicious_words};
  for (std::size_t list = 0; list < 3; ++list)
    for (std::size_t i = 0; i < lists[list]->size(); ++i) each((*lists[list])[i], list + 1, i);
}

}  // namespace

NameMatcher::NameMatcher(const signatures::Signatures& signatures) : signatures_(signatures) {
  std::size_t pattern_bytes = 0;
  for_each_pattern(signatures, [&](std::string_view pattern, std::size_t, std::size_t) {
    pattern_bytes += pattern.size();
    for (const char ch : pattern) {
      std::uint16_t& cls = byte_class_[static_cast<std::uint8_t>(ch)];
      if (cls == 0) cls = static_cast<std::uint16_t>(classes_++);
    }
  });
  // Row offsets are kept shifted left by one in 32 bits.
  if ((pattern_bytes + 1) * classes_ > NAME_MATCHER_MAX_TABLE_ENTRIES) {
    walk_lists_ = true;
    return;
  }
  Earliest none;
  none.fill(NONE);
  next_.assign(classes_, NONE);
  earliest_.assign(1, none);
  for_each_pattern(signatures, [&](std::string_view pattern, std::size_t list, std::size_t index) {
    add_pattern(pattern, static_cast<List>(list), static_cast<std::uint32_t>(index));
  });
  link_states();
}

void NameMatcher::add_pattern(std::string_view pattern, List list, std::uint32_t index) {
  std::uint32_t state = 0;
  for (const char ch : pattern) {
    std::uint32_t& target = next_[state * classes_ + byte_class_[static_cast<std::uint8_t>(ch)]];
    if (target == NONE) {
      target = static_cast<std::uint32_t>(earliest_.size());
      Earliest none;
      none.fill(NONE);
      earliest_.push_back(none);
      next_.resize(next_.size() + classes_, NONE);
    }
    state = next_[state * classes_ + byte_class_[static_cast<std::uint8_t>(ch)]];
  }
  earliest_[state][list] = std::min(earliest_[state][list], index);
}

void NameMatcher::link_states() {
  // Breadth first, so a state's fallback (its longest proper suffix in the trie) is
  // complete before the state itself.
  std::vector<std::uint32_t> fallback(earliest_.size(), 0);
  std::deque<std::uint32_t> queue;
  for (std::size_t cls = 0; cls < classes_; ++cls) {
    std::uint32_t& target = next_[cls];
    if (target == NONE) {
      target = 0;
    } else {
      queue.push_back(target);
    }
  }
  while (!queue.empty()) {
    const std::uint32_t state = queue.front();
    queue.pop_front();
    const std::uint32_t back = fallback[state];
    for (std::size_t list = 0; list < list_count; ++list)
      earliest_[state][list] = std::min(earliest_[state][list], earliest_[back][list]);
    for (std::size_t cls = 0; cls < classes_; ++cls) {
      std::uint32_t& target = next_[state * classes_ + cls];
      if (target == NONE) {
        target = next_[back * classes_ + cls];
      } else {
        fallback[target] = next_[back * classes_ + cls];
        queue.push_back(target);
      }
    }
  }
  for (std::uint32_t& target : next_) {
    const bool matches = std::any_of(earliest_[target].begin(), earliest_[target].end(),
                                     [](std::uint32_t index) { return index != NONE; });
    target = static_cast<std::uint32_t>(target * classes_ * 2 + (matches ? 1 : 0));
  }
}

NameHits NameMatcher::hits_of(const Earliest& found) const {
  NameHits hits;
  if (found[clients] != NONE) hits.client = &signatures_.clients[found[clients]];
  if (found[cleaners] != NONE) hits.cleaner = &signatures_.cleaners[found[cleaners]];
  if (found[allowed] != NONE) hits.allowed = &signatures_.allow_names[found[allowed]];
  if (found[suspicious] != NONE) hits.suspicious = &signatures_.suspicious_words[found[suspicious]];
  return hits;
}

NameHits NameMatcher::lookup(std::string_view lowered_text) const {
  if (walk_lists_) {
    return {client_named_in(signatures_, lowered_text), first_entry_in(signatures_.cleaners, lowered_text),
            first_entry_in(signatures_.allow_names, lowered_text),
            first_entry_in(signatures_.suspicious_words, lowered_text)};
  }
  // The root's entries are the empty ones, which every text holds.
  Earliest found = earliest_[0];
  std::uint32_t entry = 0;
  for (const char ch : lowered_text) {
    entry = next_[(entry >> 1) + byte_class_[static_cast<std::uint8_t>(ch)]];
    if ((entry & 1) == 0) continue;
    const Earliest& here = earliest_[(entry >> 1) / classes_];
    for (std::size_t list = 0; list < list_count; ++list) found[list] = std::min(found[list], here[list]);
  }
  return hits_of(found);
}

std::optional<NameHits> NameMatcher::lookup_ascii_utf16le(std::span<const std::uint8_t> name) const {
  if (walk_lists_) return std::nullopt;
  Earliest found = earliest_[0];
  std::uint32_t entry = 0;
  for (std::size_t at = 0; at + 1 < name.size(); at += 2) {
    std::uint8_t low = name[at];
    if (name[at + 1] != 0 || low >= 0x80) return std::nullopt;
    if (low >= 'A' && low <= 'Z') low += 'a' - 'A';
    entry = next_[(entry >> 1) + byte_class_[low]];
    if ((entry & 1) == 0) continue;
    const Earliest& here = earliest_[(entry >> 1) / classes_];
    for (std::size_t list = 0; list < list_count; ++list) found[list] = std::min(found[list], here[list]);
  }
  return hits_of(found);
}

}  // namespace corvid::scan
