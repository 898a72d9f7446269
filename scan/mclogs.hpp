#pragma once
// Game logs and crash reports: client texts in any line, client mod identifiers in the
// loaded-mods list that Fabric and similar loaders print at start-up.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/memory_search.hpp"
#include "signatures/signatures.hpp"

namespace corvid::scan {

inline constexpr std::size_t MAX_LOG_CONTENT_BYTES = 26'214'400;  // 25 MiB after decoding
inline constexpr int MOD_LIST_LINES = 600;

struct LogHit {
  std::size_t client = 0;
  std::uint32_t count = 0;
  std::int64_t time = 0;
  std::string path;
  std::string line;
  bool has_line = false;
};

// Per game directory, keyed by client index.
using LogHits = std::map<std::size_t, LogHit>;

// The content of one log file as the step reads it: gzip (first member) when the
// extension is "gz" in any letter case, else plain; at most 25 MiB of content. Nothing
// when the file cannot be opened or read, or the gzip data is damaged.
std::optional<std::string> read_log_content(const std::filesystem::path& path);
// The same into `content` (its memory is reused); false where the above gives nothing.
bool read_log_content(const std::filesystem::path& path, std::string& content);

// Matches one file's lines against the clients. Keeps one lower-case buffer for all
// lines.
//
// A file is not read line by line. Only a line that holds something a rule looks at can
// give a hit or start a mod list: a client text or "loading " in any ASCII letter case,
// or one of the two characters whose full lower-casing gives an ASCII letter. The needle search of
// the memory scan finds those over the whole text at once; the lines between them are only
// counted. Inside a mod list every line is read, as the countdown needs.
class LogMatcher {
 public:
  explicit LogMatcher(const signatures::Signatures& signatures);

  // Attributes the lines of one file's text (already valid UTF-8) to clients, merging into
  // `hits`; returns the number of lines.
  std::size_t match_file(std::string_view text, std::int64_t file_time, std::string_view path_text, LogHits& hits);

  // The client a line is attributed to, if any; `countdown` is the mod-list countdown of
  // the file being read.
  std::optional<std::size_t> match_line(std::string_view line, int& countdown) {
    return match_line(line, countdown, true);
  }

 private:
  // True when some client text may occur in the lowered line: every text's first four
  // bytes are marked in a table of hashed 4-byte atoms, so a line with no marked atom is
  // passed over with one look-up per byte instead of one search per text.
  bool may_hold_client_text(std::string_view lowered) const;
  // `search_texts` false: the caller knows that no client text can be in the line.
  std::optional<std::size_t> match_line(std::string_view line, int& countdown, bool search_texts);
  // The rules for one line, with its hit recorded.
  void take_line(std::string_view line, int& countdown, bool search_texts, std::int64_t file_time,
                 std::string_view path_text, LogHits& hits);
  std::size_t match_every_line(std::string_view text, std::int64_t file_time, std::string_view path_text,
                               LogHits& hits);

  static constexpr std::size_t ATOM_BYTES = 4;
  const signatures::Signatures& signatures_;
  std::array<std::uint64_t, 1024> atom_table_{};
  bool short_texts_ = false;  // a text shorter than an atom: every line is searched
  std::string lowered_;
  // The texts and "loading " as needles; empty when a text is too short to be one, and
  // every line is then read.
  NeedleSet line_starts_;
  bool search_whole_text_ = false;
  bool some_text_beyond_ascii_ = false;
};

}  // namespace corvid::scan
