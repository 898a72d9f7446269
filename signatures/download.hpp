#pragma once
// The server's copy of the signature database.
#include <expected>
#include <string>
#include <string_view>

#include "report/http_agent.hpp"
#include "signatures/signatures.hpp"

namespace corvid::signatures {

inline constexpr std::string_view SIGNATURES_PATH = "/api/ac/signatures";

// GET "{server}/api/ac/signatures", parsed while it arrives. Any failure is a text of at
// most 160 bytes.
std::expected<Signatures, std::string> fetch_signatures(const report::Agent& agent, std::string_view server_url);

}  // namespace corvid::signatures
