// corvidac-dump: shows the staff what the scanner's parsers read from one artifact file.
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/files.hpp"
#include "dump.hpp"

namespace corvid::dump {

std::optional<std::string> read_file(const std::string& path_utf8) {
  std::ifstream file(platform::path_from_utf8(path_utf8), std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_out(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

int print_json(const Json& json) {
  write_out(stdout, json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  return 0;
}

int print_error(const std::string& text) {
  write_out(stderr, text + "\n");
  return 1;
}

namespace {

struct Entry {
  std::string_view name;
  std::string_view usage;
  Subcommand run;
};

// One row per artifact kind.
constexpr Entry SUBCOMMANDS[] = {
    {"signatures", "signatures PLIK   baza sygnatur (JSON) tak, jak odczytuje ja skaner", dump_signatures},
    {"memscan", "memscan PLIK      bajty pliku przeszukane jak pamiec gry (wbudowane wzorce)", dump_memscan},
    {"jar", "jar PLIK [MIEJSCE] fakty jara i wynik jego oceny (wbudowane sygnatury)", dump_jar},
    {"png", "png PLIK          tekstura bloku: naglowek PNG i udzial przezroczystych pikseli", dump_png},
    {"mclog", "mclog PLIK        linie logu gry wskazujace na klientow (wbudowane sygnatury)", dump_mclog},
    {"recycle", "recycle PLIK      plik $I z Kosza: wersja, czas usuniecia, dawna sciezka", dump_recycle},
    {"usn", "usn PLIK          surowy dziennik zmian ($UsnJrnl:$J): jeden rekord JSON na linie", dump_usn},
    {"eventxml", "eventxml PLIK     zdarzenia z XML dziennika: id, czas, pierwsza dana, zmiana zegara", dump_eventxml},
    {"prefetch", "prefetch PLIK     plik Prefetch (.pf): program, uruchomienia, czasy, pliki", dump_prefetch},
    {"tamperxml", "tamperxml PLIK START  zdarzenia zacierania sladow od startu komputera (START: sekundy Unix)",
     dump_tamperxml},
    {"services", "services          stan uslug zapisujacych slady (Windows)", dump_services},
};

}  // namespace
}  // namespace corvid::dump

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  using namespace corvid::dump;
  const std::vector<std::string> args = corvid::platform::command_line_arguments(argc, argv);
  if (args.size() >= 2) {
    for (const Entry& entry : SUBCOMMANDS) {
      if (args[1] == entry.name) return entry.run(std::span<const std::string>(args).subspan(2));
    }
  }
  std::string usage = "uzycie: corvidac-dump POLECENIE ...\n";
  for (const Entry& entry : SUBCOMMANDS) usage += "  corvidac-dump " + std::string(entry.usage) + "\n";
  write_out(stderr, usage);
  return 2;
}
