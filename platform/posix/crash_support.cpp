#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "platform/crash_support.hpp"

namespace corvid::platform {
namespace {

FaultCallback g_on_fault = nullptr;

void on_signal(int number) {
  if (g_on_fault != nullptr) {
    const char* name = strsignal(number);
    g_on_fault(fmt::format("Sygnal {} ({})", number, name != nullptr ? name : "?"), stack_trace());
  }
  // The handler was installed with SA_RESETHAND: raising again ends the process the
  // way the signal would have.
  raise(number);
}

// "binary(_ZN6corvid...+0x4d) [0x...]" with the mangled name made readable.
std::string readable_frame(const char* symbol) {
  std::string frame = symbol;
  const auto open = frame.find('(');
  const auto plus = frame.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return frame;
  const std::string mangled = frame.substr(open + 1, plus - open - 1);
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) frame.replace(open + 1, mangled.size(), demangled);
  std::free(demangled);
  return frame;
}

}  // namespace

void install_fault_hooks(FaultCallback on_fault) {
  g_on_fault = on_fault;
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(number, &action, nullptr);
}

std::string stack_trace() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, count);
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += fmt::format("  #{} {}\n", i, symbols != nullptr ? readable_frame(symbols[i]) : fmt::format("{}", frames[i]));
  }
  std::free(symbols);
  return out;
}

}  // namespace corvid::platform
