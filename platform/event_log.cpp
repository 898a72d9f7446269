#include "platform/event_log.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace corvid::platform::event_render {

std::optional<std::size_t> render_buffer_bytes(std::uint32_t size_bytes) {
  if (size_bytes == 0 || size_bytes > MAX_RENDER_BYTES) return std::nullopt;
  return std::size_t{size_bytes} + (size_bytes % 2) + 2;
}

std::string rendered_text(std::span<const std::uint8_t> buffer) {
  std::size_t end = 0;
  while (end + 1 < buffer.size() && (buffer[end] != 0 || buffer[end + 1] != 0)) end += 2;
  return core::utf8_from_utf16le(buffer.first(end));
}

std::string query_error(std::string_view channel, std::uint32_t code, std::string_view system_text) {
  // Some systems fail a query without naming a reason (error 0): saying "success" there
  // would read as if nothing went wrong.
  if (code == 0) return fmt::format("{}: zapytanie nie powiodlo sie, system nie podal przyczyny", channel);
  if (system_text.empty()) return fmt::format("{}: nieznany blad (os error {})", channel, code);
  return fmt::format("{}: {} (os error {})", channel, system_text, code);
}

}  // namespace corvid::platform::event_render
