#include "core/fatal.hpp"

#include <atomic>
#include <cstdlib>
#include <fmt/format.h>

namespace corvid::core {
namespace {
std::atomic<FatalHook> g_hook{nullptr};
}

void set_fatal_hook(FatalHook hook) { g_hook.store(hook); }

void fatal(std::string_view message, std::source_location where) {
  const std::string description =
      fmt::format("{}\n  w {}:{} ({})", message, where.file_name(), where.line(), where.function_name());
  if (FatalHook hook = g_hook.load()) hook(description);
  std::_Exit(1);
}

}  // namespace corvid::core
