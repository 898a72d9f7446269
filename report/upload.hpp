#pragma once
// Sending the finished report to the server under the player's PIN.
#include <expected>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace corvid::report {

// The server's message on success, the error text on failure.
std::expected<std::string, std::string> upload_report(std::string_view server_url, std::string_view pin,
                                                      const core::ScanReport& report);

}  // namespace corvid::report
