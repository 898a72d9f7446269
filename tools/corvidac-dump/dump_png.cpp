// corvidac-dump png FILE: what the see-through test reads from one texture.
#include "scan/files/png.hpp"
#include "dump.hpp"

namespace corvid::dump {

int dump_png(std::span<const std::string> args) {
  if (args.size() != 1) return print_error("uzycie: corvidac-dump png PLIK");
  const auto text = read_file(args[0]);
  if (!text) return print_error("nie mozna odczytac pliku: " + args[0]);
  const auto summary = scan::examine_png(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  Json out = Json::object();
  out["width"] = summary.width;
  out["height"] = summary.height;
  out["bit_depth"] = summary.bit_depth;
  out["colour_type"] = summary.colour_type;
  out["interlace"] = summary.interlace;
  out["see_through_share"] = summary.see_through_share ? Json(*summary.see_through_share) : Json(nullptr);
  out["transparent"] = summary.transparent;
  return print_json(out);
}

}  // namespace corvid::dump
