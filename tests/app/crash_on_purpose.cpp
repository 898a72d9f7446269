// Test-only: installs the crash handler, then fails in the way the first argument names,
// so the tests can check the error file the staff would get.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/crash.hpp"
#include "core/fatal.hpp"

// Outside an anonymous namespace so that its name is exported and shows in the trace.
[[gnu::noinline]] void write_through_null() {
  // Both the pointer and the target are volatile, so the compiler keeps the faulting write.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 42;
}

int main(int argc, char** argv) {
  corvid::app::install_crash_handler();
  const std::string how = argc > 1 ? argv[1] : "";
  if (how == "segv") write_through_null();
  if (how == "throw") throw std::runtime_error("celowy blad testowy");
  if (how == "fatal") corvid::core::fatal("celowy blad krytyczny");
  std::fputs("uzycie: crash-on-purpose segv|throw|fatal\n", stderr);
  return 2;
}
