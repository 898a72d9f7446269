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

std::optional<std::string> read_event_xml(const std::string& path_utf8) {
  const auto bytes = read_file(path_utf8);
  if (!bytes) return std::nullopt;
  const bool utf16 = bytes->size() >= 2 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
                     static_cast<unsigned char>((*bytes)[1]) == 0xFE;
  return utf16 ? core::utf8_from_utf16le(
                     std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()) + 2, bytes->size() - 2))
               : core::sanitize_utf8(*bytes);
}

std::vector<std::string_view> split_events(std::string_view text) {
  constexpr std::string_view open = "<Event";
  constexpr std::string_view close = "</Event>";
  std::vector<std::string_view> events;
  std::size_t at = 0;
  for (;;) {
    at = text.find(open, at);
    if (at == std::string_view::npos || at + open.size() >= text.size()) break;
    if (!is_event_tag_end(text[at + open.size()])) {
      at += open.size();
      continue;
    }
    const std::size_t end = text.find(close, at);
    if (end == std::string_view::npos) break;
    events.push_back(text.substr(at, end + close.size() - at));
    at = end + close.size();
  }
  return events;
}

int dump_eventxml(std::span<const std::string> args) {
  if (args.size() != 1) return print_error("uzycie: corvidac-dump eventxml PLIK");
  const auto text = read_event_xml(args[0]);
  if (!text) return print_error("nie mozna odczytac pliku: " + args[0]);
  for (const std::string_view element : split_events(*text))
    write_out(stdout, describe(element).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  return 0;
}

}  // namespace corvid::dump
