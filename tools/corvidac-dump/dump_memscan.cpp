// corvidac-dump memscan FILE: searches a file's bytes (a memory dump, say) as if they
// were one readable memory region, with the built-in needles.
#include <filesystem>
#include <fstream>

#include "platform/files.hpp"
#include "scan/memory_scan.hpp"
#include "dump.hpp"

namespace corvid::dump {

int dump_memscan(std::span<const std::string> args) {
  if (args.size() != 1) return print_error("uzycie: corvidac-dump memscan PLIK");
  std::ifstream file(platform::path_from_utf8(args[0]), std::ios::binary);
  if (!file) return print_error("nie mozna odczytac pliku: " + args[0]);

  const signatures::Signatures db = signatures::builtin_signatures();
  const scan::NeedleSet needles = scan::compile_needles(db);
  scan::HitMap hits(needles.tag_count());
  // The same chunks as the memory walk: 1 MiB searched per read, the overlap read ahead.
  std::vector<std::uint8_t> buffer(scan::CHUNK_BYTES + needles.overlap());
  std::uint64_t total = 0;
  std::size_t held = 0;  // bytes carried over from the previous read
  for (;;) {
    file.read(reinterpret_cast<char*>(buffer.data() + held), static_cast<std::streamsize>(buffer.size() - held));
    const std::size_t got = held + static_cast<std::size_t>(file.gcount());
    if (file.bad()) return print_error("nie mozna odczytac pliku: " + args[0]);
    const bool last = got < buffer.size();
    const std::size_t chunk = last ? got : scan::CHUNK_BYTES;
    if (got > 0) scan::search_read(needles, std::span<const std::uint8_t>(buffer).first(got), chunk, hits);
    total += chunk;
    if (last) break;
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(chunk), buffer.begin() + static_cast<std::ptrdiff_t>(got),
              buffer.begin());
    held = got - chunk;
  }

  Json out = Json::object();
  out["bytes"] = total;
  Json list = Json::array();
  for (const scan::MemoryHit& hit : hits.hits()) {
    const scan::Needle& needle = needles.needles()[hit.needle];
    Json entry = Json::object();
    entry["tag"] = needle.tag;
    if (needle.tag < db.clients.size()) {
      entry["client"] = db.clients[needle.tag].name;
    } else {
      entry["heuristic"] = needle.pattern;
    }
    entry["pattern"] = needle.pattern;
    entry["encoding"] = needle.encoding == scan::NeedleEncoding::ascii ? "ASCII" : "UTF-16";
    entry["count"] = hit.count;
    entry["snippet"] = hit.snippet;
    list.push_back(std::move(entry));
  }
  out["hits"] = std::move(list);
  return print_json(out);
}

}  // namespace corvid::dump
