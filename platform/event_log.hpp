#pragma once
// The Windows event logs as the query interface delivers them: one rendered XML text per
// event. win32/ asks the system; posix/ has no such logs and says so.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::platform {

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Runs `query` on `channel` and returns at most `limit` event texts in the order the
  // system delivers them, or "{channel}: {system text}".
  virtual std::expected<std::vector<std::string>, std::string> read_event_log(std::string_view channel,
                                                                              std::string_view query,
                                                                              std::size_t limit) const = 0;
};

// The event log of this system (win32 or posix); lives for the whole process.
const EventLog& real_event_log();

// The rules of reading rendered events, kept apart from the calls so both builds test them.
namespace event_render {

// Events are asked for in batches of this many, waiting at most this long for each batch.
inline constexpr std::uint32_t BATCH_EVENTS = 16;
inline constexpr std::uint32_t BATCH_TIMEOUT_MS = 2000;
// Newest first, the path naming a channel.
inline constexpr std::uint32_t QUERY_FLAGS = 0x1 | 0x200;
// A rendering larger than this is no event the step could use.
inline constexpr std::uint32_t MAX_RENDER_BYTES = 1'048'576;

// The buffer for a rendering of `size_bytes` (as the sizing call reports it): made even,
// plus room for a closing NUL; nothing when the event is to be skipped.
std::optional<std::size_t> render_buffer_bytes(std::uint32_t size_bytes);
// The rendered UTF-16 text up to its first NUL, decoded leniently.
std::string rendered_text(std::span<const std::uint8_t> buffer);
// "{channel}: {text}", where the text is the system's text for the error number, or a
// readable one when the system reports no number or has no text for it.
std::string query_error(std::string_view channel, std::uint32_t code, std::string_view system_text);

}  // namespace event_render

}  // namespace corvid::platform
