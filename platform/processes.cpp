// The system-independent rules of the command line queries.
#include "platform/processes.hpp"
#include "platform/process_blocks.hpp"

#include "core/byte_reader.hpp"
#include "core/text.hpp"

namespace corvid::platform {
namespace command_line_query {
namespace {
constexpr std::uint64_t LARGEST_REPORTED = 8388608;  // sizes at or above are not trusted
constexpr std::uint64_t FALLBACK_SIZE = 32768;
constexpr std::uint64_t GROW_LIMIT = 1048575;  // a buffer above this is not grown again
constexpr std::uint64_t SLACK = 64;
}  // namespace

std::optional<std::uint64_t> next_size(int attempt, std::uint64_t previous_size, std::uint64_t reported_size) {
  if (attempt >= MAX_ATTEMPTS) return std::nullopt;
  if (attempt == 1) {
    if (reported_size > FIRST_BUFFER_BYTES && reported_size < LARGEST_REPORTED) return reported_size + SLACK;
    return FALLBACK_SIZE;
  }
  if (reported_size > previous_size && reported_size < LARGEST_REPORTED) return reported_size + SLACK;
  if (previous_size > GROW_LIMIT) return std::nullopt;
  return previous_size * 4;
}

std::size_t buffer_bytes(std::uint64_t size) { return static_cast<std::size_t>((size + 7) / 8 * 8); }

std::optional<std::string> decode(std::span<const std::uint8_t> buffer, std::uint64_t buffer_address) {
  const core::ByteReader reader(buffer);
  const auto length = reader.u16_le_at(0);
  const auto address = reader.u64_le_at(8);
  if (!length || !address) return std::nullopt;
  if (*address == 0 || *length == 0) return std::string();
  if (*address < buffer_address) return std::nullopt;
  const auto text = reader.exact(static_cast<std::size_t>(*address - buffer_address), *length);
  if (!text) return std::nullopt;
  return core::utf8_from_utf16le(*text);
}

}  // namespace command_line_query

namespace process_parameters {

std::optional<TextLocation> unicode_string(std::span<const std::uint8_t> bytes) {
  const core::ByteReader reader(bytes);
  const auto length = reader.u16_le_at(0);
  const auto address = reader.u64_le_at(8);
  if (!length || !address) return std::nullopt;
  return TextLocation{*length, *address};
}

}  // namespace process_parameters
}  // namespace corvid::platform
