#pragma once
// The server's copy of the signature database.
#include <expected>
#include <string>
#include <string_view>

#include "exchange/http_agent.hpp"
#include "signatures/signatures.hpp"

namespace corvid::exchange {

inline constexpr std::string_view SIGNATURES_PATH = "/api/ac/signatures";

// GET "{server}/api/ac/signatures", parsed while it arrives. Any failure is a text of at
// most 160 bytes.
std::expected<signatures::Signatures, std::string> fetch_signatures(const Agent& agent, std::string_view server_url);

}  // namespace corvid::exchange
