// Windows answers for the event logs through the event log query interface: a query on
// one channel, newest event first, each event rendered as XML. Every event handle is
// closed as soon as it is read, the result set when the reading ends.
#include <vector>

#include "platform/event_log.hpp"
#include "platform/win32/win.hpp"
// After windows.h, which it needs.
#include <winevt.h>

namespace corvid::platform {
namespace {

struct CloseEvtHandle {
  static bool valid(EVT_HANDLE h) { return h != nullptr; }
  void operator()(EVT_HANDLE h) const { EvtClose(h); }
};
using EvtHandle = win32::Owned<EVT_HANDLE, CloseEvtHandle>;

// The event as XML; nothing when it is empty, too large or fails to render.
std::optional<std::string> render_xml(EVT_HANDLE event) {
  DWORD used_bytes = 0;
  DWORD property_count = 0;
  EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used_bytes, &property_count);
  const auto buffer_bytes = event_render::render_buffer_bytes(used_bytes);
  if (!buffer_bytes) return std::nullopt;
  std::vector<std::uint8_t> buffer(*buffer_bytes, 0);
  if (!EvtRender(nullptr, event, EvtRenderEventXml, static_cast<DWORD>(buffer.size()), buffer.data(), &used_bytes,
                 &property_count)) {
    return std::nullopt;
  }
  return event_render::rendered_text(buffer);
}

class Win32EventLog final : public EventLog {
 public:
  std::expected<std::vector<std::string>, std::string> read_event_log(std::string_view channel,
                                                                      std::string_view query,
                                                                      std::size_t limit) const override {
    const std::wstring wide_channel = win32::widen(channel);
    const std::wstring wide_query = win32::widen(query);
    // Some systems (Wine) fail the query without setting an error: a number left over from
    // an earlier call must not be reported as the reason.
    SetLastError(ERROR_SUCCESS);
    EvtHandle results(EvtQuery(nullptr, wide_channel.c_str(), wide_query.c_str(), event_render::QUERY_FLAGS));
    if (!results) {
      const DWORD code = GetLastError();
      return std::unexpected(event_render::query_error(channel, code, win32::system_message(code)));
    }
    std::vector<std::string> events;
    while (events.size() < limit) {
      EVT_HANDLE batch[event_render::BATCH_EVENTS] = {};
      DWORD returned = 0;
      if (!EvtNext(results.get(), event_render::BATCH_EVENTS, batch, event_render::BATCH_TIMEOUT_MS, 0, &returned))
        break;  // no more events, or the reading failed: what was read stands
      for (DWORD i = 0; i < returned && i < event_render::BATCH_EVENTS; ++i) {
        EvtHandle event(batch[i]);
        if (events.size() >= limit) continue;  // still closed
        if (auto xml = render_xml(event.get())) events.push_back(std::move(*xml));
      }
    }
    return events;
  }
};

}  // namespace

const EventLog& real_event_log() {
  static const Win32EventLog event_log;
  return event_log;
}

}  // namespace corvid::platform
