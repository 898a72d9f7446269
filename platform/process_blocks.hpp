#pragma once
// How a process's command line is found in its memory on Windows: the sizing and
// decoding of the information class 60 answer, and the offsets of the process
// parameters. Private to the processes service; kept apart so the rules are tested
// without Windows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvid::platform {

// The command line query of Windows (information class 60) hands back a buffer that
// starts with a UNICODE_STRING pointing into the same buffer. These pieces hold the
// sizing and decoding rules so they can be tested without Windows.
namespace command_line_query {

inline constexpr std::size_t FIRST_BUFFER_BYTES = 8192;
inline constexpr int MAX_ATTEMPTS = 4;

// The size for attempt `attempt` + 1 after attempt `attempt` (1-based) failed with a
// buffer of `previous_size` bytes and reported `reported_size`; nothing when the command
// line is to be given up.
std::optional<std::uint64_t> next_size(int attempt, std::uint64_t previous_size, std::uint64_t reported_size);
// The buffer for a size: raised to a multiple of 8.
std::size_t buffer_bytes(std::uint64_t size);
// Decodes a successful answer held in `buffer`, which sits at `buffer_address` in this
// process. Nothing when the text does not lie wholly inside the buffer.
std::optional<std::string> decode(std::span<const std::uint8_t> buffer, std::uint64_t buffer_address);

}  // namespace command_line_query

// Reading the command line from the process parameters instead (the process
// environment block points at them), for systems without information class 60.
namespace process_parameters {

inline constexpr std::size_t PEB_PARAMETERS_OFFSET = 0x20;
inline constexpr std::size_t PARAMETERS_COMMAND_LINE_OFFSET = 0x70;
inline constexpr std::size_t UNICODE_STRING_BYTES = 16;

struct TextLocation {
  std::uint16_t length_bytes = 0;
  std::uint64_t address = 0;
};
// A UNICODE_STRING read from raw bytes (64-bit layout).
std::optional<TextLocation> unicode_string(std::span<const std::uint8_t> bytes);

}  // namespace process_parameters

}  // namespace corvid::platform
