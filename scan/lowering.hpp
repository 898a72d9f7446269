#pragma once
// Lower-casing into a buffer that is reused from one text to the next: the hot loops
// (entry names of jars, log lines) lower-case every item and should not allocate for it.
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace corvid::scan {

// `out` becomes the full Unicode lower-case form of `text` (invalid UTF-8 sanitised first,
// as core::to_lower does). Pure ASCII, the common case, is done in place without
// allocating once the buffer has grown.
inline void lower_into(std::string& out, std::string_view text) {
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      out = core::to_lower(text);
      return;
    }
    out[i] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
  }
}

}  // namespace corvid::scan
