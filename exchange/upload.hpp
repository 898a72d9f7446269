#pragma once
// Sending the finished report to the server under the player's PIN.
#include <expected>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "exchange/http_agent.hpp"

namespace corvid::exchange {

inline constexpr std::string_view REPORT_PATH = "/api/ac/report?pin=";
inline constexpr std::string_view REPORT_ACCEPTED = "Raport przyjety.";

// The server's message on success, the error text on failure. Never retried.
std::expected<std::string, std::string> upload_report(const Agent& agent, std::string_view server_url,
                                                      std::string_view pin, const core::ScanReport& report);

}  // namespace corvid::exchange
