#pragma once
// The command line, shared by both front-ends.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvid::run {

#ifndef CORVID_DEFAULT_SERVER_URL
#define CORVID_DEFAULT_SERVER_URL "https://ac.corvidsmp.pl"
#endif
// The server base URL: scheme and host, no trailing "/". A build setting.
inline constexpr std::string_view DEFAULT_SERVER_URL = CORVID_DEFAULT_SERVER_URL;

struct Options {
  bool cli = false;
  std::optional<std::string> json_path;
  std::string server{DEFAULT_SERVER_URL};
  bool offline = false;
  bool no_pause = false;
  std::optional<std::string> pin;

  bool operator==(const Options&) const = default;
};

// The first argument is the program's own path and is not examined. Never fails:
// anything unknown is ignored.
Options parse_options(std::span<const std::string> args);

// Exactly six ASCII digits.
bool is_pin(std::string_view text);

}  // namespace corvid::run
