#pragma once
// The signature database: known cheat clients and tools, suspicious words, names of
// harmless mods, and trace-cleaning tools. Read-only during a scan.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.hpp"
#include "core/records.hpp"

namespace corvid::signatures {

struct Client {
  std::string name;
  core::Severity severity = core::Severity::info;
  std::vector<std::string> packages;
  std::vector<std::string> names;
  std::vector<std::string> strings;
  std::vector<std::string> mod_ids;
  std::vector<std::string> sha256;

  bool operator==(const Client&) const = default;
};

struct Signatures {
  std::uint32_t version = 0;
  std::vector<Client> clients;
  std::vector<std::string> suspicious_words;
  std::vector<std::string> allow_names;
  std::vector<std::string> cleaners;

  bool operator==(const Signatures&) const = default;
};

// Maps a JSON document onto the records. Any fault rejects the whole document with the
// reader's error text.
std::expected<Signatures, std::string> parse_signatures(std::string_view json_text);
// The same, pulling the document piece by piece (a server answer while it arrives).
std::expected<Signatures, std::string> parse_signatures(core::JsonSource source);

// The database is a few kilobytes; a document whose texts exceed this is refused.
inline constexpr std::size_t SIGNATURES_MAX_TEXT_BYTES = 16 * 1024 * 1024;

// The embedded builtin.json, parsed afresh on every call. A build whose embedded text
// does not parse stops the program through the crash path.
Signatures builtin_signatures();
std::string_view builtin_signatures_text();

}  // namespace corvid::signatures
