// corvidac-dump mclog FILE: the client lines of one log file, read as the logs step reads
// it (gzip by extension) with the built-in signatures.
#include "core/text.hpp"
#include "platform/files.hpp"
#include "scan/mclogs.hpp"
#include "signatures/signatures.hpp"
#include "dump.hpp"

namespace corvid::dump {

int dump_mclog(std::span<const std::string> args) {
  if (args.size() != 1) return print_error("uzycie: corvidac-dump mclog PLIK");
  const auto path = platform::path_from_utf8(args[0]);
  const auto content = scan::read_log_content(path);
  if (!content) return print_error("nie mozna odczytac pliku: " + args[0]);
  const signatures::Signatures signatures = signatures::builtin_signatures();
  scan::LogMatcher matcher(signatures);
  scan::LogHits hits;
  const std::size_t lines = matcher.match_file(core::sanitize_utf8(*content), 0, args[0], hits);
  Json out = Json::object();
  out["lines"] = lines;
  Json list = Json::array();
  for (const auto& [client, hit] : hits) {  // the map is in client order
    Json entry = Json::object();
    entry["client"] = signatures.clients[client].name;
    entry["count"] = hit.count;
    entry["line"] = hit.line;
    list.push_back(std::move(entry));
  }
  out["hits"] = std::move(list);
  return print_json(out);
}

}  // namespace corvid::dump
