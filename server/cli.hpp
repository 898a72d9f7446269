#pragma once
// The command line of corvidac-server: serve, staff add, token add, pin issue. Every
// command takes --database URL (or CORVIDAC_SERVER_DATABASE). Success is exit 0; any
// failure is one line on stderr and exit 1.
#include <functional>
#include <iosfwd>
#include <span>
#include <string_view>

namespace corvid::server {

struct CliIo {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // A password typed at a terminal is prompted for and not echoed.
  bool stdin_is_terminal = false;
  std::function<const char*(const char*)> getenv;
};

inline constexpr std::string_view DEFAULT_DATABASE_URL = "sqlite:corvidac-server.db";
inline constexpr std::string_view DATABASE_ENV = "CORVIDAC_SERVER_DATABASE";

// `args` without the program name.
int run_cli(std::span<const std::string_view> args, CliIo io);

}  // namespace corvid::server
