#pragma once
// Start-up: console or window, and the elevated restart for the window.
#include <span>
#include <string>

#include "app/options.hpp"
#include "platform/system.hpp"

namespace corvid::app {

inline constexpr std::string_view ELEVATED_MARKER = "--elevated";

enum class Startup {
  console,                // a console option was given
  window,                 // with rights, or without them when elevation was refused or already tried
  elevated_copy_started,  // Windows accepted the restart; this process ends
};

// Every argument after the program path, unchanged, then "--elevated", joined by spaces.
std::string elevation_parameters(std::span<const std::string> args);

// Decides the front-end; for a window without rights it asks for the elevated restart.
Startup choose_startup(std::span<const std::string> args, const Options& options,
                       const platform::SystemFacts& system);

}  // namespace corvid::app
