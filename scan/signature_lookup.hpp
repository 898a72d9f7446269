#pragma once
// The first-hit lookups every step makes in the signature lists: a lower-cased text
// against clients' names, cleaners, harmless names and suspicious words, lists walked in
// document order.
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "signatures/signatures.hpp"

namespace corvid::scan {

// The first client with a non-empty `names` entry inside the text.
inline const signatures::Client* client_named_in(const signatures::Signatures& signatures, std::string_view text) {
  for (const signatures::Client& client : signatures.clients) {
    for (const std::string& name : client.names)
      if (!name.empty() && core::contains(text, name)) return &client;
  }
  return nullptr;
}

// The first entry of a word list inside the text.
inline const std::string* first_entry_in(const std::vector<std::string>& entries, std::string_view text) {
  for (const std::string& entry : entries)
    if (core::contains(text, entry)) return &entry;
  return nullptr;
}

}  // namespace corvid::scan
