// corvidac-dump signatures FILE: the signature database as the scanner maps it.
#include "signatures/signatures.hpp"
#include "dump.hpp"

namespace corvid::dump {

int dump_signatures(std::span<const std::string> args) {
  if (args.size() != 1) return print_error("uzycie: corvidac-dump signatures PLIK");
  const auto text = read_file(args[0]);
  if (!text) return print_error("nie mozna odczytac pliku: " + args[0]);
  auto parsed = signatures::parse_signatures(*text);
  if (!parsed) return print_error(parsed.error());

  Json out = Json::object();
  out["version"] = parsed->version;
  Json clients = Json::array();
  for (const auto& client : parsed->clients) {
    Json c = Json::object();
    c["name"] = client.name;
    c["severity"] = core::severity_name(client.severity);
    c["packages"] = client.packages;
    c["names"] = client.names;
    c["strings"] = client.strings;
    c["mod_ids"] = client.mod_ids;
    c["sha256"] = client.sha256;
    clients.push_back(std::move(c));
  }
  out["clients"] = std::move(clients);
  out["suspicious_words"] = parsed->suspicious_words;
  out["allow_names"] = parsed->allow_names;
  out["cleaners"] = parsed->cleaners;
  return print_json(out);
}

}  // namespace corvid::dump
