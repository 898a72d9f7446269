#include "app/crash.hpp"

#include <cstdlib>
#include <exception>
#include <fmt/format.h>

#include "core/fatal.hpp"
#include "platform/crash_support.hpp"
#include "platform/files.hpp"

namespace corvid::app {
namespace {

// Exit status of a process ended by the crash handler.
constexpr int CRASH_EXIT_STATUS = 3;

void on_terminate() {
  std::string description = "std::terminate";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      description = fmt::format("Nieobsluzony wyjatek C++: {}", e.what());
    } catch (...) {
      description = "Nieobsluzony wyjatek C++ nieznanego typu";
    }
  }
  write_error_file(description, platform::stack_trace());
  // _Exit, not abort: abort would raise a signal and overwrite this description.
  std::_Exit(CRASH_EXIT_STATUS);
}

void on_fatal(std::string_view description) { write_error_file(description, platform::stack_trace()); }

}  // namespace

std::string error_file_content(std::string_view description, std::string_view trace) {
  return fmt::format("{}\n{}", description, trace);
}

void write_error_file_to(const std::filesystem::path& folder, std::string_view description, std::string_view trace) {
  (void)platform::write_whole_file(folder / ERROR_FILE_NAME, error_file_content(description, trace));
}

void write_error_file(std::string_view description, std::string_view trace) {
  if (auto folder = platform::temp_folder()) write_error_file_to(*folder, description, trace);
}

void install_crash_handler() {
  platform::install_fault_hooks(write_error_file);
  std::set_terminate(on_terminate);
  core::set_fatal_hook(on_fatal);
}

}  // namespace corvid::app
