// corvidac-dump eventxml FILE: what the event log step reads from each rendered event in
// a file of event XML (UTF-8, or UTF-16 with its byte order mark), one JSON line per event.
#include "core/text.hpp"
#include "scan/eventlog.hpp"
#include "dump.hpp"

namespace corvid::dump {
namespace {

constexpr std::uint32_t CLOCK_CHANGE_EVENT = 1;

Json optional_time(std::optional<std::int64_t> time) { return time ? Json(*time) : Json(nullptr); }

// A tag named exactly "Event" (not EventID, EventData, ...).
bool is_event_tag_end(char next) { return next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n'; }

Json describe(std::string_view xml) {
  Json out = Json::object();
  const auto id = scan::event_id(xml);
  if (!id) {
    out["id"] = nullptr;
    return out;
  }
  out["id"] = *id;
  out["time"] = optional_time(scan::event_time(xml));
  out["data"] = scan::first_data(xml);
  const auto change = *id == CLOCK_CHANGE_EVENT ? scan::clock_change(xml) : std::nullopt;
  out["new_time"] = change ? Json(change->new_time) : Json(nullptr);
  out["old_time"] = change ? Json(change->old_time) : Json(nullptr);
  return out;
}

}  // namespace

int dump_eventxml(std::span<const std::string> args) {
  if (args.size() != 1) return print_error("uzycie: corvidac-dump eventxml PLIK");
  const auto bytes = read_file(args[0]);
  if (!bytes) return print_error("nie mozna odczytac pliku: " + args[0]);
  const bool utf16 = bytes->size() >= 2 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
                     static_cast<unsigned char>((*bytes)[1]) == 0xFE;
  const std::string text =
      utf16 ? core::utf8_from_utf16le(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()) + 2,
                                                bytes->size() - 2))
            : core::sanitize_utf8(*bytes);
  constexpr std::string_view open = "<Event";
  constexpr std::string_view close = "</Event>";
  std::size_t at = 0;
  for (;;) {
    at = text.find(open, at);
    if (at == std::string::npos || at + open.size() >= text.size()) break;
    if (!is_event_tag_end(text[at + open.size()])) {
      at += open.size();
      continue;
    }
    const std::size_t end = text.find(close, at);
    if (end == std::string::npos) break;
    const std::string_view element = std::string_view(text).substr(at, end + close.size() - at);
    write_out(stdout, describe(element).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
    at = end + close.size();
  }
  return 0;
}

}  // namespace corvid::dump
