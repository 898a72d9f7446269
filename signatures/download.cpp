#include "signatures/download.hpp"

namespace corvid::signatures {

// This build has no HTTP client yet: the run says so and keeps the built-in copy.
std::expected<Signatures, std::string> fetch_signatures(std::string_view) {
  return std::unexpected(std::string("brak klienta HTTP w tej wersji"));
}

}  // namespace corvid::signatures
