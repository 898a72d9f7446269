#pragma once
// The program's own fatal errors: a state that a correct build never reaches. They go
// through the crash path (the error file for the staff), then the process ends.
#include <source_location>
#include <string_view>

namespace corvid::core {

using FatalHook = void (*)(std::string_view description);

// Start-up installs the crash handler's writer here.
void set_fatal_hook(FatalHook hook);

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace corvid::core
