#pragma once
// Whole-file writes and path conversions at the edge of the file system.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::platform {

// UTF-8 text to a path (UTF-16 on Windows, the bytes themselves elsewhere).
std::filesystem::path path_from_utf8(std::string_view text);
// A path as UTF-8 text (lenient: bad units become U+FFFD).
std::string path_to_utf8(const std::filesystem::path& path);

// Creates or truncates the file and writes all bytes. The error is the system's text
// with " (os error N)".
std::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// "<system message> (os error N)" for an error number of this system.
std::string os_error_text(int code);

// The user's temporary folder; nothing when it cannot be determined.
std::optional<std::filesystem::path> temp_folder();

// The program's arguments as UTF-8 (read as UTF-16 on Windows, never the ANSI form).
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace corvid::platform
