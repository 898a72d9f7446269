#pragma once
// The crash handler: after any fault the code does not handle, the staff get
// "corvidac-blad.txt" in the temporary folder with what happened and where.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvid::app {

inline constexpr std::string_view ERROR_FILE_NAME = "corvidac-blad.txt";

// The description, a line feed, then the stack trace (one frame per line).
std::string error_file_content(std::string_view description, std::string_view trace);

// Writes the error file into `folder`, replacing an earlier one; failures are ignored.
void write_error_file_to(const std::filesystem::path& folder, std::string_view description, std::string_view trace);
// Into the temporary folder; nothing is written when it cannot be determined.
void write_error_file(std::string_view description, std::string_view trace);

// Unhandled exceptions and signals, std::terminate and the program's own fatal errors.
void install_crash_handler();

}  // namespace corvid::app
