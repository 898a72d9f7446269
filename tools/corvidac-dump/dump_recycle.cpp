// corvidac-dump recycle FILE: what the Recycle Bin step reads from one $I index file.
#include "scan/recycle_bin.hpp"
#include "dump.hpp"

namespace corvid::dump {

int dump_recycle(std::span<const std::string> args) {
  if (args.size() != 1) return print_error("uzycie: corvidac-dump recycle PLIK");
  const auto text = read_file(args[0]);
  if (!text) return print_error("nie mozna odczytac pliku: " + args[0]);
  const auto index = scan::parse_recycle_index(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  if (!index) return print_error("skaner pomija ten plik: to nie jest poprawny plik $I z Kosza");
  Json out = Json::object();
  out["version"] = index->version;
  out["deleted"] = index->deleted;
  out["path"] = index->path;
  return print_json(out);
}

}  // namespace corvid::dump
