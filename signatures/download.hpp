#pragma once
// The server's copy of the signature database.
#include <expected>
#include <string>
#include <string_view>

#include "signatures/signatures.hpp"

namespace corvid::signatures {

inline constexpr std::string_view SIGNATURES_PATH = "/api/ac/signatures";

std::expected<Signatures, std::string> fetch_signatures(std::string_view server_url);

}  // namespace corvid::signatures
