#include "server/pins.hpp"

#include <fmt/format.h>

namespace corvid::server {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query keys are compared decoded, as the server reads them: "p%69n" is "pin" too.
std::string decoded_key(std::string_view raw) {
  std::string key;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      key.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else if (raw[i] == '+') {
      key.push_back(' ');
    } else {
      key.push_back(raw[i]);
    }
  }
  return key;
}

constexpr std::size_t MAX_LOGGED_TARGET = 300;

}  // namespace

bool is_pin_text(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text)
    if (!is_ascii_digit(c)) return false;
  return true;
}

bool is_player_name(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text) {
    const bool ok = is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_valid_ttl_minutes(std::int64_t minutes) {
  return minutes >= PIN_TTL_MIN_MINUTES && minutes <= PIN_TTL_MAX_MINUTES;
}

std::string mask_pin(std::string_view pin) { return std::string(pin.substr(0, 2)) + "****"; }

std::string loggable_target(std::string_view target) {
  std::string masked;
  const std::size_t query_start = target.find('?');
  masked.append(target.substr(0, query_start));
  if (query_start != std::string_view::npos) {
    masked.push_back('?');
    std::string_view query = target.substr(query_start + 1);
    bool first = true;
    while (true) {
      const std::size_t end = query.find('&');
      const std::string_view pair = query.substr(0, end);
      if (!first) masked.push_back('&');
      first = false;
      const std::size_t equals = pair.find('=');
      if (equals != std::string_view::npos && decoded_key(pair.substr(0, equals)) == "pin") {
        masked.append(pair.substr(0, equals + 1));
        masked.append(mask_pin(pair.substr(equals + 1)));
      } else {
        masked.append(pair);
      }
      if (end == std::string_view::npos) break;
      query.remove_prefix(end + 1);
    }
  }
  std::string printable;
  for (char c : masked) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7e || c == '\\') {
      printable += fmt::format("\\x{:02x}", byte);
    } else {
      printable.push_back(c);
    }
    if (printable.size() >= MAX_LOGGED_TARGET) {
      printable += "...";
      break;
    }
  }
  return printable;
}

bool is_account_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace corvid::server
