#pragma once
// What the crash handler needs from the system: hooks for faults the code does not
// handle, and a stack trace of the current thread.
#include <string>
#include <string_view>

namespace corvid::platform {

using FaultCallback = void (*)(std::string_view description, std::string_view trace);

// Unhandled exceptions (Windows) or fatal signals (POSIX) call `on_fault` with a
// description and the stack of the faulting thread, then the process ends.
void install_fault_hooks(FaultCallback on_fault);

// One frame per line, function names where they can be resolved.
std::string stack_trace();

}  // namespace corvid::platform
