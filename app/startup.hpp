#pragma once
// Start-up: console or window, and the elevated restart for the window.
#include <span>
#include <string>

#include "platform/system.hpp"
#include "run/options.hpp"

namespace corvid::app {

enum class Startup {
  console,                // a console option was given
  window,                 // with rights, or without them when elevation was refused or already tried
  elevated_copy_started,  // Windows accepted the restart; this process ends
};

// Decides the front-end; for a window without rights it asks for the elevated restart.
Startup choose_startup(std::span<const std::string> args, const run::Options& options,
                       const platform::SystemFacts& system);

}  // namespace corvid::app
