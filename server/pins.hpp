#pragma once
// The rules of PINs and player names, shared by the API and the command line, and the
// masking that keeps PINs out of the logs.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvid::server {

inline constexpr std::int64_t PIN_TTL_DEFAULT_MINUTES = 30;
inline constexpr std::int64_t PIN_TTL_MIN_MINUTES = 1;
inline constexpr std::int64_t PIN_TTL_MAX_MINUTES = 1440;

// Exactly six ASCII digits.
bool is_pin_text(std::string_view text);
// 1 to 32 characters of A-Z, a-z, 0-9 and _.
bool is_player_name(std::string_view text);
bool is_valid_ttl_minutes(std::int64_t minutes);
// Staff and token names label who did what: the characters of player names, and dots
// and hyphens ("discord-bot").
bool is_account_name(std::string_view name);

// "12****": the first two characters, then stars whatever the length.
std::string mask_pin(std::string_view pin);
// A request target as it may be logged: every `pin` value in the query masked, and
// bytes outside printable ASCII written as \xHH so a request cannot forge log lines.
std::string loggable_target(std::string_view target);

}  // namespace corvid::server
