// corvidac-dump prefetch FILE: what the Prefetch step reads from one .pf file.
#include "scan/prefetch_file.hpp"
#include "dump.hpp"

namespace corvid::dump {

int dump_prefetch(std::span<const std::string> args) {
  if (args.size() != 1) return print_error("uzycie: corvidac-dump prefetch PLIK");
  const auto text = read_file(args[0]);
  if (!text) return print_error("nie mozna odczytac pliku: " + args[0]);
  const auto image = scan::decode_prefetch_bytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()),
      scan::xpress_huffman());
  if (!image) return print_error(image.error());
  const auto record = scan::parse_scca(*image);
  if (!record) return print_error(record.error());
  Json out = Json::object();
  out["exe_name"] = record->exe_name;
  out["version"] = record->version;
  out["run_count"] = record->run_count;
  out["last_runs"] = record->last_runs;
  out["files"] = record->files;
  return print_json(out);
}

}  // namespace corvid::dump
