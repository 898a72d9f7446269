#pragma once
// The parameters of the elevated restart, the same for both front ends: the restarted
// copy must see the options this one was given, or it would talk to another server.
#include <span>
#include <string>
#include <string_view>

namespace corvid::run {

inline constexpr std::string_view ELEVATED_MARKER = "--elevated";

// Every argument after the program path, unchanged, then "--elevated", joined by spaces.
std::string elevation_parameters(std::span<const std::string> args);

// The window's restart: the server in force, and the PIN field when it holds six digits.
std::string window_restart_parameters(std::string_view server_url, std::string_view pin_text);

}  // namespace corvid::run
