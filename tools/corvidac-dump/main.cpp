// corvidac-dump: shows the staff what the scanner's parsers read from one artifact file.
//   corvidac-dump signatures FILE   the signature database as the scanner maps it
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/files.hpp"
#include "signatures/signatures.hpp"

namespace {

using Json = nlohmann::ordered_json;
using corvid::signatures::Signatures;

constexpr const char* kUsage =
    "uzycie: corvidac-dump signatures PLIK\n"
    "  signatures  baza sygnatur (JSON) tak, jak odczytuje ja skaner\n";

void write_out(FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

std::optional<std::string> read_file(const std::string& path_text) {
  std::ifstream file(corvid::platform::path_from_utf8(path_text), std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Json signatures_json(const Signatures& db) {
  Json out = Json::object();
  out["version"] = db.version;
  Json clients = Json::array();
  for (const auto& client : db.clients) {
    Json c = Json::object();
    c["name"] = client.name;
    c["severity"] = corvid::core::severity_name(client.severity);
    c["packages"] = client.packages;
    c["names"] = client.names;
    c["strings"] = client.strings;
    c["mod_ids"] = client.mod_ids;
    c["sha256"] = client.sha256;
    clients.push_back(std::move(c));
  }
  out["clients"] = std::move(clients);
  out["suspicious_words"] = db.suspicious_words;
  out["allow_names"] = db.allow_names;
  out["cleaners"] = db.cleaners;
  return out;
}

int dump_signatures(const std::string& path) {
  const auto text = read_file(path);
  if (!text) {
    write_out(stderr, "nie mozna odczytac pliku: " + path + "\n");
    return 1;
  }
  auto parsed = corvid::signatures::parse_signatures(*text);
  if (!parsed) {
    write_out(stderr, parsed.error() + "\n");
    return 1;
  }
  write_out(stdout, signatures_json(*parsed).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::vector<std::string> args = corvid::platform::command_line_arguments(argc, argv);
  if (args.size() == 3 && args[1] == "signatures") return dump_signatures(args[2]);
  write_out(stderr, kUsage);
  return 2;
}
