// corvidac-dump usn FILE: the records of a raw change-journal stream ($UsnJrnl:$J as
// exported from a disk), one JSON object per line.
#include "core/text.hpp"
#include "core/time.hpp"
#include "scan/usn_journal.hpp"
#include "dump.hpp"

namespace corvid::dump {

int dump_usn(std::span<const std::string> args) {
  if (args.size() != 1) return print_error("uzycie: corvidac-dump usn PLIK");
  const auto text = read_file(args[0]);
  if (!text) return print_error("nie mozna odczytac pliku: " + args[0]);
  const std::span<const std::uint8_t> stream(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  std::string lines;
  scan::for_each_raw_journal_record(stream, [&](const scan::UsnRecord& record) {
    Json out = Json::object();
    out["version"] = record.major_version;
    out["file_ref"] = record.file_ref;
    out["parent_ref"] = record.parent_ref;
    out["usn"] = record.usn;
    out["time"] = core::filetime_to_unix(record.timestamp);
    out["reason"] = record.reason;
    out["name"] = core::utf8_from_utf16le(record.name);
    lines += out.dump(-1, ' ', false, Json::error_handler_t::replace);
    lines += '\n';
  });
  write_out(stdout, lines);
  return 0;
}

}  // namespace corvid::dump
